// Where the window works, decided before it starts: the folder named on the command line, the
// folder the program was started in when it holds a settings file, the last chosen drive when
// it is mounted again, or the user's choice in the drive chooser.
#pragma once

#include <QStringList>
#include <string>

#include "platform/drives.h"

class QWidget;

namespace tunvale::ui {

enum class StartFolder {
    kReady,   // the working folder is set; the window starts
    kCancel,  // the user closed the chooser: end without writing anything
    kFailed,  // the named folder is missing or not a folder: end with status 1
};

// `arguments` are the program's arguments after Qt took its own (the first is the program).
StartFolder EnterStartFolder(const QStringList& arguments, QWidget* parent = nullptr,
                             const std::string& mountInfo = kMountInfo);

}  // namespace tunvale::ui
