#include "transfer/run_state.h"

#include <thread>

namespace tunvale {

// There is one writer (the worker). It makes the sequence odd, stores the bytes with release
// order, and makes the sequence even again with release order. A reader that picks up any byte
// of a line being written therefore also sees the odd (or a later) sequence value afterwards
// and tries again; a reader that saw the same even value before and after has a whole line.
void SharedProgressLine::Store(const char* text) {
    const std::uint32_t start = sequence_.load(std::memory_order_relaxed);
    sequence_.store(start + 1, std::memory_order_relaxed);
    bool ended = text == nullptr;
    for (std::size_t i = 0; i < kProgressLineBytes; ++i) {
        char byte = 0;
        if (!ended && i + 1 < kProgressLineBytes) {
            byte = text[i];
            ended = byte == 0;
        }
        text_[i].store(byte, std::memory_order_release);
    }
    sequence_.store(start + 2, std::memory_order_release);
}

void SharedProgressLine::Load(char (&out)[kProgressLineBytes]) const {
    for (;;) {
        const std::uint32_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1u) == 0) {
            for (std::size_t i = 0; i < kProgressLineBytes; ++i) {
                out[i] = text_[i].load(std::memory_order_acquire);
            }
            if (sequence_.load(std::memory_order_relaxed) == before) {
                return;
            }
        }
        // The worker is between the two sequence stores of one line; it finishes it shortly.
        std::this_thread::yield();
    }
}

void SharedProgressLine::Clear() {
    Store("");
}

std::int32_t CapacityForItem(int item) {
    constexpr int kItems = static_cast<int>(sizeof(kCapacities) / sizeof(kCapacities[0]));
    if (item < 0 || item >= kItems) {
        return kCapacities[kNoChoiceCapacityItem];
    }
    return kCapacities[item];
}

int RunPercent(std::int64_t copiedBytes, std::int32_t capacityMb) {
    const std::int64_t divisor = static_cast<std::int64_t>(capacityMb) * 10240;
    if (divisor == 0) {
        return -1;
    }
    return static_cast<int>(copiedBytes / divisor);
}

}  // namespace tunvale
