// The capacity box of the window and of Setup, and the capacities the command line takes.
#pragma once

#include <cstdint>
#include <optional>

namespace tunvale::app {

// The box's items in order; an item's index is what COMBODEF stores.
int CapacityItemCount();

// The item's label as the box shows it ("  30MB" …); empty for an index out of range.
const char* CapacityLabel(int item);

// The capacity of a run for the chosen item in MB; -1 (a typed entry) or any index out of
// range gives the run's default of 240 MB.
std::int32_t CapacityMbForItem(int item);

// The item whose capacity is `mb`, for a capacity given as a number; nothing when no item has it.
std::optional<int> CapacityItemForMb(std::int64_t mb);

}  // namespace tunvale::app
