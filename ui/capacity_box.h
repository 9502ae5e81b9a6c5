// The capacity box as the main window and Setup both fill it: the items of the core's table,
// whose texts are UTF-8 ("  空き" among them).
#pragma once

#include "platform/language.h"

class QComboBox;

namespace tunvale::ui {

// Replaces the box's items with the capacity items, in capacityItem order.
void FillCapacityItems(const Speech& speech, QComboBox& box);

// Selects the item capacityItem names; an item out of range leaves the box without a selection.
void ChooseCapacityItem(QComboBox& box, int item);

}  // namespace tunvale::ui
