// One working folder worked on: the folder held open, its settings, its song lists, its random
// pick, its scan and its run. Both front ends open one per folder and hand it to the use cases;
// two of them work side by side in one process without touching each other.
//
// The session is made of parts, each owning one concern; a use case hands the layers below only
// the parts they work on, so a signature says what it may touch.
//
// The front ends see the session through app/ and platform/ headers alone. The parts whose types
// belong to the layers below are therefore only declared here: the session owns them in a block
// of its own (made in session.cpp) and names each through a reference member. Code of the core
// (and its tests), which includes the parts' headers, uses `session.settings` and the others as
// plain members; a front end cannot, as the type is incomplete there, and goes through the
// use cases and views of app/ instead. The folder and its lock are platform types and stay
// whole members.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/folder_lock.h"
#include "platform/held_folder.h"
#include "platform/language.h"
#include "platform/text.h"

namespace tunvale {
struct Settings;
struct SongLists;
struct RandomPick;
struct ScanState;
struct RunProgress;
struct RunParts;
}  // namespace tunvale

namespace tunvale::app {

class Session {
    struct Parts;

  public:
    // `speech` and `page` are the program's, made at start-up. See HeldFolder: `files` (tests
    // put a fake there) and `seed` (fixed draws) are optional.
    Session(FolderHandle folder, std::string path, Speech speech, CodePage page,
            FileSystem* files = nullptr, std::optional<std::uint32_t> seed = std::nullopt);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

  private:
    // Declared before the references below, which it outlives and which are bound to it.
    std::unique_ptr<Parts> parts_;

  public:
    HeldFolder folder;
    // The language the session's messages are in, and the code page of its paths and settings.
    const Speech speech;
    const CodePage codePage;
    Settings& settings;
    SongLists& lists;
    RandomPick& pick;
    ScanState& scan;
    RunProgress& run;

    // The parts a transfer run works on.
    RunParts ForRun();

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
