// The real folder chooser that the song list flows and the drive chooser open (through
// Services, so that tests can answer it instead).
#pragma once

#include <QString>

class QWidget;

namespace tunvale::ui {

// Shows a chooser of file system folders over `owner`, titled `title`, starting at
// `startFolder`; the chosen folder's full path, or an empty text when the user cancelled.
QString ChooseFolder(QWidget* owner, const QString& title, const QString& startFolder);

}  // namespace tunvale::ui
