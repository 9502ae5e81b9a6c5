// Where the window works, decided before it starts: the folder named on the command line, the
// folder the program was started in when it holds a settings file, the last chosen drive when
// it is mounted again, or the user's choice in the drive chooser.
#pragma once

#include <QStringList>
#include <memory>
#include <string>

#include "app/session.h"
#include "services.h"

class QWidget;

namespace tunvale::ui {

enum class StartFolder {
    kReady,   // the working folder is open in the session; the window starts
    kCancel,  // the user closed the chooser: end without writing anything
    kFailed,  // the named folder is missing or not a folder: end with status 1
};

// Opens the working folder as `session` (when kReady), by its absolute name. `arguments` are
// the program's arguments after Qt took its own (the first is the program). The process's
// current folder is read (a folder given relative to it, or a start in the stick's folder)
// but not changed. The drives are those of `services`' mount table.
StartFolder EnterStartFolder(const Services& services, const QStringList& arguments,
                             std::unique_ptr<app::Session>& session, QWidget* parent = nullptr);

}  // namespace tunvale::ui
