#include "dialog_template.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>

#include "pictures.h"

namespace tunvale::ui {

TemplateDialog::TemplateDialog(QWidget* parent, const Speech& speech, int width, int height,
                               const QString& title, bool proportional)
    : QDialog(parent), units_(DialogFont(speech, proportional)) {
    setFont(DialogFont(speech, proportional));
    // Title bar, close box and a frame that does not resize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(title);
    setFixedSize(units_.Size(width, height));
}

void TemplateDialog::setVisible(bool visible) {
    if (visible && !initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

void TemplateDialog::PlaceWidget(QWidget* widget, int id, const QRect& dialogUnits) {
    if (id > 0) {
        widget->setObjectName(QString::number(id));
    }
    QRect pixels =
        units_.Rect(dialogUnits.x(), dialogUnits.y(), dialogUnits.width(), dialogUnits.height());
    // Texts beside nothing (labels, check boxes) may need a few pixels more with these
    // fonts than the layout gives; widen them rather than cut their text, within the dialog.
    if (qobject_cast<QLabel*>(widget) != nullptr || qobject_cast<QCheckBox*>(widget) != nullptr) {
        const int wanted = widget->sizeHint().width();
        const int room = width() - pixels.x();
        if (wanted > pixels.width()) {
            pixels.setWidth(qMin(wanted, room));
        }
    }
    widget->setGeometry(pixels);
}

QLabel* TemplateDialog::PlacePicture(int pictureId, int x, int y, int width, int height) {
    auto* label = new QLabel(this);
    Place(label, 0, x, y, width, height);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(Picture(pictureId, label->size()));
    return label;
}

}  // namespace tunvale::ui
