#include "platform/random.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "transfer/transfer.h"
#include "transfer/transfer_steps.h"

namespace tunvale {

using transfer_steps::SongOutcome;

namespace {

// Index of the r-th candidate among the first `count` records, counting from 0; -1 when there
// are fewer (only a list that breaks the prefix rule gets here).
long NthCandidate(std::uint32_t r, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && i < kSongListRecords; ++i) {
        if (transfer_steps::IsCandidate(ListImage[i])) {
            if (r == 0) {
                return static_cast<long>(i);
            }
            --r;
        }
    }
    return -1;
}

}  // namespace

int TransferRandomSongs() {
    transfer_steps::RunValues run = transfer_steps::StartRun();

    ZeroImage(ListImage);
    if (ReadSongList(Settings.PLAY, ListImage) == -1) {
        LastTransferFailure.store(TransferFailure::ListUnreadable);
        return -1;
    }
    transfer_steps::CountList(run);

    Random15 random;
    random.Seed(ClockSeed());

    for (;;) {
        if (run.remaining == 0 || run.next > transfer_steps::kLastNumber) {
            break;
        }
        const std::uint32_t r = static_cast<std::uint32_t>(random.Next()) % run.remaining;
        const long index = NthCandidate(r, SongCount.load());
        if (index < 0) {
            break;
        }
        const SongOutcome outcome = transfer_steps::TransferSong(
            run, static_cast<std::size_t>(index), static_cast<std::uint32_t>(index) + 1);
        if (outcome == SongOutcome::TooLarge || outcome == SongOutcome::Failed) {
            break;
        }
    }

    return WriteSongList(Settings.PLAY, ListImage, kSongListBytes);
}

}  // namespace tunvale
