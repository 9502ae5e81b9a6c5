// The program's message boxes: the one real box every message shows (through Services, so
// that tests can answer them instead).
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tunvale::ui {

enum class BoxIcon { None, Error };
enum class BoxButtons { Ok, OkCancel, YesNoDefaultNo };

struct BoxRequest {
    QString text;
    QString caption;  // empty: the application's name, "tunvale"
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
};

// Shows a modal message box over `parent` and returns the button pressed
// (QMessageBox::Ok, Cancel, Yes or No; closing the box counts as Cancel or No).
QMessageBox::StandardButton ShowMessage(QWidget* parent, const BoxRequest& request);

}  // namespace tunvale::ui
