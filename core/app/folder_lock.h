// The working folder's lock, for both front ends: one Tunvale process at a time changes a
// folder's song list and settings (and one session, within a process). The window holds it
// while it works on the folder; a
// command that changes anything holds it for its run; a reading command only borrows it to
// settle what an interrupted save left behind.
#pragma once

#include <string>

#include "app/session.h"

namespace tunvale::app {

enum class LockOutcome {
    kHeld,    // this session holds the working folder's lock
    kBusy,    // another Tunvale process (or session) works on the folder
    kFailed,  // the lock cannot be taken (the folder's file system cannot lock it)
};

// Takes the lock of the session's working folder without waiting, for as long as the session
// lives or until UnlockWorkingFolder. Taken again it is kept.
[[nodiscard]] LockOutcome LockWorkingFolder(Session& session);

void UnlockWorkingFolder(Session& session);

// True while the session holds the lock of its working folder.
bool HoldsWorkingFolder(const Session& session);

// Why the working folder cannot be worked on, in the program's words (UTF-8): the process
// that holds it, or the folder that could not be locked. Empty for kHeld.
std::string LockMessage(const Session& session, LockOutcome outcome);

}  // namespace tunvale::app
