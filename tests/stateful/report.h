// What the sequences saw, printed when the test ends, and the switches of a run by hand.
#pragma once

#include <cstddef>
#include <string>

namespace tunvale::stateful {

struct Figures {
    long sequences = 0;
    long steps = 0;
    long cuts = 0;
    long secondProcesses = 0;
    long secondSessions = 0;
    std::size_t largestList = 0;
    int highestNumber = 0;
    long wrappedRuns = 0;
    long copies = 0;
    long strays = 0;           // stray bytes appended to the list
    long straysPastFixed = 0;  // of them, to a list of 4000 songs or more
    long leftoverSets = 0;     // plug-ins among leftover saves of several ages
    long encoded = 0;          // copies encoded to MP3
    long undecodable = 0;      // songs a converting run found no decoder for
    long takenOff = 0;         // earlier runs' songs a fresh run took off
    long previews = 0;         // dry runs, each checked to change no byte
    long playlists = 0;        // playlists checked after a run
    long watcherRuns = 0;      // fills as the watcher runs them on a stick plugged in
    long watcherApart = 0;     // of them, run in a process of their own
    long watcherRefused = 0;   // of them, lists naming songs beyond the music folder
};
extern Figures figures;

// Checks marked with a rule's tag that TUNVALE_STATEFUL_SKIP names ("wrap,leftover") are left
// out, so that a long run by hand can look for other faults past one already known.
bool Skipped(const std::string& text);

// Each step logged on standard error (TUNVALE_STATEFUL_VERBOSE).
bool Verbose();

}  // namespace tunvale::stateful
