/*
 * Carries a fill from the check of the transfer folder to the closing report. Start settles
 * whether the run is fresh, has the earlier songs removed and then hands the options to the
 * TransferRun; a refusal is kept in refused_ instead, and Finish reads it to tell whether there is
 * a worker to collect. The progress getters read the session's run state, which Start fills in for
 * a refused run too. Preview makes the same choices but removes nothing and passes on the bytes it
 * found.
 */
#include "app/fill_run.h"

#include "app/capacity.h"
#include "app/song_list.h"
#include "app/working_folder.h"
#include "platform/language.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "transfer/run_state.h"

namespace tunvale::app {

TransferFolderCheck FillRun::ReadyTransferFolder() {
    if (HasTransferFolder(session_)) {
        return TransferFolderCheck::Present;
    }
    return MakeTransferFolder(session_) ? TransferFolderCheck::Made : TransferFolderCheck::NotMade;
}

bool FillRun::LoadList() {
    listLoaded_ = LoadSongList(session_) == ListOutcome::Done;
    return listLoaded_;
}

namespace {

RunOptions OptionsFor(const Session& session, const FillChoice& choice, std::uint64_t freed) {
    RunOptions options;
    // freed is 0 for a real run, because the earlier songs are gone by the time the capacity is
    // worked out; a preview passes their size, since they still take up room on the stick.
    options.capacityMb = CapacityMbAfterFreeing(
        session, choice.capacityItem.value_or(session.settings.capacityItem), freed);
    options.album = choice.album.value_or(StoredAlbumMode(session.settings));
    options.convert = choice.convert;
    return options;
}

bool WantsFresh(const Session& session, const FillChoice& choice) {
    return choice.fresh || session.settings.freshSongs == 1;
}

}  // namespace

std::optional<RunOutcome> FillRun::TakeOffEarlier() {
    // The list names the extensions of the songs to take off; one that cannot be read takes
    // nothing off, and the run tells of the list. The command line has loaded it already.
    if (!listLoaded_ && !LoadList()) {
        return std::nullopt;
    }
    const EarlierSongs earlier = FindEarlierSongs(session_);
    takenOff_ = earlier.names.size();
    return RefusedRun(TakeOffEarlierSongs(session_, earlier));
}

void FillRun::Start(const FillChoice& choice) {
    fresh_ = WantsFresh(session_, choice);
    refused_ = fresh_ ? TakeOffEarlier() : std::nullopt;
    if (refused_) {
        // Nothing is copied; the watcher sees the run end as after any other.
        session_.run.copiedCount.store(0);
        session_.run.failedCount.store(0);
        // Stored last and with release, so that a watcher who reads Done with acquire finds both
        // counts already at zero.
        session_.run.state.store(Done, std::memory_order_release);
        return;
    }
    run_.Start(OptionsFor(session_, choice, 0));
}

RunPreview FillRun::Preview(const FillChoice& choice) {
    EarlierSongs earlier;
    if (WantsFresh(session_, choice)) {
        earlier = FindEarlierSongs(session_);
        if (const std::optional<RunOutcome> refused = RefusedRun(earlier.outcome)) {
            RunPreview preview;
            preview.outcome = *refused;
            return preview;
        }
    }
    return PreviewRun(session_, OptionsFor(session_, choice, earlier.bytes), earlier);
}

bool FillRun::HasCapacity() const {
    return session_.run.capacityMb.load() != 0;
}

int FillRun::Percent() const {
    return CurrentPercent(session_.run);
}

int FillRun::Copied() const {
    return session_.run.copiedCount.load();
}

FillReport FillRun::Finish() {
    FillReport report;
    // A refused run has no worker to join, so the state is set back to idle here and the outcome
    // comes from Start.
    if (refused_) {
        MarkRunIdle(session_);
        report.outcome = *refused_;
    } else {
        report.outcome = run_.Finish();
    }
    report.summary = SummarizeRun(session_);
    // A refused run may have removed nothing, or just some of the songs, so the count is told for
    // a run that went ahead.
    if (fresh_ && !refused_) {
        char text[kRunLineBytes];
        FormatInto(text, session_.speech.TrN("前回の曲を %d 曲消しました。", takenOff_),
                   static_cast<int>(takenOff_));
        report.summary.copied = std::string(text) + "\n" + report.summary.copied;
    }
    return report;
}

}  // namespace tunvale::app
