// Pseudo-random numbers 0..32767, seeded with the clock in seconds.
//
// Each user (a transfer run, the random pick) keeps its own generator, so the window thread
// and a transfer worker never share one.
#pragma once

#include <cstdint>
#include <optional>

namespace tunvale {

class Random15 {
  public:
    void Seed(std::uint32_t seed) { state_ = seed; }
    // The next value, 0 to 32767 (a linear congruential generator).
    int Next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7fffu);
    }

  private:
    std::uint32_t state_ = 1;
};

// The seed for a generator: the current time in seconds, or the seed a test has fixed.
std::uint32_t ClockSeed();

// Fixes the value ClockSeed returns (nothing puts the clock back).
void SetClockSeedForTesting(std::optional<std::uint32_t> seed);

}  // namespace tunvale
