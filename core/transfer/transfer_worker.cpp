#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "settings/settings.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"

namespace tunvale {

void RemoveLeftoverCopies() {
    // Only a real folder: a qMp3 link could lead the cleanup to files that are not ours.
    if (!Files().IsPlainFolder(kTransferFolder)) {
        return;
    }
    std::vector<FolderEntry> entries;
    if (!Files().ListFolder(kTransferFolder, entries)) {
        return;
    }
    const std::size_t prefixLength = std::strlen(kPartialCopyPrefix);
    for (const FolderEntry& entry : entries) {
        if (entry.isFolder || entry.name.compare(0, prefixLength, kPartialCopyPrefix) != 0) {
            continue;
        }
        const std::string path = std::string(kTransferFolder) + "/" + entry.name;
        Files().RemoveFile(path.c_str());
    }
}

std::atomic<TransferFailure> LastTransferFailure{TransferFailure::None};

int TransferWorker() {
    return TransferWorkerWith(Settings.ALBUM == 1);
}

int TransferWorkerWith(bool album) {
    CopiedCount.store(0);
    FailedCount.store(0);
    LastTransferFailure.store(TransferFailure::None);
    RemoveLeftoverCopies();
    const int result = album ? TransferRandomAlbums() : TransferRandomSongs();
    // A list that was not saved matters more than numbers that ran out: what the run copied
    // is not recorded.
    if (result == -1 && LastTransferFailure.load() != TransferFailure::ListUnreadable) {
        LastTransferFailure.store(TransferFailure::ListNotSaved);
    }
    // The last write of the run: it publishes the counters, the song list and ADIR.
    RunState.store(Done, std::memory_order_release);
    return result;
}

}  // namespace tunvale
