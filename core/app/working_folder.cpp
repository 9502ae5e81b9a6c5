#include "app/working_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/language.h"
#include "settings/settings.h"

namespace tunvale::app {

FolderOutcome EnterWorkingFolder(const char* folder) {
    struct stat st {};
    if (::stat(folder, &st) != 0) {
        return errno == ENOTDIR ? FolderOutcome::NotAFolder : FolderOutcome::Missing;
    }
    if (!S_ISDIR(st.st_mode)) {
        return FolderOutcome::NotAFolder;
    }
    return ::chdir(folder) == 0 ? FolderOutcome::Opened : FolderOutcome::Refused;
}

const char* FolderOutcomeText(FolderOutcome outcome) {
    switch (outcome) {
        case FolderOutcome::Opened:
            return nullptr;
        case FolderOutcome::Missing:
            return Tr("フォルダが見つかりません。");
        case FolderOutcome::NotAFolder:
            return Tr("フォルダではありません。");
        case FolderOutcome::Refused:
            break;
    }
    return Tr("フォルダに入れません。");
}

void OpenSettings(bool holdingLock) {
    // What interrupted saves left beside the song list and korvex.ini is settled before they
    // are read, and only by the holder of the folder's lock: without it, a leftover may be
    // another process's save in flight.
    if (holdingLock) {
        SettleLeftoverSaves();
    }
    LoadSettings();
}

bool IsFirstRun() {
    return !WriteOpenTest(kSettingsFileName);
}

bool SongListUsable() {
    return Settings.PLAY[0] != '\0' && WriteOpenTest(Settings.PLAY);
}

bool HasTransferFolder() {
    // Tested without changing into it, so the working directory never moves.
    return CanEnterFolder(kTransferFolder);
}

bool MakeTransferFolder() {
    if (!MakeFolder(kTransferFolder)) {
        return false;
    }
    SetText(Settings.SAKI, kTransferFolder);
    SaveSettings();
    return true;
}

}  // namespace tunvale::app
