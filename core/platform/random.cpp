#include "platform/random.h"

#include <atomic>
#include <ctime>

namespace tunvale {

namespace {

// Bit 32 set: a test has fixed the seed held in the low 32 bits.
constexpr std::uint64_t kFixed = std::uint64_t{1} << 32;
std::atomic<std::uint64_t> g_fixedSeed{0};

}  // namespace

std::uint32_t ClockSeed() {
    const std::uint64_t fixed = g_fixedSeed.load(std::memory_order_acquire);
    if ((fixed & kFixed) != 0) {
        return static_cast<std::uint32_t>(fixed);
    }
    return static_cast<std::uint32_t>(std::time(nullptr));
}

void SetClockSeedForTesting(std::optional<std::uint32_t> seed) {
    g_fixedSeed.store(seed ? (kFixed | *seed) : 0, std::memory_order_release);
}

}  // namespace tunvale
