#include "app/eject.h"

#include <unistd.h>
#include <climits>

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
        case DriveEjectOutcome::kFailed:
            break;
    }
    return EjectOutcome::kFailed;
}

std::string WorkingFolder() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string();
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
    // The process's working folder keeps the file system busy; step out for the unmount.
    if (chdir("/") != 0) {
        result.outcome = EjectOutcome::kFailed;
        return result;
    }
    const DriveEjectResult ejected = EjectDriveAt(result.mountRoot);
    result.outcome = FromDrive(ejected.outcome);
    result.drive = ejected.drive;
    result.detail = ejected.detail;
    result.poweredOff = ejected.outcome == DriveEjectOutcome::kPoweredOff;
    if (result.outcome != EjectOutcome::kEjected) {
        // The folder's own file system is unmounted last, so after a failure it is still
        // there to go back to.
        [[maybe_unused]] const int back = chdir(folder.c_str());
    }
    return result;
}

std::string EjectMessage(const EjectResult& result) {
    std::string text;
    switch (result.outcome) {
        case EjectOutcome::kEjected:
            return "ドライブを取り外す準備が出来ました。ドライブを抜いてください。";
        case EjectOutcome::kRunning:
            return "伝送中はドライブを取り外せません。";
        case EjectOutcome::kNoFolder:
            return "作業フォルダのドライブが分かりませんでした。";
        case EjectOutcome::kNotRemovable:
            return "作業フォルダは取り外せるドライブにありません。";
        case EjectOutcome::kNoService:
            return "ドライブを取り外せませんでした。\n"
                   "ディスク管理サービス(udisks2)が動いていません。";
        case EjectOutcome::kBusy:
            return "ドライブが使用中のため取り外せませんでした。\n"
                   "ドライブのファイルを開いているプログラムを閉じてから、やり直してください。";
        case EjectOutcome::kRefused:
            text = "ドライブの取り外しが許可されませんでした。";
            break;
        case EjectOutcome::kFailed:
            text = "ドライブを取り外せませんでした。";
            break;
    }
    if (!result.detail.empty()) {
        text += "\n(" + result.detail + ")";
    }
    return text;
}

}  // namespace tunvale::app
