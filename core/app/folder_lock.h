// The working folder's lock, for both front ends: one Tunvale process at a time changes a
// folder's song list and settings. The window holds it while it works on the folder; a
// command that changes anything holds it for its run; a reading command only borrows it to
// settle what an interrupted save left behind.
#pragma once

#include <string>

namespace tunvale::app {

enum class LockOutcome {
    kHeld,    // this process holds the working folder's lock
    kBusy,    // another Tunvale process works on the folder
    kFailed,  // the lock cannot be taken (no safe place for its file)
};

// Takes the lock of the working folder without waiting, for as long as the process works
// there or until UnlockWorkingFolder. Taken again in the same folder it is kept; in another
// folder, the old one is let go.
LockOutcome LockWorkingFolder();

void UnlockWorkingFolder();

// True while this process holds the lock of the working folder it is in.
bool HoldsWorkingFolder();

// Why the working folder cannot be worked on, in the program's words (UTF-8): the process
// that holds it, or the lock file that could not be made. Empty for kHeld.
std::string LockMessage(LockOutcome outcome);

}  // namespace tunvale::app
