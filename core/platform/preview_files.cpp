/*
 * Plays file changes in memory on top of a real file system, which the methods here only read.
 * Copies are kept as path and size, saves as path and contents, removals as a set of paths;
 * queries look at these first and ask disk_ about the rest. Paths are compared as plain strings,
 * so one file must be named the same way in every call. A path marked as removed is in neither of
 * the other two tables, and each change keeps it so.
 */
#include "platform/preview_files.h"

#include <algorithm>
#include <cstring>

namespace tunvale {

bool PreviewFiles::Exists(const char* path) {
    if (copied_.count(path) != 0 || saved_.count(path) != 0) {
        return true;
    }
    return removed_.count(path) == 0 && disk_.Exists(path);
}

bool PreviewFiles::NameTaken(const char* path) {
    if (copied_.count(path) != 0 || saved_.count(path) != 0) {
        return true;
    }
    return removed_.count(path) == 0 && disk_.NameTaken(path);
}

long long PreviewFiles::FileSize(const char* path) {
    if (const auto copy = copied_.find(path); copy != copied_.end()) {
        return static_cast<long long>(copy->second);
    }
    if (const auto save = saved_.find(path); save != saved_.end()) {
        return static_cast<long long>(save->second.size());
    }
    // A removed file must answer -1 here, since disk_ still has it.
    return removed_.count(path) != 0 ? -1 : disk_.FileSize(path);
}

bool PreviewFiles::CopyNoOverwrite(const char* from, const char* to) {
    // The size comes through this same overlay, so a file that is itself only a planned copy can
    // be copied on, and a removed one cannot.
    const long long size = FileSize(from);
    if (size < 0 || NameTaken(to)) {
        return false;
    }
    copied_[to] = static_cast<std::uint64_t>(size);
    // The name may have been removed earlier and is in use again, so its removal mark goes.
    removed_.erase(to);
    return true;
}

long PreviewFiles::ReadUpTo(const char* path, void* buffer, std::size_t capacity) {
    if (const auto save = saved_.find(path); save != saved_.end()) {
        // A short buffer gets the beginning of the file: 10 saved bytes with a capacity of 4 give
        // 4.
        const std::size_t size = std::min(capacity, save->second.size());
        std::memcpy(buffer, save->second.data(), size);
        return static_cast<long>(size);
    }
    if (removed_.count(path) != 0 || copied_.count(path) != 0) {
        return -1;  // a copy's bytes were never written
    }
    return disk_.ReadUpTo(path, buffer, capacity);
}

bool PreviewFiles::SaveWholeFile(const char* path, const void* data, std::size_t size) {
    saved_[path].assign(static_cast<const char*>(data), size);
    removed_.erase(path);
    return true;
}

bool PreviewFiles::ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) {
    if (const auto save = saved_.find(path); save != saved_.end()) {
        // All or nothing: contents of exactly maxBytes are given whole, one byte more gives an
        // empty string and false.
        contents = save->second.size() <= maxBytes ? save->second : std::string();
        return save->second.size() <= maxBytes;
    }
    if (removed_.count(path) != 0 || copied_.count(path) != 0) {
        contents.clear();
        return false;
    }
    return disk_.ReadWholeFile(path, contents, maxBytes);
}

// Succeeds for a name that never existed as well; the mark alone hides whatever the disk has
// there.
bool PreviewFiles::RemoveFile(const char* path) {
    copied_.erase(path);
    saved_.erase(path);
    removed_.insert(path);
    return true;
}

long PreviewFiles::RemoveFilesNoFollow(const char* path, const std::vector<std::string>& names) {
    if (!IsPlainFolder(path)) {
        return -1;
    }
    for (const std::string& name : names) {
        RemoveFile((std::string(path) + "/" + name).c_str());
    }
    // This counts the names asked for, not the files that were there.
    return static_cast<long>(names.size());
}

bool PreviewFiles::ListFolder(const char* path, std::vector<FolderEntry>& entries) {
    // The disk's listing comes first and must succeed; planned copies into a folder it cannot list
    // do not make a listing.
    if (!disk_.ListFolder(path, entries)) {
        return false;
    }
    Overlay(path, entries);
    return true;
}

bool PreviewFiles::ListFolderNoFollow(const char* path, std::vector<FolderEntry>& entries) {
    if (!disk_.ListFolderNoFollow(path, entries)) {
        return false;
    }
    Overlay(path, entries);
    return true;
}

// Brings a disk listing in line with the planned changes in three steps: drop the names they
// touch, add the planned files of this folder, sort again.
void PreviewFiles::Overlay(const char* path, std::vector<FolderEntry>& entries) const {
    const std::string prefix = std::string(path) + "/";
    // Only direct children count. For the path "Music" the prefix is "Music/", so "Music/a.mp3"
    // belongs, while "Music/Rock/b.mp3" has a further slash after the prefix and does not.
    const auto inFolder = [&prefix](const std::string& name) {
        return name.compare(0, prefix.size(), prefix) == 0 &&
               name.find('/', prefix.size()) == std::string::npos;
    };
    // Replaced files are dropped along with removed ones, because they are added below with their
    // planned size.
    std::erase_if(entries, [&](const FolderEntry& entry) {
        const std::string name = prefix + entry.name;
        return removed_.count(name) != 0 || copied_.count(name) != 0 || saved_.count(name) != 0;
    });
    const auto add = [&](const std::string& name, std::uint64_t size) {
        if (inFolder(name)) {
            FolderEntry entry;
            entry.name = name.substr(prefix.size());
            entry.size = size;
            entries.push_back(std::move(entry));
        }
    };
    for (const auto& [name, size] : copied_) {
        add(name, size);
    }
    for (const auto& [name, contents] : saved_) {
        add(name, contents.size());
    }
    // The planned files were appended at the end, so the order by FolderNameLess has to be
    // restored.
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return FolderNameLess(a.name, b.name);
    });
}

bool PreviewFiles::FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) {
    return disk_.FolderIdentity(path, device, inode);
}

// Only files are overlaid, so questions about folders go straight to the disk.
bool PreviewFiles::IsPlainFolder(const char* path) {
    return disk_.IsPlainFolder(path);
}

}  // namespace tunvale
