// The checks made after a step: the stick against the reference model (World::Check), and what
// a fill did to the song list against the rules a run follows.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "files.h"
#include "model.h"

namespace tunvale::stateful {

// What a fill was asked and what it met, as its check needs them.
struct FillFacts {
    bool album = false;
    std::optional<std::uint64_t> limit;  // nothing for the free space
    std::optional<int> status;           // nothing when the stick was pulled
    std::string adirBefore;
    bool convert = false;       // --convert: every song that is not MP3 is encoded
    std::string playerFormats;  // PLAYERFMT: the player plays these, every other is encoded
    int quality = kQualities[0];
};

// Checks what a fill did to the list (`before` -> `after`) against the rules and takes it into
// the reference: exactly the copied songs became Transferred, under fresh numbers in the run's
// order, each copy in qMp3 whole, the capacity kept, Missing only for deleted sources, albums
// whole and in order, ADIR on an album of the run, and a run that stopped had a reason to.
void CheckFill(World& world, const std::string& shown, const SongVector& before,
               const SongVector& after, const std::set<int>& takenBefore,
               const std::string& adirAfter, const FillFacts& facts);

}  // namespace tunvale::stateful
