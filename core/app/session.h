// One working folder worked on: the folder held open, its settings, its song lists, its random
// pick, its scan and its run. Both front ends open one per folder and hand it to the use cases;
// two of them work side by side in one process without touching each other.
//
// The session is made of parts, each owning one concern; a use case hands the layers below only
// the parts they work on, so a signature says what it may touch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/folder_lock.h"
#include "platform/held_folder.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "transfer/run_state.h"

namespace tunvale::app {

class Session {
  public:
    // See HeldFolder: `files` (tests put a fake there) and `seed` (fixed draws) are optional.
    Session(FolderHandle folder, std::string path, FileSystem* files = nullptr,
            std::optional<std::uint32_t> seed = std::nullopt)
        : folder(std::move(folder), std::move(path), files, seed) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    HeldFolder folder;
    Settings settings = DefaultSettings();
    SongLists lists;
    RandomPick pick;
    ScanState scan;
    RunProgress run;

    // The parts a transfer run works on.
    RunParts ForRun() { return {folder, lists, settings, run}; }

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
