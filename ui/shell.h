// The desktop services the program hands files and folders to.
#pragma once

#include <QString>
#include <functional>

namespace tunvale::ui {

// Opens a file with the desktop's default application, or a folder in its file manager.
// The path is given as stored (bytes in the system code page). The result is not looked at.
void OpenWithDesktop(const QByteArray& path);

// The default beep.
void Beep();

// Tests: receives every path OpenWithDesktop would open, and every beep (as an empty path).
using ShellHandler = std::function<void(const QByteArray& pathOrEmptyForBeep)>;
void SetShellHandlerForTesting(ShellHandler handler);

}  // namespace tunvale::ui
