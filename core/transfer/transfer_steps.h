// The steps that song transfer and album transfer share: counting the list, the numbers and
// capacity of a run, and copying one song into qMp3. Internal to the transfer module.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include <memory>
#include <vector>

#include "platform/file_system.h"
#include "store/song_list.h"
#include "transfer/encoders.h"
#include "transfer/run_state.h"

namespace tunvale::transfer_steps {

// Numbers 1..9999 name the copies. Once the next number would pass this, the run goes on
// from the lowest number that no entry of qMp3 carries, of any extension, and takes the free
// numbers upwards from there, so that a list of any size can be worked through to its end.
inline constexpr std::uint16_t kLastNumber = 9999;

struct Conversion;

// A song copied in this run whose file is written but not yet in place (see PlaceStagedCopies):
// what its bookkeeping was before, to undo it when the file cannot be placed.
struct StagedSong {
    std::size_t index = 0;
    std::uint64_t bytes = 0;
    std::uint16_t formerNumber = 0;
};

// A batch of copies shares its syncs; it is placed once it holds this many bytes or copies,
// and whenever the run ends or lists qMp3. A pulled stick loses at most the batch being
// written, whose temporary files the next start removes.
inline constexpr std::uint64_t kBatchBytes = std::uint64_t{128} << 20;
inline constexpr std::size_t kBatchCopies = 64;

// limit and used are 64-bit: a capacity of 4096 MB or more passes what 32 bits hold.
struct RunValues {
    std::uint64_t limit = 0;      // capacity of the run in bytes
    std::uint64_t used = 0;       // bytes copied so far
    std::uint32_t remaining = 0;  // Waiting songs not dealt with yet
    std::uint16_t next = 0;       // number of the next copy
    // The numbering passed kLastNumber in this run and goes on over the numbers free in qMp3;
    // `taken` holds the numbers that qMp3 had when it was listed (once per run).
    bool wrapped = false;
    bool exhausted = false;  // no four-digit number is free in qMp3
    std::bitset<kLastNumber + 1> taken;
    // The numbers qMp3 held under any extension when the run started (see StartRun and
    // NoteNumbersPresent); empty when nobody asked.
    std::bitset<kLastNumber + 1> present;
    // A copy skips every number in `present`, not only its own name: a run of several formats.
    bool anyExtension = false;
    // The songs this run encodes to MP3, and its encoders; nullptr: every song as it is.
    Conversion* conversion = nullptr;
    // The batch of copies not yet in place, and their songs, in the same order.
    std::vector<StagedCopy> staged;
    std::vector<StagedSong> stagedSongs;
    std::uint64_t stagedBytes = 0;
};

// A run's conversion: which songs, how, and the encoders working ahead.
struct Conversion {
    ConversionRule rule;
    Mp3EncodeOptions options;
    std::unique_ptr<Encoders> encoders;
};

// How many songs the encoders work ahead of the copies.
inline constexpr std::size_t kEncodeAhead = 8;

// Sets up the run's conversion from playerFormats, mp3Quality and withCover and `convertAll` (a
// converting run); false when no song of this run is encoded.
bool PrepareConversion(const RunParts& parts, bool convertAll, Conversion& conversion);

// What a run works with beside its values, for as long as it runs: the encoders when it encodes
// songs. Set up once the list is counted.
class RunTools {
  public:
    RunTools(RunParts& parts, bool convertAll, RunValues& run);

    // A waiting song of the list must be encoded and the codec module is not installed: the
    // run copies nothing, rather than only the songs that need no encoding. Already recorded
    // as the run's failure.
    bool EncoderMissing() const { return encoderMissing_; }

  private:
    Conversion conversion_;
    bool encoderMissing_ = false;
};

// Records that the run could not encode: it ends there, and the list is saved with what it
// copied before.
void NoteEncoderMissing(RunParts& parts);

// Hands song `index` to the encoders ahead of its copy, when the run encodes it.
void WantEncoded(RunParts& parts, RunValues& run, std::size_t index);

// limit from run.capacityMb; used 0; lists.count 0.
RunValues StartRun(RunParts& parts);

// Once the list is read: for a run of several formats (moreExtensions or playerFormats set, a
// converting run, or a list whose songs have more than one extension) a copy skips every number
// qMp3 already holds under any extension.
void DecideNumbering(RunParts& parts, RunValues& run, bool convertAll);

// Counts all slots of lists.list: lists.count := slots in use; remaining := in use minus those
// not Waiting; next := highest transfer number + 1 (past kLastNumber when the list already
// holds a number at or above it, so that the run goes on from the lowest free number).
void CountList(RunParts& parts, RunValues& run);

enum class NumberState {
    Ready,      // run.next is a number the next copy may try
    Exhausted,  // no four-digit number is free in qMp3 (run.exhausted is set)
    Unknown,    // qMp3 could not be listed, so no number past the wrap can be trusted
};

// Lists the numbers qMp3 holds under any extension into run.present, when StartRun did not: an
// album run asks how many numbers are left before the wrap, and a file of another extension may
// take one too (a copy that a pulled stick left unrecorded, say).
void NoteNumbersPresent(RunParts& parts, RunValues& run);

// Makes run.next usable: below kLastNumber nothing changes; past it the numbering wraps
// (lists qMp3 the first time) and run.next moves up to the next number free in qMp3.
NumberState SettleNextNumber(RunParts& parts, RunValues& run);

// Wraps the numbering now, as when it passes kLastNumber: for an album that would not fit
// below it, so that its copies are not split across the wrap.
NumberState WrapNumbers(RunParts& parts, RunValues& run);

// The extension of a stored path: the bytes after its last '.', up to the NUL or the end of
// the field. No '.' at all, or a '.' only at byte 0, gives an empty extension.
void ExtensionOf(const SongRecord& record, char (&extension)[kPathFieldBytes]);

// True when the record is a song that a run may copy (start-up play's wider choice is
// IsPlayable).
inline bool IsCandidate(const SongRecord& record) {
    return IsUsed(record) && record.state == SongState::Waiting;
}

enum class SongOutcome {
    Copied,     // copied and marked Transferred
    Missing,    // the source file is gone; marked Missing
    TooLarge,   // does not fit into what is left of the capacity; still Waiting
    Exhausted,  // no four-digit number is free in qMp3; still Waiting
    Failed,     // the copy failed, no safe target name could be formed, or qMp3 could not be
                // listed at the wrap; still Waiting
};

// Gives the batch of copies their final names. A song whose file could not be placed is
// Waiting again, as if never copied, and the run's counts no longer hold it. False when one
// could not: the run ends there. Every run places its batch before it saves the list, so the
// list never records a song whose file is not whole under its name.
bool PlaceStagedCopies(RunParts& parts, RunValues& run);

// Deals with lists.list[index]: capacity, source, a free target name, the copy, and the
// bookkeeping after it. `position` is the first number of the progress line. The copy joins
// the run's batch; the song counts as copied unless PlaceStagedCopies finds it could not be
// placed.
SongOutcome TransferSong(RunParts& parts, RunValues& run, std::size_t index,
                         std::uint32_t position);

}  // namespace tunvale::transfer_steps
