#include <cstddef>
#include <deque>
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
    Candidates(const SongImage& list, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count && i < list.size(); ++i) {
            if (transfer_steps::IsCandidate(list[i])) {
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

int TransferRandomSongs(RunParts parts, bool convertAll) {
    transfer_steps::RunValues run = transfer_steps::StartRun(parts);
    ZeroImage(parts.lists.list);
    if (ReadSongList(parts.folder.Files(), parts.settings.songListName, parts.lists.list) == -1) {
        parts.run.failure.store(TransferFailure::ListUnreadable);
        return -1;
    }
    transfer_steps::CountList(parts, run);
    transfer_steps::DecideNumbering(parts, run, convertAll);
    const transfer_steps::RunTools tools(parts, convertAll, run);
    if (tools.EncoderMissing()) {
        return 1;  // nothing changed: the list stays as it is
    }
    Candidates candidates(parts.lists.list, parts.lists.count.load());
    Random15 random;
    random.Seed(parts.folder.DrawSeed());

    // The draws are made ahead of the copies, so that the encoders can work on the songs to
    // come. Every song drawn is dealt with (copied, or found missing) or the run ends there, so
    // drawing it early changes nothing: the r-th candidate of the same remaining count is
    // dropped either way.
    std::deque<std::size_t> drawn;
    std::uint32_t undrawn = run.remaining;
    bool drawsEnded = false;
    const auto drawAhead = [&](std::size_t wanted) {
        while (!drawsEnded && drawn.size() < wanted && undrawn != 0) {
            const std::uint32_t r = random.Below(undrawn);
            const long index = candidates.Nth(r);
            if (index < 0) {
                drawsEnded = true;
                break;
            }
            candidates.Drop(r);
            --undrawn;
            drawn.push_back(static_cast<std::size_t>(index));
            transfer_steps::WantEncoded(parts, run, drawn.back());
        }
    };
    const std::size_t ahead = run.conversion != nullptr ? transfer_steps::kEncodeAhead : 1;

    while (run.remaining != 0 &&
           transfer_steps::SettleNextNumber(parts, run) == transfer_steps::NumberState::Ready) {
        drawAhead(ahead);
        if (drawn.empty()) {
            break;
        }
        const std::size_t song = drawn.front();
        drawn.pop_front();
        const SongOutcome outcome =
            transfer_steps::TransferSong(parts, run, song, static_cast<std::uint32_t>(song) + 1);
        if (outcome == SongOutcome::TooLarge || outcome == SongOutcome::Failed ||
            outcome == SongOutcome::Exhausted) {
            break;
        }
    }
    // A batch that cannot be placed leaves its songs Waiting; the run ends as after a failed
    // copy.
    static_cast<void>(transfer_steps::PlaceStagedCopies(parts, run));
    if (run.exhausted) {
        parts.run.failure.store(TransferFailure::NumbersExhausted);
    }
    return WriteSongList(parts.folder.Files(), parts.settings.songListName, parts.lists.list);
}

}  // namespace tunvale
