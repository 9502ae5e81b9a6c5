// Pseudo-random numbers 0..32767, seeded with the clock in seconds.
//
// Each user (a transfer run, the random pick) keeps its own generator, so the window thread
// and a transfer worker never share one.
#pragma once

#include <cstdint>

namespace tunvale {

class Random15 {
  public:
    void Seed(std::uint32_t seed) { state_ = seed; }
    // The next value, 0 to 32767 (a linear congruential generator).
    int Next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7fffu);
    }

    // A value 0 to n - 1 for n >= 1. Up to kSingleDrawRange it is one draw modulo n, as the
    // draws have always been. Above it one draw cannot reach past 32767, so two draws make a
    // 30-bit value first: every value below n is then reachable, and the modulo favours none
    // by more than n / 2^30 (under 0.005 % for a full list).
    std::uint32_t Below(std::uint32_t n) {
        if (n <= kSingleDrawRange) {
            return static_cast<std::uint32_t>(Next()) % n;
        }
        const auto high = static_cast<std::uint32_t>(Next());
        const auto low = static_cast<std::uint32_t>(Next());
        return (high << 15 | low) % n;
    }

    static constexpr std::uint32_t kSingleDrawRange = 32768;

  private:
    std::uint32_t state_ = 1;
};

// The seed for a generator: the current time in seconds. A session whose seed a test has
// fixed hands out that one instead (HeldFolder::DrawSeed).
std::uint32_t ClockSeed();

}  // namespace tunvale
