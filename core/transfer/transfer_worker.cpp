#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "settings/settings.h"
#include "transfer/playlist.h"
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
        // A stick written by an earlier version may hold its copies' longer temporary names; a
        // playlist's save cut off leaves its files beside it (the playlist is written anew).
        if (entry.isFolder || !(startsWith(entry.name, kPartialCopyPrefix) ||
                                startsWith(entry.name, kOldPartialCopyPrefix) ||
                                startsWith(entry.name, kPlaylistSavePrefix))) {
            continue;
        }
        const std::string path = std::string(kTransferFolder) + "/" + entry.name;
        files.RemoveFile(path.c_str());
    }
}

int TransferWorker(RunParts parts) {
    return TransferWorkerWith(parts, parts.settings.albumMode == 1);
}

int TransferWorkerWith(RunParts parts, bool album, bool convertAll) {
    parts.run.copiedCount.store(0);
    parts.run.failedCount.store(0);
    parts.run.failure.store(TransferFailure::None);
    parts.run.notDecoded.clear();
    parts.run.playlistWritten.store(-1);
    RemoveLeftoverCopies(parts.folder.Files());
    const int result =
        album ? TransferRandomAlbums(parts, convertAll) : TransferRandomSongs(parts, convertAll);
    // A list that was not saved matters more than numbers that ran out: what the run copied
    // is not recorded.
    if (result == -1 && parts.run.failure.load() != TransferFailure::ListUnreadable) {
        parts.run.failure.store(TransferFailure::ListNotSaved);
    }
    if (parts.settings.writePlaylist == 1 && !parts.run.dryRun &&
        parts.run.failure.load() != TransferFailure::ListUnreadable &&
        parts.folder.Files().IsPlainFolder(kTransferFolder)) {
        parts.run.playlistWritten.store(WritePlaylist(parts.folder) ? 1 : 0);
    }
    // The last write of the run: it publishes the counters, the song list and currentAlbum.
    parts.run.state.store(Done, std::memory_order_release);
    return result;
}

}  // namespace tunvale
