// Every message box of the program goes through here, so that tests can answer them.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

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

// Tests: a handler that answers every box instead of showing it (nullptr shows real boxes).
using MessageHandler = std::function<QMessageBox::StandardButton(const BoxRequest&)>;
void SetMessageHandlerForTesting(MessageHandler handler);

}  // namespace tunvale::ui
