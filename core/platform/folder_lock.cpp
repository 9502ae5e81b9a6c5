#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace tunvale {
namespace {

// Another open of the folder, for the lock alone: flock locks belong to the open file, so
// this one is released exactly when the lock is, and never by a close of the session's own.
int OpenFolderAgain(int folder) {
    return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string ReadLockTable() {
    std::ifstream table("/proc/locks");
    return std::string(std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>());
}

}  // namespace

pid_t FlockHolder(const char* locks, dev_t device, ino_t inode) {
    // A line reads "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a process waiting for a
    // lock is listed as "1: -> FLOCK ..." and holds nothing. Device numbers are hexadecimal.
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%ju", major(device), minor(device),
                  static_cast<std::uintmax_t>(inode));
    for (const char* line = locks; line != nullptr && *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        const std::string text(
            line, end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line));
        line = end != nullptr ? end + 1 : nullptr;
        char kind[16] = {};
        char file[64] = {};
        long pid = 0;
        if (std::sscanf(text.c_str(), "%*d: %15s %*s %*s %ld %63s", kind, &pid, file) == 3 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(file, wanted) == 0 && pid > 0) {
            return static_cast<pid_t>(pid);
        }
    }
    return 0;
}

FolderLockOutcome FolderLock::TryTake(const char* folder) {
    return Take(OwnedFd(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

FolderLockOutcome FolderLock::TryTake(int folder) {
    return Take(OwnedFd(folder >= 0 ? OpenFolderAgain(folder) : -1));
}

FolderLockOutcome FolderLock::Take(OwnedFd folder) {
    holder_ = 0;
    struct stat target {};
    if (folder.get() < 0 || ::fstat(folder.get(), &target) != 0 || !S_ISDIR(target.st_mode)) {
        Release();
        return FolderLockOutcome::kFailed;
    }
    if (Held() && target.st_dev == device_ && target.st_ino == inode_) {
        return FolderLockOutcome::kHeld;
    }
    Release();
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return FolderLockOutcome::kFailed;
        }
        holder_ = FlockHolder(ReadLockTable().c_str(), target.st_dev, target.st_ino);
        return FolderLockOutcome::kBusy;
    }
    fd_ = std::move(folder);
    device_ = target.st_dev;
    inode_ = target.st_ino;
    return FolderLockOutcome::kHeld;
}

}  // namespace tunvale
