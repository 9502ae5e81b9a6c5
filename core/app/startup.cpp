/*
 * Runs the start-up as a resumable sequence: stage_ remembers how far it got, and Next falls
 * through the stages until one needs the window. Each stage moves stage_ on before its own check,
 * so the step it returns comes once and the following call continues behind it.
 */
#include "app/startup.h"

#include "app/scans.h"
#include "app/working_folder.h"
#include "settings/settings.h"

namespace tunvale::app {

StartupStep Startup::Next() {
    switch (stage_) {
        case 0:
            stage_ = 1;
            // Asked before the settings are opened: opening makes the file.
            if (IsFirstRun(session_)) {
                return StartupStep::FirstRunMessage;
            }
            [[fallthrough]];
        case 1:
            stage_ = 2;
            OpenSettings(session_, true);
            SaveSettings(session_.folder.Files(), session_.settings);
            if (!SongListUsable(session_)) {
                return StartupStep::ChooseSongList;
            }
            [[fallthrough]];
        case 2:
            stage_ = 3;
            // A rescan that cannot be prepared is passed over without a step, and the start-up
            // goes on to the transfer folder.
            if (session_.settings.rescanAtStart == 1 &&
                PrepareMaintenance(session_) == ScanSetup::Ready) {
                return StartupStep::Maintenance;
            }
            [[fallthrough]];
        case 3:
            stage_ = 4;
            if (!HasTransferFolder(session_)) {
                return StartupStep::AskTransferFolder;
            }
            [[fallthrough]];
        default:
            return StartupStep::Ready;
    }
}

bool Startup::SongListChosen(bool confirmed) {
    // The chosen name must already be in the session's settings when this is called; the argument
    // only says whether the form was confirmed.
    if (!confirmed || session_.settings.songListName[0] == '\0') {
        return false;
    }
    SaveSettings(session_.folder.Files(), session_.settings);
    return true;
}

}  // namespace tunvale::app
