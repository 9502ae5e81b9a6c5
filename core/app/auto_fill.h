// Filling a stick when it is plugged in: which sticks the user opted in on this computer, and
// the fill the watcher runs on one of them.
//
// A stick can come from anyone, and its label, its serial number and its files can say
// anything. So what the watcher may do with a stick is decided here, on the computer, when the
// user opts the stick in: the file system (by its UUID, which only picks the record), the
// music folder whose songs may be copied, the song extensions and the file system types. The
// stick's song list is then only a choice among those songs: a list naming anything else, or
// reaching out of the music folder through a link, copies nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/session.h"

namespace tunvale::app {

// One stick opted in on this computer.
struct StickOptIn {
    std::string uuid;                // the file system's UUID, as udisks2 names it
    std::vector<std::string> types;  // file system types the watcher acts on
    bool eject = false;              // make the stick safe to pull after the fill
    std::string extensions;          // song extensions, comma-separated, lower case
    std::string musicFolder;         // absolute: the folder whose songs may be copied
};

// The file system types a stick is opted in for when none are named.
inline constexpr const char* kDefaultAutoFillTypes = "vfat,exfat";

// $XDG_CONFIG_HOME/tunvale/auto-fill (or ~/.config/tunvale/auto-fill); empty when neither
// names an absolute folder.
std::string OptInFilePath();

// Every stick opted in on this computer; none when the file is missing or unreadable. Lines
// that cannot be read are skipped.
std::vector<StickOptIn> LoadOptIns();

// The opt-in of the file system with this UUID and type, if the user made one.
std::optional<StickOptIn> FindOptIn(const std::string& uuid, const std::string& type);

enum class OptInOutcome {
    kDone,
    kNoFileSystem,   // the working folder's file system has no UUID, or is not mounted
    kNoMusicFolder,  // the settings name no music folder that exists
    kBadType,        // a type named is not one the program knows how to name
    kOtherType,      // no types were named, and the stick's is not one of the default ones
    kNotSaved,       // the opt-in file could not be written
};

struct OptInChoice {
    bool eject = false;
    // The file system types; empty: kDefaultAutoFillTypes, which must hold the stick's own.
    std::vector<std::string> types;
    // The music folder; empty: the one the settings name now.
    std::string musicFolder;
};

// Opts the stick of the session's working folder in: its file system's UUID, with the music
// folder and song extensions of its settings as they are now (or `choice`'s).
[[nodiscard]] OptInOutcome OptInWorkingStick(const Session& session, const OptInChoice& choice);

// Takes the stick of the session's working folder out again (done when it was not in).
[[nodiscard]] OptInOutcome OptOutWorkingStick(const Session& session);

// True when the stick of the session's working folder is opted in on this computer.
bool IsWorkingStickOptedIn(const Session& session);

// What to tell the user for an outcome (empty for kDone), in the program's words.
std::string OptInMessage(const Speech& speech, OptInOutcome outcome);

// The command that starts the watcher with the desktop, when the user's unit is not enabled
// yet; empty when it is.
std::string WatcherEnableHint(const Speech& speech);

// ---- the watcher's fill --------------------------------------------------------------------

enum class AutoFillOutcome {
    kFilled,         // the run saved the song list (songs copied, or none left to copy)
    kBusy,           // another program (the window, a fill) holds the stick's folder
    kNoList,         // the stick has no settings or song list to fill from
    kOutsideMusic,   // the list names a song outside the music folder, or of another extension
    kLinkOnStick,    // the stick's settings, song list or qMp3 is a link
    kNoMusicFolder,  // the opted-in music folder cannot be opened
    kRunFailed,      // the run ended otherwise; `detail` says how
};

struct AutoFillReport {
    AutoFillOutcome outcome = AutoFillOutcome::kRunFailed;
    int copied = 0;
    std::string detail;  // the run's own texts for kRunFailed
    // After kFilled with the opt-in's eject: whether the stick is safe to pull now, and if not
    // why (the eject's own message).
    bool ejected = false;
    std::string ejectMessage;
};

// What the watcher says about a fill as it goes.
struct AutoFillProgress {
    int percent = -1;  // of the capacity; -1 without one
    int copied = 0;
};

// Fills the stick of the open `session` with its own settings (capacity, mode, fresh songs,
// conversion for its player) once it has checked what the stick may ask for: the folder's
// lock (another program holding it leaves the stick alone), the stick's own files read as they
// lie (no link followed), and every waiting song of its list beneath the opt-in's music folder,
// of its extensions (else nothing is copied). `progress` and `stop` as for RunAutoFill.
AutoFillReport FillOpenStick(Session& session, const StickOptIn& optIn,
                             const std::function<void(const AutoFillProgress&)>& progress,
                             const std::function<bool()>& stop);

// Fills the stick mounted at `mountRoot` with its own settings (capacity, mode, fresh songs,
// conversion for its player), taking its songs only from the opt-in's music folder, then
// ejects it when the opt-in asks. Its session reads every song through the bound of the
// music folder (openat2 beneath it), so that nothing the list names can lead elsewhere however
// the stick changes meanwhile. `progress` is called now and then while the run goes on;
// `stop` is asked as often: once it says yes the run places what it copied, saves the list and
// ends as a saved run would. The stick's session speaks `speech` and reads its paths in `page`.
AutoFillReport RunAutoFill(const Speech& speech, CodePage page, const StickOptIn& optIn,
                           const std::string& mountRoot,
                           const std::function<void(const AutoFillProgress&)>& progress,
                           const std::function<bool()>& stop);

// The notification's text for a report, in the program's words; `label` names the stick.
std::string AutoFillMessage(const Speech& speech, const AutoFillReport& report,
                            const std::string& label);

}  // namespace tunvale::app
