// One process at a time works on a folder: an advisory lock on a file named after the
// folder's device and inode. The file lies outside the folder (in the user's runtime folder),
// so it never keeps a stick busy, and the lock goes with the process that held it, however
// that process ends.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace tunvale {

enum class FolderLockOutcome {
    kHeld,    // this object holds the lock
    kBusy,    // another open of the lock file holds it (another process, as a rule)
    kFailed,  // no safe place for the lock file, or the file cannot be opened or locked
};

class FolderLock {
  public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of `folder` without waiting, letting go of any lock held before. On
    // kHeld this process's id is in the lock file; on kBusy HolderPid() names the holder.
    FolderLockOutcome TryTake(const char* folder);
    // The same for a folder held open.
    FolderLockOutcome TryTake(int folder);
    void Release();

    bool Held() const { return fd_ >= 0; }
    // The process the holder wrote into the lock file; 0 when it cannot be told.
    pid_t HolderPid() const { return holder_; }
    // The lock file (or, when no safe folder was found, the folder refused); for messages.
    const std::string& Path() const { return path_; }
    // The device and inode of the folder held; meaningful while Held().
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }

  private:
    // `folder` is the folder's status, or nullptr when it is no folder.
    FolderLockOutcome TakeFor(const struct stat* folder);

    int fd_ = -1;
    pid_t holder_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::string path_;
};

// The folder the lock files live in: $XDG_RUNTIME_DIR/tunvale, or where that cannot be used,
// tunvale-<uid> in $TMPDIR (or /tmp). Made 0700 when missing; a folder that is a link, not
// ours, or writable by others is refused. Empty when no safe folder is found; `refused` then
// names the last one tried.
std::string LockFolder(std::string* refused = nullptr);

// The lock file of `folder` (which must exist); empty when it cannot be told.
std::string LockFilePath(const char* folder);

}  // namespace tunvale
