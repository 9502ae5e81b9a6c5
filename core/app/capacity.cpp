#include "app/capacity.h"

#include <array>

#include "transfer/run_state.h"

namespace tunvale::app {

namespace {

constexpr std::array<const char*, 7> kLabels = {"  30MB", "  60MB", " 120MB", " 240MB",
                                                " 480MB", " 960MB", "1920MB"};
static_assert(kLabels.size() == std::size(kCapacities));

}  // namespace

int CapacityItemCount() {
    return static_cast<int>(kLabels.size());
}

const char* CapacityLabel(int item) {
    return item >= 0 && item < CapacityItemCount() ? kLabels[static_cast<std::size_t>(item)] : "";
}

std::int32_t CapacityMbForItem(int item) {
    return CapacityForItem(item);
}

std::optional<int> CapacityItemForMb(std::int64_t mb) {
    for (int item = 0; item < CapacityItemCount(); ++item) {
        if (CapacityForItem(item) == mb) {
            return item;
        }
    }
    return std::nullopt;
}

}  // namespace tunvale::app
