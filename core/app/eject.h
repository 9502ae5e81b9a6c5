// Ejecting the stick the program works on, for both front ends: the checks, leaving the
// stick's folder so that it can be unmounted, and the message for each outcome.
#pragma once

#include <string>

#include "app/session.h"
#include "platform/drives.h"

namespace tunvale::app {

enum class EjectOutcome {
    kEjected,       // safe to pull; the program's working folder is gone with the stick
    kRunning,       // a transfer run is going on or not yet wound up
    kNoFolder,      // the working folder or the mount table cannot be read
    kNotRemovable,  // the working folder is on a fixed disk
    kNoService,     // no udisks2 on the system bus
    kBusy,          // a file on the stick is still open
    kRefused,       // the system did not allow it
    kNoAnswer,      // the service's answer was lost and the stick is still mounted
    kFailed,        // any other failure; `detail` has the service's text
};

struct EjectResult {
    EjectOutcome outcome = EjectOutcome::kFailed;
    std::string mountRoot;  // the stick's mount folder
    std::string drive;      // vendor and model, when known
    std::string detail;
    bool poweredOff = false;  // false after a successful eject: unmounted only
    // After a failure: the working folder could not be opened again (the session holds none
    // now), or its lock was taken by another program meanwhile. The caller must end instead of
    // working on elsewhere.
    bool folderLost = false;
};

// What the drive service's outcome means for the program.
EjectOutcome FromDrive(DriveEjectOutcome outcome);

// Ejects the drive that holds the working folder, saving the settings first (refused, with
// nothing saved, while a run goes on). On success the session holds its folder no longer (the
// stick is gone); on every failure it holds the stick's folder again and nothing has changed but
// what the service did (a partly unmounted drive stays partly unmounted), unless `folderLost`.
[[nodiscard]] EjectResult EjectWorkingDrive(Session& session,
                                            const std::string& mountInfo = kMountInfo);

// The message for the user, in the program's voice (UTF-8), with the service's text where it
// helps.
std::string EjectMessage(const Speech& speech, const EjectResult& result);

}  // namespace tunvale::app
