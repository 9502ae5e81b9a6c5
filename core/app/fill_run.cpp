#include "app/fill_run.h"

#include "app/capacity.h"
#include "app/song_list.h"
#include "app/working_folder.h"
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
    return LoadSongList(session_) == ListOutcome::Done;
}

void FillRun::Start(const FillChoice& choice) {
    RunOptions options;
    options.capacityMb =
        CapacityMbForItem(session_, choice.capacityItem.value_or(session_.settings.capacityItem));
    options.album = choice.album.value_or(StoredAlbumMode(session_.settings));
    options.convert = choice.convert;
    run_.Start(options);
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
    report.outcome = run_.Finish();
    report.summary = SummarizeRun(session_.run);
    return report;
}

}  // namespace tunvale::app
