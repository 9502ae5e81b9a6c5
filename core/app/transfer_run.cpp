/*
 * Runs a song transfer on a worker thread and turns its end into an outcome and texts for the
 * user. The worker and its watcher share session.run: Start prepares it and launches the worker,
 * the watcher polls the phase and the progress line, and Finish joins the worker before the
 * outcome is read. The calls must come in that order, with Finish once Done is seen. SummarizeRun
 * and OutcomeOfRun only read what the run left behind.
 */
#include "app/transfer_run.h"

#include <cstring>

#include "app/song_list.h"
#include "media/codec.h"
#include "platform/files.h"
#include "platform/language.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"

namespace tunvale::app {

static_assert(kRunLineBytes == kProgressLineBytes);

RunPhase CurrentRunPhase(const Session& session) {
    // The acquire pairs with the release stores of the state: a watcher that sees Done after a
    // failed start also sees the counters zeroed before it.
    switch (session.run.state.load(std::memory_order_acquire)) {
        case Running:
            return RunPhase::Running;
        case Done:
            return RunPhase::Done;
        default:
            return RunPhase::Idle;
    }
}

void MarkRunIdle(Session& session) {
    // Changes the state only; it neither stops nor joins a worker.
    session.run.state.store(Idle, std::memory_order_release);
}

RunSummary SummarizeRun(const Session& session) {
    const Speech& speech = session.speech;
    const RunProgress& run = session.run;
    char text[kProgressLineBytes];
    RunSummary summary;
    const std::int32_t copied = run.copiedCount.load();
    // The count goes in twice: TrN chooses the plural form by it, and FormatInto prints it.
    FormatInto(text, speech.TrN("%d 曲伝送しました。", static_cast<unsigned long>(copied)), copied);
    summary.copied = text;
    if (const std::int32_t failed = run.failedCount.load(); failed != 0) {
        FormatInto(text,
                   speech.TrN("%d 曲伝送出来ませんでした。", static_cast<unsigned long>(failed)),
                   failed);
        summary.failed = text;
    }
    // A playlist that could not be written is reported in the failed text too, so that text can be
    // non-empty with failedCount at 0. With 2 failed songs it becomes a second line; with none it
    // stands alone, without a leading line break.
    if (run.playlistWritten.load() == 0) {
        summary.failed += (summary.failed.empty() ? "" : "\n") +
                          std::string(speech.Tr("プレイリストを書けませんでした。"));
    }
    // Walks the songs without taking a lock, so the summary belongs after the worker has ended.
    for (const std::string& song : run.notDecoded) {
        char path[kPathFieldBytes * 2];
        DisplayPath(song.c_str(), song.size(), path, sizeof path, session.codePage);
        summary.notDecoded += std::string(speech.Tr("デコード出来ませんでした: ")) + path + "\n";
    }
    return summary;
}

bool StoredAlbumMode(const Settings& settings) {
    return settings.albumMode == 1;
}

void TransferRun::Start(const RunOptions& options) {
    session_.run.capacityMb.store(options.capacityMb);
    session_.run.copiedBytes.store(0);
    session_.run.progressLine.Clear();
    // Forgets the line taken last in an earlier run; otherwise a first song with the very same
    // line would not count as new.
    std::memset(lastLine_, 0, sizeof lastLine_);
    // Stored before the thread starts: set afterwards, it could overwrite the Done of a worker
    // that ended quickly, and the watcher would wait for an end already past.
    session_.run.state.store(Running, std::memory_order_release);
    // Copied out so that the worker's lambda holds values, as the caller's options may be gone
    // while it still runs.
    const bool album = options.album;
    const bool convert = options.convert;
    started_ = job_.Start(
        [this, album, convert] { TransferWorkerWith(session_.ForRun(), album, convert); });
    if (!started_) {
        // No worker ran, so the counts of an earlier run could still be here and SummarizeRun
        // would report them as this one's.
        session_.run.copiedCount.store(0);
        session_.run.failedCount.store(0);
        session_.run.state.store(Done, std::memory_order_release);
    }
}

bool TransferRun::TakeNewLine(char (&line)[kRunLineBytes]) {
    // The caller's buffer is overwritten even when the result is false. The shared line holds one
    // text at a time, so a line replaced between two calls is never handed over.
    session_.run.progressLine.Load(line);
    if (std::memcmp(line, lastLine_, sizeof line) == 0) {
        return false;
    }
    std::memcpy(lastLine_, line, sizeof line);
    return true;
}

RunOutcome TransferRun::Finish() {
    // Joined first, so that the worker no longer changes the settings or the progress while they
    // are saved and read.
    job_.Join();
    session_.run.state.store(Idle, std::memory_order_release);
    SaveSettings(session_.folder.Files(), session_.settings);
    // Tested after the state and settings are dealt with, so a run that never started is wound up
    // like any other, but its failure field is not consulted.
    if (!started_) {
        return RunOutcome::NotStarted;
    }
    return OutcomeOfRun(session_.run, session_.folder.Fd());
}

RunOutcome OutcomeOfRun(const RunProgress& run, int folder) {
    // A recorded failure decides the outcome before the folder is looked at. Only None goes on to
    // the write test, and one copied song is enough to skip that.
    switch (run.failure.load()) {
        case TransferFailure::ListUnreadable:
            return RunOutcome::ListUnreadable;
        case TransferFailure::ListNotSaved:
            return RunOutcome::ListNotSaved;
        case TransferFailure::NumbersExhausted:
            return RunOutcome::NumbersExhausted;
        case TransferFailure::EncoderMissing:
            return RunOutcome::EncoderMissing;
        case TransferFailure::None:
            break;
    }
    // A run that copied nothing on a stick that takes no file would otherwise look like a run
    // that found no room; the list, unchanged, needed no save that could have failed instead.
    if (run.copiedCount.load() == 0 && !CanWriteIn(folder, kTransferFolder)) {
        return RunOutcome::FolderReadOnly;
    }
    return RunOutcome::Saved;
}

namespace {

// Names the module and every folder it was looked for in, so that a broken installation can
// be put right; a module that is there but cannot encode MP3 says that instead.
std::string EncoderMissingText(const Speech& speech) {
    // A loaded module means that only its MP3 encoder is lacking, so the folders searched are not
    // listed.
    if (Codec() != nullptr) {
        return speech.Tr("MP3 エンコーダ (libmp3lame) がありません。");
    }
    char text[kProgressLineBytes * 2];
    FormatInto(text, speech.Tr("変換モジュール %s がありません。"), kCodecModuleFile);
    std::string folders;
    for (const std::string& folder : CodecModuleFolders()) {
        folders += "\n  " + folder;
    }
    return std::string(text) + "\n" + speech.Tr("探した場所:") + folders;
}

}  // namespace

// The three Fresh outcomes have texts here although OutcomeOfRun returns none of them.
std::string RunOutcomeText(const Speech& speech, RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Saved:
            break;
        case RunOutcome::ListUnreadable:
            return speech.Tr(kListUnreadableText);
        case RunOutcome::ListNotSaved:
            return speech.Tr(kListNotSavedText);
        case RunOutcome::NotStarted:
            return speech.Tr("伝送を開始出来ませんでした。");
        case RunOutcome::NumbersExhausted:
            return speech.Tr("qMp3 に空き番号がありません。");
        case RunOutcome::EncoderMissing:
            return EncoderMissingText(speech);
        case RunOutcome::FolderReadOnly:
            return speech.Tr("qMp3 ﾌｫﾙﾀﾞに書き込めませんでした。");
        case RunOutcome::FreshFolderIsLink:
            return speech.Tr("qMp3 がリンクなので、前回の曲を消しません。");
        case RunOutcome::FreshSongIsLink:
            return speech.Tr("qMp3 にリンクがあるので、前回の曲を消しません。");
        case RunOutcome::FreshNotTakenOff:
            return speech.Tr("前回の曲を消せませんでした。");
    }
    return "";
}

bool RunOutcomeIsAboutList(RunOutcome outcome) {
    return outcome == RunOutcome::ListUnreadable || outcome == RunOutcome::ListNotSaved;
}

int CurrentPercent(const RunProgress& run) {
    // The two values are loaded one after the other without a lock, so during a run the result is
    // a momentary figure for display.
    return RunPercent(run.copiedBytes.load(), run.capacityMb.load());
}

}  // namespace tunvale::app
