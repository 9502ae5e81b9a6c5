// Play lengths of songs of any format the song list holds, for the random play and the
// command line's `length`.
#pragma once

#include <cstdint>
#include <optional>

#include "app/session.h"

namespace tunvale::app {

// Play length in milliseconds of a regular file, a relative path taken from the working
// folder; nothing when it cannot be opened or is not a regular file, 0 when it opens but
// cannot be measured.
std::optional<int> SongLengthMs(const Session& session, const char* path);

// A length in milliseconds as whole seconds plus 3, the margin the random play waits; 0 stays 0.
std::uint32_t PlaySecondsForMs(int ms);

// The seconds the random play gives a song (a path as the process opens it): its length in
// whole seconds plus 3, or 0 when it cannot be opened or measured.
std::uint32_t SongPlaySeconds(const char* path);

}  // namespace tunvale::app
