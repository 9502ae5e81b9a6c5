/*
 * Finds and removes the songs of earlier runs and rehearses a run without changing the stick. The
 * transfer layer does the work on whichever files it is given: the session's for a real removal, a
 * PreviewFiles over them for a preview. Its EarlierSongs and the one of this namespace are
 * separate types, so results are translated on the way out and back again before a removal.
 */
#include "app/fresh_run.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>

#include "app/capacity.h"
#include "platform/preview_files.h"
#include "settings/settings.h"
#include "transfer/fresh_songs.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"

namespace tunvale::app {

namespace {

FreshOutcome OutcomeOf(tunvale::EarlierSongs::Refusal refusal) {
    switch (refusal) {
        case tunvale::EarlierSongs::Refusal::None:
            break;
        case tunvale::EarlierSongs::Refusal::FolderIsLink:
            return FreshOutcome::FolderIsLink;
        case tunvale::EarlierSongs::Refusal::SongIsLink:
            return FreshOutcome::SongIsLink;
        case tunvale::EarlierSongs::Refusal::Unlistable:
            return FreshOutcome::Unreadable;
    }
    return FreshOutcome::Done;
}

tunvale::EarlierSongs ForTransfer(const EarlierSongs& songs) {
    tunvale::EarlierSongs found;
    // The kind of refusal is not restored: an outcome other than Done becomes Unlistable, which is
    // enough to say that the songs were not settled.
    found.refusal = songs.outcome == FreshOutcome::Done
                        ? tunvale::EarlierSongs::Refusal::None
                        : tunvale::EarlierSongs::Refusal::Unlistable;
    found.names = songs.names;
    found.bytes = songs.bytes;
    return found;
}

}  // namespace

EarlierSongs FindEarlierSongs(Session& session) {
    const tunvale::EarlierSongs found =
        tunvale::FindEarlierSongs(session.folder.Files(), session.lists.list);
    return {OutcomeOf(found.refusal), found.names, found.bytes};
}

FreshOutcome TakeOffEarlierSongs(Session& session, const EarlierSongs& songs) {
    // A refusal from the search is passed on before the stick is touched.
    if (songs.outcome != FreshOutcome::Done) {
        return songs.outcome;
    }
    return tunvale::TakeOffEarlierSongs(session.folder.Files(), ForTransfer(songs))
               ? FreshOutcome::Done
               : FreshOutcome::NotRemoved;
}

std::optional<RunOutcome> RefusedRun(FreshOutcome outcome) {
    switch (outcome) {
        case FreshOutcome::Done:
            return std::nullopt;
        case FreshOutcome::FolderIsLink:
            return RunOutcome::FreshFolderIsLink;
        case FreshOutcome::SongIsLink:
            return RunOutcome::FreshSongIsLink;
        case FreshOutcome::Unreadable:
        // Both mean that earlier songs may still be on the stick, so they share one outcome.
        case FreshOutcome::NotRemoved:
            break;
    }
    return RunOutcome::FreshNotTakenOff;
}

std::int32_t CapacityMbAfterFreeing(const Session& session, int item, std::uint64_t freed) {
    const std::int32_t mb = CapacityMbForItem(session, item);
    // Other items do not depend on what is free, so removing songs leaves their capacity as it is.
    if (item != FreeSpaceItem()) {
        return mb;
    }
    // Whole megabytes are added and the rest is dropped: 500 MB with 1,572,864 bytes freed gives
    // 501. The sum is made in 64 bits and capped, so that it cannot wrap in the 32-bit result.
    const std::uint64_t more = static_cast<std::uint64_t>(mb) + freed / (1024 * 1024);
    return static_cast<std::int32_t>(std::min<std::uint64_t>(more, INT32_MAX));
}

RunPreview PreviewRun(Session& session, const RunOptions& options, const EarlierSongs& takeOff) {
    RunPreview preview;
    PreviewFiles files(session.folder.Files());
    // The preview's folder gets a descriptor of its own, duplicated from the session's, and is
    // given files in place of the session's, so that the worker's changes stay in there.
    HeldFolder folder(FolderHandle(::fcntl(session.folder.Fd(), F_DUPFD_CLOEXEC, 0)),
                      session.folder.Path(), &files, session.folder.DrawSeed());
    // Must come before the worker runs, so that it meets the folder as a fresh run would, without
    // these songs.
    if (!takeOff.names.empty()) {
        tunvale::TakeOffEarlierSongs(files, ForTransfer(takeOff));
    }
    // The worker writes to its list, settings and progress, so it gets an empty list, a copy of
    // the settings and a new RunProgress; the session's own are not handed to it.
    SongLists lists;
    Settings settings = session.settings;
    RunProgress run;
    run.dryRun = true;
    run.capacityMb.store(options.capacityMb);
    TransferWorkerWith({folder, lists, settings, run, session.codePage}, options.album,
                       options.convert);
    preview.outcome = OutcomeOfRun(run, session.folder.Fd());
    preview.takenOff = takeOff.names;
    for (const PlannedCopy& copy : run.planned) {
        preview.copies.push_back({copy.number, copy.target, copy.source, copy.bytes});
        preview.totalBytes += copy.bytes;
    }
    return preview;
}

}  // namespace tunvale::app
