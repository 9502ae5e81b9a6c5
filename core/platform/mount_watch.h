// Following the desktop's mounts as they happen: udisks2's signals on the system bus wake the
// watch (it never polls), and the service's objects tell which file systems came and went.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/drives.h"

namespace tunvale {

struct MountChanges {
    std::vector<MountedFileSystem> mounted;    // mounted since the last look
    std::vector<MountedFileSystem> unmounted;  // gone since the last look (pulled, unmounted)
};

class MountWatch {
  public:
    // Connects to the system bus and takes the mounts there are now as known: only a file system
    // mounted from now on is news.
    MountWatch();
    ~MountWatch();
    MountWatch(const MountWatch&) = delete;
    MountWatch& operator=(const MountWatch&) = delete;

    // Why the watch cannot follow the mounts (no system bus); empty when it can.
    const std::string& Problem() const { return problem_; }

    // Waits up to `timeout` for a signal of the disk service; what changed since the last call.
    MountChanges Wait(std::chrono::milliseconds timeout);

  private:
    struct Bus;
    MountChanges Look();

    Bus* bus_ = nullptr;
    std::string problem_;
    bool woken_ = false;
    // What is mounted, by mount folder.
    std::map<std::string, MountedFileSystem> known_;
};

}  // namespace tunvale
