/*
 * Turns a BoxRequest into a modal QMessageBox and reduces however it was closed to one standard
 * button. The switch sets the buttons, the default and the escape button together with a fallback
 * answer. exec() then blocks until the box closes, and the fallback stands in when no standard
 * button can be read back.
 */
#include "message_box.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace tunvale::ui {

namespace {

// A box without a caption of its own shows the program's name.
constexpr const char* kApplicationName = "tunvale";

}  // namespace

QMessageBox::StandardButton ShowMessage(QWidget* parent, const BoxRequest& request) {
    QMessageBox box(parent);
    box.setWindowTitle(request.caption.isEmpty() ? QString::fromLatin1(kApplicationName)
                                                 : request.caption);
    // The texts are fixed messages, never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(request.text);
    box.setIcon(request.icon == BoxIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon);

    // Each case sets this to the same button as its escape button, so a box that ends without a
    // click gives the cautious answer: Cancel for OkCancel, No for YesNoDefaultNo.
    QMessageBox::StandardButton closeAnswer = QMessageBox::Ok;
    switch (request.buttons) {
        case BoxButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            closeAnswer = QMessageBox::Ok;
            break;
        case BoxButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            closeAnswer = QMessageBox::Cancel;
            break;
        case BoxButtons::YesNoDefaultNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            closeAnswer = QMessageBox::No;
            break;
    }

    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == nullptr) {
        return closeAnswer;
    }
    const QMessageBox::StandardButton answer = box.standardButton(clicked);
    // NoButton marks a button outside the standard set; it is replaced here so that callers never
    // have to handle it.
    return answer == QMessageBox::NoButton ? closeAnswer : answer;
}

}  // namespace tunvale::ui
