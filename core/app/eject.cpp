#include "app/eject.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "app/folder_lock.h"
#include "platform/language.h"
#include "settings/settings.h"
#include "transfer/run_state.h"

namespace tunvale::app {

EjectOutcome FromDrive(DriveEjectOutcome outcome) {
    switch (outcome) {
        case DriveEjectOutcome::kPoweredOff:
        case DriveEjectOutcome::kUnmounted:
            return EjectOutcome::kEjected;
        case DriveEjectOutcome::kNotRemovable:
            return EjectOutcome::kNotRemovable;
        case DriveEjectOutcome::kNoService:
            return EjectOutcome::kNoService;
        case DriveEjectOutcome::kBusy:
            return EjectOutcome::kBusy;
        case DriveEjectOutcome::kRefused:
            return EjectOutcome::kRefused;
        case DriveEjectOutcome::kNoAnswer:
            return EjectOutcome::kNoAnswer;
        case DriveEjectOutcome::kFailed:
            break;
    }
    return EjectOutcome::kFailed;
}

namespace {

// Where the session's folder lies now, as the mount table names it: the descriptor is
// followed, not the name the folder was opened by.
std::string WorkingFolder(const Session& session) {
    const std::string link = "/proc/self/fd/" + std::to_string(session.folder.Fd());
    char path[PATH_MAX];
    return realpath(link.c_str(), path) != nullptr ? std::string(path) : std::string();
}

}  // namespace

EjectResult EjectWorkingDrive(Session& session, const std::string& mountInfo) {
    EjectResult result;
    // The worker writes into qMp3 and the song list until it ends, and the front end saves
    // the settings once it has seen the end: pulling the stick before would lose the run.
    if (session.run.state.load(std::memory_order_acquire) != Idle) {
        result.outcome = EjectOutcome::kRunning;
        return result;
    }
    // What the front end holds goes to the stick first; nothing is written after the eject.
    SaveSettings(session.folder.Files(), session.settings);
    const std::string folder = WorkingFolder(session);
    result.mountRoot = folder.empty() ? std::string() : MountRootOf(folder, mountInfo);
    if (result.mountRoot.empty()) {
        result.outcome = EjectOutcome::kNoFolder;
        return result;
    }
    if (result.mountRoot == "/") {
        result.outcome = EjectOutcome::kNotRemovable;
        return result;
    }
    // The open folder and the lock's own open of it keep the file system busy; both are let
    // go for the unmount, and taken again when the stick stays.
    const bool locked = HoldsWorkingFolder(session);
    UnlockWorkingFolder(session);
    session.folder.LetGo();
    const DriveEjectResult ejected = EjectDriveAt(result.mountRoot, mountInfo);
    result.outcome = FromDrive(ejected.outcome);
    result.drive = ejected.drive;
    result.detail = ejected.detail;
    result.poweredOff = ejected.outcome == DriveEjectOutcome::kPoweredOff;
    if (result.outcome != EjectOutcome::kEjected) {
        // The folder's own file system is unmounted last, so after a failure it is still
        // there to go back to.
        // Only that very folder will do: where the stick went after all, its empty mount
        // folder (or nothing) is found under the same name.
        // A folder whose lock another program took meanwhile is no longer this session's.
        result.folderLost = !session.folder.Return() ||
                            (locked && LockWorkingFolder(session) != LockOutcome::kHeld);
    }
    return result;
}

namespace {

std::string OutcomeText(const Speech& speech, const EjectResult& result) {
    std::string text;
    switch (result.outcome) {
        case EjectOutcome::kEjected:
            return speech.Tr("ドライブを取り外す準備が出来ました。ドライブを抜いてください。");
        case EjectOutcome::kRunning:
            return speech.Tr("伝送中はドライブを取り外せません。");
        case EjectOutcome::kNoFolder:
            return speech.Tr("作業フォルダのドライブが分かりませんでした。");
        case EjectOutcome::kNotRemovable:
            return speech.Tr("作業フォルダは取り外せるドライブにありません。");
        case EjectOutcome::kNoService:
            return speech.Tr(
                "ドライブを取り外せませんでした。\n"
                "ディスク管理サービス(udisks2)が動いていません。");
        case EjectOutcome::kBusy:
            return speech.Tr(
                "ドライブが使用中のため取り外せませんでした。\n"
                "ドライブのファイルを開いているプログラムを閉じてから、やり直してください。");
        case EjectOutcome::kRefused:
            text = speech.Tr("ドライブの取り外しが許可されませんでした。");
            break;
        case EjectOutcome::kNoAnswer:
            text = speech.Tr(
                "ドライブを取り外せませんでした。\n"
                "ディスク管理サービスから応答がなく、ドライブはまだマウントされています。");
            break;
        case EjectOutcome::kFailed:
            text = speech.Tr("ドライブを取り外せませんでした。");
            break;
    }
    if (!result.detail.empty()) {
        text += "\n(" + result.detail + ")";
    }
    return text;
}

}  // namespace

std::string EjectMessage(const Speech& speech, const EjectResult& result) {
    std::string text = OutcomeText(speech, result);
    if (result.folderLost) {
        text += speech.Tr("\n作業フォルダに戻れませんでした。");
    }
    return text;
}

}  // namespace tunvale::app
