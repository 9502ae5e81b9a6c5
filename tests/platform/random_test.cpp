#include "platform/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tunvale {
namespace {

// Up to 32,768 choices a draw is one value modulo the choices, exactly as it always was, so
// the runs of every existing list draw what they drew before.
TEST(RandomBelow, UpToOneDrawsRangeIsOneDrawModuloTheChoices) {
    for (std::uint32_t n : {1u, 2u, 7u, 4000u, 32767u, 32768u}) {
        SCOPED_TRACE(n);
        Random15 below;
        Random15 plain;
        below.Seed(20240611u);
        plain.Seed(20240611u);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(below.Below(n), static_cast<std::uint32_t>(plain.Next()) % n);
        }
    }
}

// Past 32,768 choices every one is drawn, and in proportion: over many draws from fixed seeds
// each of 100 equal bands gets its share within 1 %, no value is left out, and the counts of
// single values spread as chance spreads them (chi-square within five standard deviations).
TEST(RandomBelow, PastOneDrawsRangeEveryChoiceIsDrawnInProportion) {
    for (std::uint32_t n : {32769u, 40000u, 50000u}) {
        SCOPED_TRACE(n);
        std::vector<std::uint32_t> counts(n, 0);
        constexpr int kSeeds = 8;
        constexpr int kDrawsPerSeed = 2500000;
        for (int seed = 0; seed < kSeeds; ++seed) {
            Random15 random;
            random.Seed(static_cast<std::uint32_t>(1700000000 + seed * 86400));
            for (int i = 0; i < kDrawsPerSeed; ++i) {
                const std::uint32_t value = random.Below(n);
                ASSERT_LT(value, n);
                ++counts[value];
            }
        }
        const double draws = static_cast<double>(kSeeds) * kDrawsPerSeed;
        const double perValue = draws / n;
        double chiSquare = 0;
        std::vector<double> bands(100, 0);
        for (std::uint32_t v = 0; v < n; ++v) {
            ASSERT_GT(counts[v], 0u) << "value " << v << " never drawn";
            const double off = counts[v] - perValue;
            chiSquare += off * off / perValue;
            bands[static_cast<std::size_t>(std::uint64_t{v} * 100 / n)] += counts[v];
        }
        for (std::size_t b = 0; b < bands.size(); ++b) {
            const double first = static_cast<double>((b * n + 99) / 100);
            const double end = static_cast<double>(((b + 1) * n + 99) / 100);
            const double expected = (end - first) * perValue;
            EXPECT_NEAR(bands[b] / expected, 1.0, 0.01) << "band " << b;
        }
        const double freedom = n - 1.0;
        EXPECT_LT(chiSquare, freedom + 5 * std::sqrt(2 * freedom));
    }
}

}  // namespace
}  // namespace tunvale
