// The desktop services the program hands files and folders to.
#pragma once

#include <QByteArray>
#include <string>

namespace tunvale::ui {

// Opens a file with the desktop's default application, or a folder in its file manager.
// The path is given as stored (bytes in the system code page); a relative one is taken from
// `folder` (the working folder), as the program's own current folder is not that folder.
// The result is not looked at.
void OpenWithDesktop(const QByteArray& path, const std::string& folder = std::string());

// The default beep.
void Beep();

}  // namespace tunvale::ui
