#include "support/fake_file_system.h"

#include <sys/stat.h>

#include <filesystem>

namespace tunvale::testing {

FakeFileSystem::FakeFileSystem() {
    SetFileSystemForTesting(this);
}

FakeFileSystem::~FakeFileSystem() {
    SetFileSystemForTesting(nullptr);
}

bool FakeFileSystem::Exists(const char* path) {
    return !IsMissing(path) && RealFiles().Exists(path);
}

bool FakeFileSystem::NameTaken(const char* path) {
    return !IsMissing(path) && RealFiles().NameTaken(path);
}

long long FakeFileSystem::FileSize(const char* path) {
    if (IsMissing(path)) {
        return -1;
    }
    return RealFiles().FileSize(path);
}

bool FakeFileSystem::CopyNoOverwrite(const char* from, const char* to) {
    ++copyAttempts_;
    if (!vanishFolder_.empty() && copyAttempts_ == vanishAtCopy_) {
        std::error_code ignored;
        std::filesystem::remove_all(vanishFolder_, ignored);
    }
    if (IsMissing(from)) {
        return false;
    }
    if (copyBudget_ && static_cast<int>(copies_.size()) >= *copyBudget_) {
        return false;
    }
    struct stat info {};
    const std::uint64_t size =
        ::stat(from, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (byteBudget_ && bytesCopied_ + size > *byteBudget_) {
        return false;
    }
    if (!RealFiles().CopyNoOverwrite(from, to)) {
        return false;
    }
    bytesCopied_ += size;
    copies_.emplace_back(from, to);
    return true;
}

long FakeFileSystem::ReadUpTo(const char* path, void* buffer, std::size_t capacity) {
    if (IsMissing(path)) {
        return -1;
    }
    return RealFiles().ReadUpTo(path, buffer, capacity);
}

bool FakeFileSystem::SaveWholeFile(const char* path, const void* data, std::size_t size) {
    if (failSaves_) {
        return false;
    }
    return RealFiles().SaveWholeFile(path, data, size);
}

bool FakeFileSystem::ListFolder(const char* path, std::vector<FolderEntry>& entries) {
    if (IsMissing(path)) {
        return false;
    }
    return RealFiles().ListFolder(path, entries);
}

bool FakeFileSystem::FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) {
    if (IsMissing(path)) {
        return false;
    }
    return RealFiles().FolderIdentity(path, device, inode);
}

bool FakeFileSystem::ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) {
    if (IsMissing(path)) {
        contents.clear();
        return false;
    }
    return RealFiles().ReadWholeFile(path, contents, maxBytes);
}

bool FakeFileSystem::RemoveFile(const char* path) {
    return IsMissing(path) || RealFiles().RemoveFile(path);
}

bool FakeFileSystem::IsPlainFolder(const char* path) {
    return !IsMissing(path) && RealFiles().IsPlainFolder(path);
}

}  // namespace tunvale::testing
