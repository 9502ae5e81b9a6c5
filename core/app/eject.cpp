#include "app/eject.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/language.h"
#include "settings/settings.h"
#include "transfer/run_state.h"

namespace tunvale::app {
namespace {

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

std::string WorkingFolder() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string();
}

bool SameFolder(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Back into the folder left for the unmount. Only that very folder will do: where the stick
// went after all, its empty mount folder (or nothing) is found under the same name.
bool ReturnTo(const std::string& folder, const struct stat& before) {
    struct stat here {};
    if (chdir(folder.c_str()) == 0 && stat(".", &here) == 0 && SameFolder(here, before)) {
        return true;
    }
    [[maybe_unused]] const int root = chdir("/");
    return false;
}

}  // namespace

EjectResult EjectWorkingDrive(const std::string& mountInfo) {
    EjectResult result;
    // The worker writes into qMp3 and the song list until it ends, and the front end saves
    // the settings once it has seen the end: pulling the stick before would lose the run.
    if (RunState.load(std::memory_order_acquire) != Idle) {
        result.outcome = EjectOutcome::kRunning;
        return result;
    }
    // What the front end holds goes to the stick first; nothing is written after the eject.
    SaveSettings();
    const std::string folder = WorkingFolder();
    result.mountRoot = folder.empty() ? std::string() : MountRootOf(folder, mountInfo);
    if (result.mountRoot.empty()) {
        result.outcome = EjectOutcome::kNoFolder;
        return result;
    }
    if (result.mountRoot == "/") {
        result.outcome = EjectOutcome::kNotRemovable;
        return result;
    }
    struct stat before {};
    // The process's working folder keeps the file system busy; step out for the unmount.
    if (stat(".", &before) != 0 || chdir("/") != 0) {
        result.outcome = EjectOutcome::kFailed;
        return result;
    }
    const DriveEjectResult ejected = EjectDriveAt(result.mountRoot, mountInfo);
    result.outcome = FromDrive(ejected.outcome);
    result.drive = ejected.drive;
    result.detail = ejected.detail;
    result.poweredOff = ejected.outcome == DriveEjectOutcome::kPoweredOff;
    if (result.outcome != EjectOutcome::kEjected) {
        // The folder's own file system is unmounted last, so after a failure it is still
        // there to go back to.
        result.folderLost = !ReturnTo(folder, before);
    }
    return result;
}

namespace {

std::string OutcomeText(const EjectResult& result) {
    std::string text;
    switch (result.outcome) {
        case EjectOutcome::kEjected:
            return Tr("ドライブを取り外す準備が出来ました。ドライブを抜いてください。");
        case EjectOutcome::kRunning:
            return Tr("伝送中はドライブを取り外せません。");
        case EjectOutcome::kNoFolder:
            return Tr("作業フォルダのドライブが分かりませんでした。");
        case EjectOutcome::kNotRemovable:
            return Tr("作業フォルダは取り外せるドライブにありません。");
        case EjectOutcome::kNoService:
            return Tr(
                "ドライブを取り外せませんでした。\n"
                "ディスク管理サービス(udisks2)が動いていません。");
        case EjectOutcome::kBusy:
            return Tr(
                "ドライブが使用中のため取り外せませんでした。\n"
                "ドライブのファイルを開いているプログラムを閉じてから、やり直してください。");
        case EjectOutcome::kRefused:
            text = Tr("ドライブの取り外しが許可されませんでした。");
            break;
        case EjectOutcome::kNoAnswer:
            text =
                Tr("ドライブを取り外せませんでした。\n"
                   "ディスク管理サービスから応答がなく、ドライブはまだマウントされています。");
            break;
        case EjectOutcome::kFailed:
            text = Tr("ドライブを取り外せませんでした。");
            break;
    }
    if (!result.detail.empty()) {
        text += "\n(" + result.detail + ")";
    }
    return text;
}

}  // namespace

std::string EjectMessage(const EjectResult& result) {
    std::string text = OutcomeText(result);
    if (result.folderLost) {
        text += Tr("\n作業フォルダに戻れませんでした。");
    }
    return text;
}

}  // namespace tunvale::app
