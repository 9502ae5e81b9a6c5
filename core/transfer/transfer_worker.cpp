#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "settings/settings.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"

namespace tunvale {

void RemoveLeftoverCopies(FileSystem& files) {
    // Only a real folder: a qMp3 link could lead the cleanup to files that are not ours.
    if (!files.IsPlainFolder(kTransferFolder)) {
        return;
    }
    std::vector<FolderEntry> entries;
    if (!files.ListFolder(kTransferFolder, entries)) {
        return;
    }
    const auto startsWith = [](const std::string& name, const char* prefix) {
        return name.compare(0, std::strlen(prefix), prefix) == 0;
    };
    for (const FolderEntry& entry : entries) {
        // A stick written by an earlier version may hold its copies' longer temporary names.
        if (entry.isFolder || !(startsWith(entry.name, kPartialCopyPrefix) ||
                                startsWith(entry.name, kOldPartialCopyPrefix))) {
            continue;
        }
        const std::string path = std::string(kTransferFolder) + "/" + entry.name;
        files.RemoveFile(path.c_str());
    }
}

int TransferWorker(RunSession& session) {
    return TransferWorkerWith(session, session.Settings.albumMode == 1);
}

int TransferWorkerWith(RunSession& session, bool album, bool convertAll) {
    session.CopiedCount.store(0);
    session.FailedCount.store(0);
    session.LastTransferFailure.store(TransferFailure::None);
    session.NotDecoded.clear();
    RemoveLeftoverCopies(session.Files());
    const int result = album ? TransferRandomAlbums(session, convertAll)
                             : TransferRandomSongs(session, convertAll);
    // A list that was not saved matters more than numbers that ran out: what the run copied
    // is not recorded.
    if (result == -1 && session.LastTransferFailure.load() != TransferFailure::ListUnreadable) {
        session.LastTransferFailure.store(TransferFailure::ListNotSaved);
    }
    // The last write of the run: it publishes the counters, the song list and currentAlbum.
    session.RunState.store(Done, std::memory_order_release);
    return result;
}

}  // namespace tunvale
