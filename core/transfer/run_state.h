// The shared state of a transfer run, between the window (or the command line) and the
// transfer worker.
//
// The worker's last write is state = Done with release order; the watcher loads the state
// with acquire order, and only after it has seen Done does it read the counters for the
// closing messages. The progress line is handed over whole (never half-written).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/held_folder.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "store/song_list.h"

namespace tunvale {

enum RunStateValue : std::int32_t { Idle = 0, Running = 1, Done = 2 };

inline constexpr std::size_t kProgressLineBytes = 80;

// The 80-byte progress text of the last copied song, handed from the worker to the watcher.
class SharedProgressLine {
  public:
    void Store(const char* text);                      // worker side
    void Load(char (&out)[kProgressLineBytes]) const;  // watcher side: a whole line
    void Clear();

  private:
    // A sequence lock: odd while the worker writes; the reader retries until it has copied
    // a line between two equal even sequence values.
    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<char> text_[kProgressLineBytes] = {};
};

// Why the last song or album transfer returned -1, or ended with songs still waiting because
// no four-digit number was free in qMp3. Written by the worker before it publishes
// state = Done, so the watcher reads it after seeing Done.
// EncoderMissing: a song of the run must be encoded and the encoder is not there.
enum class TransferFailure : int {
    None,
    ListUnreadable,
    ListNotSaved,
    NumbersExhausted,
    EncoderMissing
};

// One song a dry run would copy: its number, its name in qMp3, where it comes from (the stored
// path) and its size (an encoded song's estimate).
struct PlannedCopy {
    std::uint16_t number = 0;
    std::string target;
    std::string source;
    std::uint64_t bytes = 0;
};

// A run's state and counters, shared between the front end and the transfer worker.
struct RunProgress {
    std::atomic<std::int32_t> state{Idle};
    std::atomic<std::int32_t> capacityMb{0};  // capacity of the run in MB
    // Bytes copied so far in this run; 64-bit, since a run of a large capacity passes 2 GiB.
    std::atomic<std::int64_t> copiedBytes{0};
    std::atomic<std::int32_t> copiedCount{0};  // songs copied in this run
    std::atomic<std::int32_t> failedCount{0};  // songs found missing in this run
    SharedProgressLine progressLine;
    std::atomic<TransferFailure> failure{TransferFailure::None};
    // The songs of this run that could not be decoded for their MP3 (stored paths). Written by
    // the worker before it publishes state = Done, like the counters.
    std::vector<std::string> notDecoded;
    // A dry run, set before it starts: its files keep every change to themselves (PreviewFiles),
    // a song to be encoded is judged by its estimate instead of being encoded, and each copy is
    // noted in `planned`, in order, before the worker publishes Done.
    bool dryRun = false;
    std::vector<PlannedCopy> planned;
    // The playlist (PLAYLIST=1): 1 written, 0 it could not be, -1 not asked for.
    std::atomic<std::int32_t> playlistWritten{-1};
    // Asked from outside (the watcher on SIGTERM): the run copies no further song, places what
    // it copied and saves the list, as a run that reached its capacity does.
    std::atomic<bool> stopAsked{false};
};

// The parts of a session a run works on: the folder it copies into, the lists it draws from
// and marks, the settings it follows (an album run moves currentAlbum on), and its progress.
// The session's pick, scan and lock are none of its business.
struct RunParts {
    HeldFolder& folder;
    SongLists& lists;
    Settings& settings;
    RunProgress& run;
    CodePage page;  // of the song paths and extensions
};

// The capacities in item order.
inline constexpr std::int32_t kCapacities[] = {30, 60, 120, 240, 480, 960, 1920};

// The item whose capacity a box without a choice (a typed entry, an item out of range) gets.
inline constexpr int kNoChoiceCapacityItem = 3;

// Capacity box item 0..6 to megabytes (30 .. 1920); anything else gives the capacity of
// kNoChoiceCapacityItem (240).
std::int32_t CapacityForItem(int item);

// The watcher's percentage: copied bytes / (capacity in MB * 10240), or -1 when the divisor
// is 0.
int RunPercent(std::int64_t copiedBytes, std::int32_t capacityMb);

}  // namespace tunvale
