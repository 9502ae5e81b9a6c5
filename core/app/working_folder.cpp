#include "app/working_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/files.h"
#include "platform/language.h"
#include "settings/settings.h"

namespace tunvale::app {

FolderOutcome OpenWorkingFolder(const char* folder, std::unique_ptr<Session>& session,
                                const Speech& speech, CodePage page, FileSystem* files,
                                std::optional<std::uint32_t> seed) {
    struct stat st {};
    if (::stat(folder, &st) != 0) {
        return errno == ENOTDIR ? FolderOutcome::NotAFolder : FolderOutcome::Missing;
    }
    if (!S_ISDIR(st.st_mode)) {
        return FolderOutcome::NotAFolder;
    }
    // Held open for the *at calls, and entered as a folder must be: search permission, as
    // the files in it are reached through it.
    FolderHandle handle(OpenFolder(folder));
    if (handle.get() < 0 || ::faccessat(handle.get(), ".", X_OK, 0) != 0) {
        return FolderOutcome::Refused;
    }
    // Kept by its absolute name: the folder is found again by it after a failed eject, and
    // the process's current folder may be left in between.
    char absolute[PATH_MAX];
    const char* name = ::realpath(folder, absolute) != nullptr ? absolute : folder;
    session = std::make_unique<Session>(std::move(handle), name, speech, page, files, seed);
    return FolderOutcome::Opened;
}

void LeaveCurrentFolder() {
    // "/" can always be entered; should it fail, the process simply stays where it is.
    [[maybe_unused]] const int left = ::chdir("/");
}

const char* FolderOutcomeText(const Speech& speech, FolderOutcome outcome) {
    switch (outcome) {
        case FolderOutcome::Opened:
            return nullptr;
        case FolderOutcome::Missing:
            return speech.Tr("フォルダが見つかりません。");
        case FolderOutcome::NotAFolder:
            return speech.Tr("フォルダではありません。");
        case FolderOutcome::Refused:
            break;
    }
    return speech.Tr("フォルダに入れません。");
}

void OpenSettings(Session& session, bool holdingLock) {
    // What interrupted saves left beside the song list and korvex.ini is settled before they
    // are read, and only by the holder of the folder's lock: without it, a leftover may be
    // another process's save in flight.
    if (holdingLock) {
        SettleLeftoverSaves(session.folder);
    }
    session.settings = LoadSettings(session.folder.Files());
}

bool IsFirstRun(Session& session) {
    return !WriteOpenTest(session.folder.Fd(), kSettingsFileName);
}

bool SongListUsable(Session& session) {
    const char* play = session.settings.songListName;
    return play[0] != '\0' && WriteOpenTest(session.folder.Fd(), play);
}

bool HasTransferFolder(Session& session) {
    return CanEnterFolder(session.folder.Fd(), kTransferFolder);
}

bool MakeTransferFolder(Session& session) {
    if (!MakeFolder(session.folder.Fd(), kTransferFolder)) {
        return false;
    }
    SetText(session.settings.transferFolderName, kTransferFolder);
    SaveSettings(session.folder.Files(), session.settings);
    return true;
}

}  // namespace tunvale::app
