#include <cstddef>
#include <deque>
#include <optional>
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

// The run's draws. They are made ahead of the copies, so that the encoders can work on the
// songs to come. Every song drawn is dealt with (copied, or found missing) or the run ends
// there, so drawing it early changes nothing: the r-th candidate of the same remaining count is
// dropped either way.
class SongDraws {
  public:
    // Draws from the list's Waiting songs, seeded as the folder says.
    SongDraws(RunParts& parts, transfer_steps::RunValues& run)
        : parts_(parts),
          run_(run),
          candidates_(parts.lists.list, parts.lists.count.load()),
          undrawn_(run.remaining),
          ahead_(run.conversion != nullptr ? transfer_steps::kEncodeAhead : 1) {
        random_.Seed(parts.folder.DrawSeed());
    }

    // The list index of the next song to copy, the songs after it drawn and handed to the
    // encoders as far as they work ahead; nothing when every song has been drawn.
    std::optional<std::size_t> Next() {
        DrawAhead();
        if (drawn_.empty()) {
            return std::nullopt;
        }
        const std::size_t song = drawn_.front();
        drawn_.pop_front();
        return song;
    }

  private:
    void DrawAhead() {
        while (!drawsEnded_ && drawn_.size() < ahead_ && undrawn_ != 0) {
            const std::uint32_t r = random_.Below(undrawn_);
            const long index = candidates_.Nth(r);
            if (index < 0) {
                drawsEnded_ = true;
                break;
            }
            candidates_.Drop(r);
            --undrawn_;
            drawn_.push_back(static_cast<std::size_t>(index));
            transfer_steps::WantEncoded(parts_, run_, drawn_.back());
        }
    }

    RunParts& parts_;
    transfer_steps::RunValues& run_;
    Candidates candidates_;
    Random15 random_;
    std::deque<std::size_t> drawn_;
    std::uint32_t undrawn_;
    bool drawsEnded_ = false;
    const std::size_t ahead_;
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
    SongDraws draws(parts, run);

    while (run.remaining != 0 &&
           transfer_steps::SettleNextNumber(parts, run) == transfer_steps::NumberState::Ready) {
        const std::optional<std::size_t> song = draws.Next();
        if (!song) {
            break;
        }
        const SongOutcome outcome =
            transfer_steps::TransferSong(parts, run, *song, static_cast<std::uint32_t>(*song) + 1);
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
