#include "transfer/run_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace tunvale {
namespace {

TEST(CapacityForItem, MapsItemsAndFallsBackTo240) {
    const struct {
        int item;
        std::int32_t megabytes;
    } cases[] = {{0, 30},  {1, 60},   {2, 120},  {3, 240}, {4, 480},
                 {5, 960}, {6, 1920}, {-1, 240}, {7, 240}, {1000, 240}};
    for (const auto& c : cases) {
        EXPECT_EQ(CapacityForItem(c.item), c.megabytes) << "item " << c.item;
    }
}

TEST(RunPercent, DividesBy10240BytesPerMegabyte) {
    const struct {
        std::int32_t copied;
        std::int32_t capacity;
        int percent;
    } cases[] = {
        {307199, 30, 0},
        {3072000, 30, 10},
        {31457280, 30, 102},      // a full capacity overshoots 100
        {2013265920, 1920, 102},  // the largest run stays in range
        {0, 0, -1},               // no divisor
        {5, 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunPercent(c.copied, c.capacity), c.percent)
            << c.copied << " bytes of " << c.capacity << " MB";
    }
}

std::string Loaded(const SharedProgressLine& progress) {
    char line[kProgressLineBytes];
    std::memset(line, 'x', sizeof line);
    progress.Load(line);
    return std::string(line, sizeof line);
}

TEST(SharedProgressLine, KeepsAWholeZeroFilledLineOf79BytesAtMost) {
    SharedProgressLine progress;  // a new run's line
    EXPECT_EQ(Loaded(progress), std::string(kProgressLineBytes, '\0'));

    progress.Store(std::string(100, 'a').c_str());
    EXPECT_EQ(Loaded(progress), std::string(79, 'a') + '\0');

    // A shorter line leaves no tail of the longer one: all 80 bytes are compared by the watcher.
    progress.Store("short");
    EXPECT_EQ(Loaded(progress), "short" + std::string(75, '\0'));

    progress.Clear();
    EXPECT_EQ(Loaded(progress), std::string(kProgressLineBytes, '\0'));
}

// The watcher never sees a mixture of two lines, however the writes and reads interleave.
TEST(SharedProgressLine, AReaderNeverSeesAHalfWrittenLine) {
    SharedProgressLine progress;
    const std::string first(79, 'a');
    const std::string second = std::string(30, 'b');
    const std::string firstBytes = first + '\0';
    const std::string secondBytes = second + std::string(50, '\0');
    progress.Store(first.c_str());

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Uneven pauses let reads start between writes and be overtaken by the next one.
        std::atomic<int> spin{0};
        for (int i = 0; i < 20000; ++i) {
            progress.Store((i % 2 == 0 ? second : first).c_str());
            for (int k = 0; k < (i * 7) % 97; ++k) {
                spin.fetch_add(1, std::memory_order_relaxed);
            }
        }
        stop.store(true);
    });
    int torn = 0;
    int reads = 0;
    while (!stop.load() || reads == 0) {
        const std::string line = Loaded(progress);
        if (line != firstBytes && line != secondBytes) {
            ++torn;
        }
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace tunvale
