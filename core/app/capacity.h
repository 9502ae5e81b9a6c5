// The capacity box of the window and of Setup, and the capacities the command line takes.
//
// Items 0 to 6 are the capacities capacityItem has always stored (30 MB to 1920 MB); the larger
// items for today's sticks come after them, so an existing settings file keeps its choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/session.h"

namespace tunvale::app {

// The box's items in order; an item's index is what capacityItem stores.
int CapacityItemCount();

// The item's label as the box shows it ("  30MB" …); empty for an index out of range.
const char* CapacityLabel(const Speech& speech, int item);

// The item that fills the free space of the working folder's drive.
int FreeSpaceItem();

// The capacity of a run for the chosen item in MB. -1 (a typed entry) or an index out of range
// gives the run's default of 240 MB. The free-space item asks the working folder's file system
// and keeps room for saving the song list and the settings afterwards.
std::int32_t CapacityMbForItem(const Session& session, int item);

// The item a command line names: its capacity in MB, or "free"; nothing when no item has it.
std::optional<int> CapacityItemForText(std::string_view text);

// The choices CapacityItemForText takes, for messages: "30 60 … 32768 free".
const char* CapacityChoicesText();

}  // namespace tunvale::app
