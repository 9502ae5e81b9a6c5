// One working folder worked on: the folder held open, its settings, its song lists, its scan
// and its run. Both front ends open one per folder and hand it to every use case; two of them
// work side by side in one process without touching each other.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/folder_lock.h"
#include "transfer/run_state.h"

namespace tunvale::app {

class Session : public RunSession {
  public:
    using RunSession::RunSession;

    // The working folder's lock, held while this session may change the folder.
    FolderLock& Lock() { return lock_; }
    const FolderLock& Lock() const { return lock_; }

    // Songs the last create, add or maintenance found but could not take.
    std::uint32_t LeftOut() const { return leftOut_; }
    void SetLeftOut(std::uint32_t songs) { leftOut_ = songs; }

  private:
    FolderLock lock_;
    std::uint32_t leftOut_ = 0;
};

}  // namespace tunvale::app
