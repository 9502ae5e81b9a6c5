/*
 * Puts the capacity labels into a combo box and selects one by index.
 */
#include "capacity_box.h"

#include <QComboBox>
#include <QString>

#include "app/capacity.h"

namespace tunvale::ui {

void FillCapacityItems(const Speech& speech, QComboBox& box) {
    box.clear();
    for (int item = 0; item < app::CapacityItemCount(); ++item) {
        box.addItem(QString::fromUtf8(app::CapacityLabel(speech, item)));
    }
}

void ChooseCapacityItem(QComboBox& box, int item) {
    // An out-of-range item, say 5 of 5, leaves nothing selected.
    box.setCurrentIndex(item >= 0 && item < box.count() ? item : -1);
}

}  // namespace tunvale::ui
