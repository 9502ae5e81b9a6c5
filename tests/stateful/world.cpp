/*
 * Wraps the stick's file system so that one chosen save or copy can be cut short as if the stick
 * were pulled out. Each override first looks at pulled_, and once that is set it reports failure
 * without touching the real files. Saves and copies also ask Fires whether this is the one to cut;
 * if so, they set pulled_, write by hand what the interrupted operation would leave behind, and
 * return false. Counting begins with StartCommand, so earlier operations pass through uncounted.
 */
#include "world.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_system.h"

namespace tunvale::stateful {

namespace {

// Without a slash the folder is ".", so "a.dat" gives "." and "x/a.dat" gives "x". For "/a.dat"
// the result is empty, which still works because the callers append a slash.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A relative path is resolved against `folder`, an absolute one ignores it. A failed open or write
// is passed over silently, and a short write is continued from where it stopped.
void WriteRaw(int folder, const std::string& path, const char* data, std::size_t size) {
    const int fd = ::openat(folder, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The serial runs on through the whole process, so leftovers of successive cuts get different
// names: cut001, cut002, and after cut999 comes cut000. Six letters and the terminator fit the
// buffer.
std::string CutLetters() {
    static int serial = 0;
    char letters[8];
    std::snprintf(letters, sizeof letters, "cut%03d", ++serial % 1000);
    return letters;
}

// A file a save cut short leaves beside its target (".<name>" + `infix` + letters).
std::string SaveLeftover(const std::string& target, const char* infix = kSaveTemporaryInfix) {
    return FolderOf(target) + "/." + BaseOf(target) + infix + CutLetters();
}

// The temporary file a copy cut short leaves in its folder (".tunvale-part-…").
std::string CopyLeftover(const std::string& target) {
    return FolderOf(target) + "/" + kPartialCopyPrefix + CutLetters();
}

}  // namespace

// Counts an operation only when armed and of the kind to be cut. With ordinal 2 the first matching
// call makes the count 1 and passes, the second makes it 2 and fires.
bool PullableStick::Fires(CutAt at) {
    if (!armed_ || !cut_ || cut_->at != at) {
        return false;
    }
    int& count = at == CutAt::ListSave       ? listSaves_
                 : at == CutAt::SettingsSave ? settingsSaves_
                                             : copies_;
    return ++count == cut_->ordinal;
}

bool PullableStick::Exists(const char* path) {
    return !pulled_ && PassThroughFileSystem::Exists(path);
}

// Answers true once pulled, unlike the other queries: a caller looking for a free name must not
// take a vanished stick for one.
bool PullableStick::NameTaken(const char* path) {
    return pulled_ || PassThroughFileSystem::NameTaken(path);
}

long long PullableStick::FileSize(const char* path) {
    return pulled_ ? -1 : PassThroughFileSystem::FileSize(path);
}

bool PullableStick::CopyNoOverwrite(const char* from, const char* to) {
    if (pulled_) {
        return false;
    }
    if (hook_ != nullptr) {
        auto* hook = hook_;
        // Cleared before the call, so a copy made from within the hook does not run it again.
        hook_ = nullptr;
        hook(hookContext_);
    }
    if (!Fires(CutAt::Copy)) {
        return PassThroughFileSystem::CopyNoOverwrite(from, to);
    }
    pulled_ = true;
    std::string bytes;
    // The base class is called by name because pulled_ is already set and this class's own
    // ReadWholeFile would fail.
    PassThroughFileSystem::ReadWholeFile(from, bytes, std::size_t{1} << 20);
    switch (cut_->kind) {
        case CutKind::Nothing:
            break;
        case CutKind::PartialTemp:
            WriteRaw(folder_, CopyLeftover(to), bytes.data(), bytes.size() / 2);
            break;
        case CutKind::WholeTemp:
        // A copy has no older file to put aside, so both kinds leave the same whole temporary
        // file.
        case CutKind::WholeTempNoFile:
            WriteRaw(folder_, CopyLeftover(to), bytes.data(), bytes.size());
            break;
        case CutKind::Done:
            // The copy is really made, yet the caller still gets false below.
            PassThroughFileSystem::CopyNoOverwrite(from, to);
            break;
    }
    return false;
}

long PullableStick::ReadUpTo(const char* path, void* buffer, std::size_t capacity) {
    return pulled_ ? -1 : PassThroughFileSystem::ReadUpTo(path, buffer, capacity);
}

bool PullableStick::SaveWholeFile(const char* path, const void* data, std::size_t size) {
    if (pulled_) {
        return false;
    }
    const std::string base = BaseOf(path);
    const bool list = base == "qPlayLst.dat";
    // Kept before the cut is decided, so the contents asked for are known even when the save is
    // cut. A later list save replaces them.
    if (list && armed_) {
        listSave_.emplace(static_cast<const char*>(data), size);
    }
    // Every file other than the song list counts as a settings save.
    if (!Fires(list ? CutAt::ListSave : CutAt::SettingsSave)) {
        return PassThroughFileSystem::SaveWholeFile(path, data, size);
    }
    pulled_ = true;
    const char* bytes = static_cast<const char*>(data);
    switch (cut_->kind) {
        case CutKind::Nothing:
            break;
        case CutKind::PartialTemp:
            // Half is rounded down: 5 bytes leave 2, and a single byte leaves an empty file.
            WriteRaw(folder_, SaveLeftover(path), bytes, size / 2);
            break;
        case CutKind::WholeTemp:
            WriteRaw(folder_, SaveLeftover(path), bytes, size);
            break;
        case CutKind::WholeTempNoFile:
            // Cut between the renames: the new file whole, the old one aside.
            WriteRaw(folder_, SaveLeftover(path, kSaveWholeInfix), bytes, size);
            ::renameat(folder_, path, folder_, SaveLeftover(path, kSaveAsideInfix).c_str());
            break;
        case CutKind::Done:
            PassThroughFileSystem::SaveWholeFile(path, data, size);
            break;
    }
    return false;
}

bool PullableStick::ListFolder(const char* path, std::vector<FolderEntry>& entries) {
    // Emptied even when pulled, so a failed call leaves no entries from an earlier one.
    entries.clear();
    return !pulled_ && PassThroughFileSystem::ListFolder(path, entries);
}

bool PullableStick::FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) {
    return !pulled_ && PassThroughFileSystem::FolderIdentity(path, device, inode);
}

bool PullableStick::ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) {
    contents.clear();
    return !pulled_ && PassThroughFileSystem::ReadWholeFile(path, contents, maxBytes);
}

bool PullableStick::RemoveFile(const char* path) {
    return !pulled_ && PassThroughFileSystem::RemoveFile(path);
}

bool PullableStick::IsPlainFolder(const char* path) {
    return !pulled_ && PassThroughFileSystem::IsPlainFolder(path);
}

}  // namespace tunvale::stateful
