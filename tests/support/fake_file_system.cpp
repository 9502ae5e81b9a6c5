/*
 * Answers a call with the arranged fault or passes it on to the inner file system. A path
 * pretended missing is mostly turned away before the inner one is asked, though SaveWholeFile does
 * not look at that set. CopyNoOverwrite keeps the running totals and applies its faults in a fixed
 * order: vanishing folder, missing source, copy budget, byte budget.
 */
#include "support/fake_file_system.h"

#include <filesystem>

namespace tunvale::testing {

bool FakeFileSystem::Exists(const char* path) {
    return !IsMissing(path) && inner_.Exists(path);
}

bool FakeFileSystem::NameTaken(const char* path) {
    return !IsMissing(path) && inner_.NameTaken(path);
}

long long FakeFileSystem::FileSize(const char* path) {
    if (IsMissing(path)) {
        return -1;
    }
    return inner_.FileSize(path);
}

bool FakeFileSystem::CopyNoOverwrite(const char* from, const char* to) {
    ++copyAttempts_;
    // Attempts are counted, failed ones included, and the folder goes before the source is looked
    // at, so a source inside it makes this very copy fail.
    if (!vanishFolder_.empty() && copyAttempts_ == vanishAtCopy_) {
        std::error_code ignored;
        std::filesystem::remove_all(vanishFolder_, ignored);
    }
    if (IsMissing(from)) {
        return false;
    }
    // Only copies that succeeded use up this budget.
    if (copyBudget_ && static_cast<int>(copies_.size()) >= *copyBudget_) {
        return false;
    }
    const long long fileSize = inner_.FileSize(from);
    const std::uint64_t size = fileSize > 0 ? static_cast<std::uint64_t>(fileSize) : 0;
    // With 60 of 100 bytes used, a file of 40 still fits and one of 41 fails; a smaller one after
    // it may pass.
    if (byteBudget_ && bytesCopied_ + size > *byteBudget_) {
        return false;
    }
    if (!inner_.CopyNoOverwrite(from, to)) {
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
    return inner_.ReadUpTo(path, buffer, capacity);
}

bool FakeFileSystem::SaveWholeFile(const char* path, const void* data, std::size_t size) {
    if (failSaves_) {
        return false;
    }
    return inner_.SaveWholeFile(path, data, size);
}

bool FakeFileSystem::ListFolder(const char* path, std::vector<FolderEntry>& entries) {
    if (IsMissing(path)) {
        return false;
    }
    return inner_.ListFolder(path, entries);
}

bool FakeFileSystem::FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) {
    if (IsMissing(path)) {
        return false;
    }
    return inner_.FolderIdentity(path, device, inode);
}

bool FakeFileSystem::ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) {
    if (IsMissing(path)) {
        // Text left from an earlier read must not pass for this file's contents.
        contents.clear();
        return false;
    }
    return inner_.ReadWholeFile(path, contents, maxBytes);
}

bool FakeFileSystem::RemoveFile(const char* path) {
    // Removing a path pretended missing counts as done, and the real file stays.
    return IsMissing(path) || inner_.RemoveFile(path);
}

bool FakeFileSystem::IsPlainFolder(const char* path) {
    return !IsMissing(path) && inner_.IsPlainFolder(path);
}

}  // namespace tunvale::testing
