#include "app/transfer_run.h"

#include <cstring>

#include "app/song_list.h"
#include "platform/language.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "transfer/transfer.h"

namespace tunvale::app {

RunSummary SummarizeRun() {
    char text[kProgressLineBytes];
    RunSummary summary;
    const std::int32_t copied = CopiedCount.load();
    FormatInto(text, TrN("%d 曲伝送しました。", static_cast<unsigned long>(copied)), copied);
    summary.copied = text;
    if (const std::int32_t failed = FailedCount.load(); failed != 0) {
        FormatInto(text, TrN("%d 曲伝送出来ませんでした。", static_cast<unsigned long>(failed)),
                   failed);
        summary.failed = text;
    }
    return summary;
}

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
        case TransferFailure::NumbersExhausted:
            return RunOutcome::NumbersExhausted;
        case TransferFailure::None:
            break;
    }
    return RunOutcome::Saved;
}

const char* RunOutcomeText(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Saved:
            break;
        case RunOutcome::ListUnreadable:
            return Tr(kListUnreadableText);
        case RunOutcome::ListNotSaved:
            return Tr(kListNotSavedText);
        case RunOutcome::NotStarted:
            return Tr("伝送を開始出来ませんでした。");
        case RunOutcome::NumbersExhausted:
            return Tr("qMp3 に空き番号がありません。");
    }
    return "";
}

bool RunOutcomeIsAboutList(RunOutcome outcome) {
    return outcome == RunOutcome::ListUnreadable || outcome == RunOutcome::ListNotSaved;
}

int CurrentPercent() {
    return RunPercent(CopiedBytes.load(), CapacityMb.load());
}

}  // namespace tunvale::app
