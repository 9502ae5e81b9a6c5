#include <cstddef>
#include <vector>

#include "platform/random.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "transfer/transfer.h"
#include "transfer/transfer_steps.h"

namespace tunvale {

using transfer_steps::SongOutcome;

namespace {

// The candidates among the first `count` records, in list order, so that a draw finds the
// r-th one at once instead of walking a list of up to kSongListLimit records each time.
class Candidates {
  public:
    explicit Candidates(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count && i < ListImage.size(); ++i) {
            if (transfer_steps::IsCandidate(ListImage[i])) {
                indexes_.push_back(i);
            }
        }
    }

    // Index of the r-th candidate, counting from 0; -1 when there are fewer (only a list that
    // breaks the prefix rule gets here).
    long Nth(std::uint32_t r) const {
        return r < indexes_.size() ? static_cast<long>(indexes_[r]) : -1;
    }

    // The r-th candidate is one no longer (copied, or found missing).
    void Drop(std::uint32_t r) { indexes_.erase(indexes_.begin() + r); }

  private:
    std::vector<std::uint32_t> indexes_;
};

}  // namespace

int TransferRandomSongs() {
    transfer_steps::RunValues run = transfer_steps::StartRun();

    ZeroImage(ListImage);
    if (ReadSongList(Settings.PLAY, ListImage) == -1) {
        LastTransferFailure.store(TransferFailure::ListUnreadable);
        return -1;
    }
    transfer_steps::CountList(run);
    Candidates candidates(SongCount.load());

    Random15 random;
    random.Seed(ClockSeed());

    while (run.remaining != 0 &&
           transfer_steps::SettleNextNumber(run) == transfer_steps::NumberState::Ready) {
        const std::uint32_t r = random.Below(run.remaining);
        const long index = candidates.Nth(r);
        if (index < 0) {
            break;
        }
        const auto song = static_cast<std::size_t>(index);
        const SongOutcome outcome =
            transfer_steps::TransferSong(run, song, static_cast<std::uint32_t>(song) + 1);
        if (outcome == SongOutcome::TooLarge || outcome == SongOutcome::Failed ||
            outcome == SongOutcome::Exhausted) {
            break;
        }
        if (!transfer_steps::IsCandidate(ListImage[song])) {
            candidates.Drop(r);
        }
    }

    if (run.exhausted) {
        LastTransferFailure.store(TransferFailure::NumbersExhausted);
    }
    return WriteSongList(Settings.PLAY, ListImage);
}

}  // namespace tunvale
