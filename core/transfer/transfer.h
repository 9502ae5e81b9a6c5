// Random song and random album transfer into the transfer folder qMp3, and the worker body.
#pragma once

#include "platform/file_system.h"
#include "transfer/run_state.h"

namespace tunvale {

// Fills qMp3 with random Waiting songs up to run.capacityMb; -1 when the song list cannot be
// read, else the result of the final WriteSongList (0 saved, -1 not saved). A run that stopped
// because no number was free sets run.failure to NumbersExhausted and still saves.
// Songs the player does not play (playerFormats), or with `convertAll` every song that is not
// MP3, are encoded to MP3 on the way.
int TransferRandomSongs(RunParts parts, bool convertAll);
inline int TransferRandomSongs(RunParts parts) {
    return TransferRandomSongs(parts, false);
}

// Album mode: random albums, resuming the album named by currentAlbum; same results.
int TransferRandomAlbums(RunParts parts, bool convertAll);
inline int TransferRandomAlbums(RunParts parts) {
    return TransferRandomAlbums(parts, false);
}

// The worker thread's body: resets run.copiedCount and run.failedCount, runs the song or album
// transfer (albumMode exactly 1), then publishes run.state = Done. Returns the transfer's result.
int TransferWorker(RunParts parts);

// The same worker body with the mode given by the caller instead of taken from albumMode.
int TransferWorkerWith(RunParts parts, bool album, bool convertAll = false);

// Removes temporary files that an interrupted copy left in qMp3.
void RemoveLeftoverCopies(FileSystem& files);

}  // namespace tunvale
