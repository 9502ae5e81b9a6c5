// The folder chooser that the song list flows open, behind a seam that tests can answer.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace tunvale::ui {

// Shows a chooser of file system folders over `owner`, titled `title`, starting at
// `startFolder`; the chosen folder's full path, or an empty text when the user cancelled.
QString ChooseFolder(QWidget* owner, const QString& title, const QString& startFolder);

// Tests: a handler that answers every chooser instead of showing it (nullptr shows it).
using FolderChooser =
    std::function<QString(QWidget* owner, const QString& title, const QString& startFolder)>;
void SetFolderChooserForTesting(FolderChooser chooser);

}  // namespace tunvale::ui
