// One process at a time works on a folder: an advisory flock on an open descriptor of the
// folder itself. Every process sees it, whatever its environment and whatever name it reaches
// the folder by (a link, a relative path, a bind mount), since the lock belongs to the folder's
// inode; it goes with the process that held it, however that process ends. The descriptor
// keeps the folder's file system busy, so an eject lets go of the lock first.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/files.h"

namespace tunvale {

enum class FolderLockOutcome {
    kHeld,    // this object holds the lock
    kBusy,    // another open of the folder holds it (another process, as a rule)
    kFailed,  // no folder, or its file system cannot lock it
};

class FolderLock {
  public:
    FolderLock() = default;

    // Takes the lock of `folder` without waiting, letting go of any lock held before. On
    // kBusy HolderPid() names the holder when the system tells it.
    FolderLockOutcome TryTake(const char* folder);
    // The same for a folder held open.
    FolderLockOutcome TryTake(int folder);
    void Release() { fd_ = OwnedFd(); }

    bool Held() const { return fd_.get() >= 0; }
    // The process that holds the lock, as the system's lock table names it; 0 when it cannot
    // be told.
    pid_t HolderPid() const { return holder_; }
    // The device and inode of the folder held; meaningful while Held().
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }

  private:
    // Locks `folder`, an open descriptor of a folder that this object then keeps while it holds
    // the lock.
    FolderLockOutcome Take(OwnedFd folder);

    OwnedFd fd_;
    pid_t holder_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The process that holds a flock on the file `device`/`inode`, read from the system's lock
// table (`locks`, the text of /proc/locks); 0 when none is listed.
pid_t FlockHolder(const char* locks, dev_t device, ino_t inode);

}  // namespace tunvale
