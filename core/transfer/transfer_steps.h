// The steps that song transfer and album transfer share: counting the list, the numbers and
// capacity of a run, and copying one song into qMp3. Internal to the transfer module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/song_list.h"

namespace tunvale::transfer_steps {

// Numbers 1..9999 name the copies; a run ends once the next one would pass this.
inline constexpr std::uint16_t kLastNumber = 9999;

// limit and used are 64-bit: a capacity of 4096 MB or more passes what 32 bits hold.
struct RunValues {
    std::uint64_t limit = 0;      // capacity of the run in bytes
    std::uint64_t used = 0;       // bytes copied so far
    std::uint32_t remaining = 0;  // Waiting songs not dealt with yet
    std::uint16_t next = 0;       // number of the next copy
};

// limit from CapacityMb; used 0; SongCount 0.
RunValues StartRun();

// Counts all slots of ListImage: SongCount := slots in use; remaining := in use minus those
// not Waiting; next := highest transfer number + 1 (past kLastNumber when the list already
// holds a number at or above it, so that the numbering never starts again from 0000).
void CountList(RunValues& run);

// True when the record is a song that a run may copy (start-up play's wider choice is
// IsPlayable).
inline bool IsCandidate(const SongRecord& record) {
    return IsUsed(record) && record.state == SongState::Waiting;
}

enum class SongOutcome {
    Copied,     // copied and marked Transferred
    Missing,    // the source file is gone; marked Missing
    TooLarge,   // does not fit into what is left of the capacity; still Waiting
    Exhausted,  // every number up to kLastNumber is taken; still Waiting
    Failed,     // the copy failed, or no safe target name could be formed; still Waiting
};

// Deals with ListImage[index]: capacity, source, a free target name, the copy, and the
// bookkeeping after it. `position` is the first number of the progress line.
SongOutcome TransferSong(RunValues& run, std::size_t index, std::uint32_t position);

}  // namespace tunvale::transfer_steps
