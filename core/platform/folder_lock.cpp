#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tunvale {
namespace {

constexpr const char* kRuntimeSubfolder = "/tunvale";

// How long a process that finds the lock taken waits for the holder to write its id: the
// holder writes it right after taking the lock.
constexpr int kHolderIdTries = 40;
constexpr auto kHolderIdWait = std::chrono::milliseconds(5);

bool Absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// Opens the private folder `path`, making it first when missing. Another user who can write
// where it lies could have planted it, or a link in its place: only a real folder of ours
// that no one else can write to is used.
int OpenPrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string TemporaryLockFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = Absolute(tmp) ? std::string(tmp) : std::string("/tmp");
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path + "/tunvale-" + std::to_string(::geteuid());
}

// Opens the lock folder; -1 when none is safe. `path` gets the folder opened or refused.
int OpenLockFolder(std::string& path) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); Absolute(runtime)) {
        path = std::string(runtime) + kRuntimeSubfolder;
        if (const int fd = OpenPrivateFolder(path); fd >= 0) {
            return fd;
        }
    }
    path = TemporaryLockFolder();
    return OpenPrivateFolder(path);
}

std::string LockFileName(const struct stat& folder) {
    char name[64];
    std::snprintf(name, sizeof name, "%ju-%ju.lock", static_cast<std::uintmax_t>(folder.st_dev),
                  static_cast<std::uintmax_t>(folder.st_ino));
    return name;
}

pid_t ReadHolder(int fd) {
    for (int attempt = 0; attempt < kHolderIdTries; ++attempt) {
        char text[32] = {};
        const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
        if (got > 0 && text[got - 1] == '\n') {
            char* end = nullptr;
            const long pid = std::strtol(text, &end, 10);
            return pid > 0 && *end == '\n' ? static_cast<pid_t>(pid) : 0;
        }
        std::this_thread::sleep_for(kHolderIdWait);
    }
    return 0;
}

bool WriteHolder(int fd) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, text, static_cast<std::size_t>(length), 0) == static_cast<ssize_t>(length);
}

}  // namespace

FolderLock::~FolderLock() {
    Release();
}

void FolderLock::Release() {
    if (fd_ >= 0) {
        // Closing the only descriptor of the open file ends the lock; the file stays, as
        // removing it would race with a process that has just opened it.
        ::close(fd_);
        fd_ = -1;
    }
}

FolderLockOutcome FolderLock::TryTake(const char* folder) {
    struct stat target {};
    const bool isFolder = ::stat(folder, &target) == 0 && S_ISDIR(target.st_mode);
    return TakeFor(isFolder ? &target : nullptr);
}

FolderLockOutcome FolderLock::TryTake(int folder) {
    struct stat target {};
    const bool isFolder = ::fstat(folder, &target) == 0 && S_ISDIR(target.st_mode);
    return TakeFor(isFolder ? &target : nullptr);
}

FolderLockOutcome FolderLock::TakeFor(const struct stat* folder) {
    holder_ = 0;
    const bool isFolder = folder != nullptr;
    struct stat target {};
    if (isFolder) {
        target = *folder;
    }
    if (isFolder && Held() && target.st_dev == device_ && target.st_ino == inode_) {
        return FolderLockOutcome::kHeld;
    }
    Release();
    path_.clear();
    if (!isFolder) {
        return FolderLockOutcome::kFailed;
    }
    std::string lockFolder;
    const int dirFd = OpenLockFolder(lockFolder);
    if (dirFd < 0) {
        path_ = lockFolder;
        return FolderLockOutcome::kFailed;
    }
    const std::string name = LockFileName(target);
    path_ = lockFolder + "/" + name;
    const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dirFd);
    struct stat file {};
    if (fd < 0 || ::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) {
        if (fd >= 0) {
            ::close(fd);
        }
        return FolderLockOutcome::kFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        if (busy) {
            holder_ = ReadHolder(fd);
        }
        ::close(fd);
        return busy ? FolderLockOutcome::kBusy : FolderLockOutcome::kFailed;
    }
    // A holder that cannot name itself still holds the lock; the other side says so without
    // a process id.
    WriteHolder(fd);
    fd_ = fd;
    device_ = target.st_dev;
    inode_ = target.st_ino;
    return FolderLockOutcome::kHeld;
}

std::string LockFolder(std::string* refused) {
    std::string path;
    const int fd = OpenLockFolder(path);
    if (fd < 0) {
        if (refused != nullptr) {
            *refused = path;
        }
        return std::string();
    }
    ::close(fd);
    return path;
}

std::string LockFilePath(const char* folder) {
    struct stat target {};
    if (::stat(folder, &target) != 0) {
        return std::string();
    }
    const std::string lockFolder = LockFolder();
    return lockFolder.empty() ? std::string() : lockFolder + "/" + LockFileName(target);
}

}  // namespace tunvale
