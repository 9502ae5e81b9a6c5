// Opening a working folder: the folder of the stick that holds korvex.ini, the song list and
// qMp3. Everything after opening works relative to it, through the session that holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/session.h"
#include "platform/file_system.h"

namespace tunvale::app {

enum class FolderOutcome {
    Opened,
    Missing,     // no such folder
    NotAFolder,  // it names a file
    Refused,     // it exists but cannot be entered
};

// Opens `folder` as the working folder of a new session (into `session` when Opened). The
// process's current folder is neither used nor changed. The session speaks `speech` and reads
// its paths in `page`. `files` and `seed` are for tests: a
// file system in place of the real one, and the seed of every random draw.
[[nodiscard]] FolderOutcome OpenWorkingFolder(const char* folder, std::unique_ptr<Session>& session,
                                              const Speech& speech, CodePage page,
                                              FileSystem* files = nullptr,
                                              std::optional<std::uint32_t> seed = std::nullopt);

// Leaves the process's current folder for "/", once at start-up after the sessions are
// opened: a program started from a terminal on the stick would otherwise keep the stick busy
// for as long as it runs. Nothing of Tunvale depends on the current folder.
void LeaveCurrentFolder();

// Why a folder cannot be worked in, in the program's words; nullptr for Opened.
const char* FolderOutcomeText(const Speech& speech, FolderOutcome outcome);

// Reads the working folder's settings (korvex.ini) into Settings. What an interrupted save
// left behind is settled only by the holder of the folder's lock (`holdingLock`): a process
// without it reads the files as they are, as another process may be saving them right now.
void OpenSettings(Session& session, bool holdingLock);

// A settings file that cannot be written to (none yet, say) makes a first run.
bool IsFirstRun(Session& session);

// The song list songListName names exists and can be written to.
bool SongListUsable(Session& session);

// True when the transfer folder qMp3 exists in the working folder and can be entered.
bool HasTransferFolder(Session& session);

// Makes qMp3, records its name as transferFolderName and saves the settings; false when it cannot
// be made.
[[nodiscard]] bool MakeTransferFolder(Session& session);

}  // namespace tunvale::app
