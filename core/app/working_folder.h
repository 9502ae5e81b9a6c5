// Opening a working folder: the folder of the stick that holds korvex.ini, the song list and
// qMp3. Everything after opening works relative to it.
#pragma once

namespace tunvale::app {

enum class FolderOutcome {
    Opened,
    Missing,     // no such folder
    NotAFolder,  // it names a file
    Refused,     // it exists but cannot be entered
};

// Makes `folder` the working directory; the process's other state is untouched.
FolderOutcome EnterWorkingFolder(const char* folder);

// Why a folder cannot be worked in, in the program's words; nullptr for Opened.
const char* FolderOutcomeText(FolderOutcome outcome);

// Settles what cut-off saves left in the working folder, then reads its settings (korvex.ini)
// into Settings.
void OpenSettings();

// A settings file that cannot be written to (none yet, say) makes a first run.
bool IsFirstRun();

// The song list PLAY names exists and can be written to.
bool SongListUsable();

// True when the transfer folder qMp3 exists in the working folder and can be entered.
bool HasTransferFolder();

// Makes qMp3, records its name as SAKI and saves the settings; false when it cannot be made.
bool MakeTransferFolder();

}  // namespace tunvale::app
