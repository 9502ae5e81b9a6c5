#include "app/transfer_run.h"

#include <cstring>

#include "settings/settings.h"
#include "transfer/transfer.h"

namespace tunvale::app {

bool StoredAlbumMode() {
    return Settings.ALBUM == 1;
}

void TransferRun::Start(const RunOptions& options) {
    CapacityMb.store(options.capacityMb);
    CopiedBytes.store(0);
    ProgressLine.Clear();
    std::memset(lastLine_, 0, sizeof lastLine_);
    RunState.store(Running, std::memory_order_release);
    const bool album = options.album;
    started_ = job_.Start([album] { TransferWorkerWith(album); });
    if (!started_) {
        CopiedCount.store(0);
        FailedCount.store(0);
        RunState.store(Done, std::memory_order_release);
    }
}

bool TransferRun::TakeNewLine(char (&line)[kProgressLineBytes]) {
    ProgressLine.Load(line);
    if (std::memcmp(line, lastLine_, sizeof line) == 0) {
        return false;
    }
    std::memcpy(lastLine_, line, sizeof line);
    return true;
}

RunOutcome TransferRun::Finish() {
    job_.Join();
    RunState.store(Idle, std::memory_order_release);
    SaveSettings();
    if (!started_) {
        return RunOutcome::NotStarted;
    }
    switch (LastTransferFailure.load()) {
        case TransferFailure::ListUnreadable:
            return RunOutcome::ListUnreadable;
        case TransferFailure::ListNotSaved:
            return RunOutcome::ListNotSaved;
        case TransferFailure::None:
            break;
    }
    return RunOutcome::Saved;
}

int CurrentPercent() {
    return RunPercent(CopiedBytes.load(), CapacityMb.load());
}

}  // namespace tunvale::app
