/*
 * Keeps the low 32 bits of the clock, so calls within one second agree.
 */
#include "platform/random.h"

#include <ctime>

namespace tunvale {

std::uint32_t ClockSeed() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

}  // namespace tunvale
