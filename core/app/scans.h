// Scans of a music folder as the front ends start them: making a song list, adding a folder
// to it, and the maintenance rescan that keeps every song's history. A front end chooses the
// folder and watches the scan; what is scanned and what becomes of the result is decided here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/background_job.h"
#include "app/session.h"

namespace tunvale {
// Whether a scan makes a new song list file or hands its songs over (scan/scan.h).
enum class ScanMode;
}  // namespace tunvale

namespace tunvale::app {

enum class ScanSetup {
    Ready,
    NoFolder,       // no folder was chosen
    FolderTooLong,  // 260 bytes or more: cut short it would name another folder
    ListNameEmpty,  // a new song list needs a name
    ListNameTaken,  // a file of that name exists (a list is never made over another file)
    NotConfigured,  // maintenance without musicFolder or songListName
};

// Takes a chosen folder (an absolute path; final separators are dropped) as the folder to
// scan and remembers it as lastChosenFolder. The settings are not saved here.
[[nodiscard]] ScanSetup ChooseScanFolder(Session& session, const char* folder);

enum class TypedFolder {
    Ok,
    Missing,     // no such folder
    NotAFolder,  // it names a file
    Unreadable,  // it cannot be listed or entered
};

// Checks a folder the user typed before it is chosen: a scan of a folder that is not there
// finds no songs and would make an empty list that looks like success. (The window's chooser
// gives only folders that exist.)
[[nodiscard]] TypedFolder CheckTypedFolder(const HeldFolder& workingFolder, const char* folder);

// Why a typed folder cannot be scanned, in the program's words; nullptr for Ok.
const char* TypedFolderText(const Speech& speech, TypedFolder check);

// Each Prepare sets scan.result to 2 (undecided), so a scan that never starts reads as cancelled.

// A new song list named `listName` from the chosen folder; the settings in use stay as they are.
[[nodiscard]] ScanSetup PrepareCreate(Session& session, const char* listName);

// The chosen folder's songs, to be appended to the song list in use. Both front ends call it
// once the folder is chosen (ChooseScanFolder), before the extension; it saves the settings,
// keeping the chosen folder as lastChosenFolder.
void PrepareAdd(Session& session);

// The add flow's extension prompt has closed, confirmed or cancelled: the settings are saved,
// so that the next prompt and maintenance find the extension it left.
void EndAddPrompt(Session& session);

// The music folder musicFolder again, to be merged into the song list in use.
[[nodiscard]] ScanSetup PrepareMaintenance(Session& session);

// The scan a front end runs on its worker, as BeginScan settled it.
struct ScanRequest {
    ScanMode mode;  // as BeginScan was given it
    // extension first, lower case and cut at its first blank, then those of moreExtensions.
    std::vector<std::string> extensions;
};

// Settles a scan about to start: the extension given (nullptr keeps extension; "mp3" when
// empty) is lowered and cut at its first blank, stored in extension, where the next maintenance
// finds it; `further` likewise replaces moreExtensions (nullptr keeps it). A list given as
// `extension` ("mp3,m4a,flac") puts its first into extension and the rest into moreExtensions. The
// settings are saved when anything was given, except for a create (EndCreate saves, or the
// Setup dialog's caller); scan.result becomes undecided.
// `mode` is what the Prepare before it set up: Create after PrepareCreate, else Add.
[[nodiscard]] ScanRequest BeginScan(Session& session, ScanMode mode, const char* extension,
                                    const char* further = nullptr);

// The scan worker's body for a request: the walk, then scan.result (release).
void RunScanRequest(Session& session, const ScanRequest& request);

// BeginScan, then the scan worker on `job` (started by `starter` when given). False when no thread
// could be started; scan.result is then 0, so a watcher ends at once.
[[nodiscard]] bool StartScan(Session& session, BackgroundJob& job, ScanMode mode,
                             const char* extension, const char* further = nullptr,
                             const BackgroundJob::ThreadStarter& starter = {});

// Both front ends make a song list in this order: PrepareCreate (the name is checked before a
// folder is asked for), ChooseScanFolder, the scan with the extension, EndCreate.
enum class CreateOutcome { Created, Failed, Cancelled };
// After a create scan has ended (or been cancelled): on success musicFolder becomes the scanned
// folder.
[[nodiscard]] CreateOutcome FinishCreate(Session& session);

// The end of a create: FinishCreate; a list made becomes the one in use (songListName) when
// `takeIntoUse`. With `saveSettings` the settings are saved, keeping the chosen folder whatever
// the outcome; Setup saves nothing itself (the dialog's caller does once it has closed).
[[nodiscard]] CreateOutcome EndCreate(Session& session, bool takeIntoUse, bool saveSettings);

// A create given up before its scan (no folder chosen): forgets the list's name.
void AbandonCreate(Session& session);

enum class AddOutcome {
    Added,
    ScanFailed,
    Unreadable,  // the song list cannot be read
    Full,        // the song list has no room left
    NotSaved,
};
// After an add scan: appends the scanned songs to the song list as Waiting songs.
[[nodiscard]] AddOutcome FinishAdd(Session& session);

enum class MaintainOutcome {
    Merged,
    ScanFailed,
    Unreadable,  // the song list cannot be read: it is left as it is
    EmptyScan,   // the music folder gave no songs (unreachable?): the list is left as it is
    NotSaved,
};
// After a maintenance scan: the list rebuilt from the scan, each known song keeping its record.
[[nodiscard]] MaintainOutcome FinishMaintenance(Session& session);

// The songs the last create, add or maintenance found but could not take because the list
// reached its limit (kSongListLimit songs); 0 when every song found a place.
std::uint32_t SongsLeftOut(const Session& session);

// The message that says so, in the program's words; empty when no song was left out.
std::string LeftOutMessage(const Session& session);

}  // namespace tunvale::app
