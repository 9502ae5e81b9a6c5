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
            if (IsFirstRun()) {
                return StartupStep::FirstRunMessage;
            }
            [[fallthrough]];
        case 1:
            stage_ = 2;
            OpenSettings(true);
            SaveSettings();
            if (!SongListUsable()) {
                return StartupStep::ChooseSongList;
            }
            [[fallthrough]];
        case 2:
            stage_ = 3;
            if (Settings.AUTOMNT == 1 && PrepareMaintenance() == ScanSetup::Ready) {
                return StartupStep::Maintenance;
            }
            [[fallthrough]];
        case 3:
            stage_ = 4;
            if (!HasTransferFolder()) {
                return StartupStep::AskTransferFolder;
            }
            [[fallthrough]];
        default:
            return StartupStep::Ready;
    }
}

bool Startup::SongListChosen(bool confirmed) {
    if (!confirmed || Settings.PLAY[0] == '\0') {
        return false;
    }
    SaveSettings();
    return true;
}

}  // namespace tunvale::app
