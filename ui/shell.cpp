#include "shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace tunvale::ui {

void OpenWithDesktop(const QByteArray& path, const std::string& folder) {
    if (!path.startsWith('/') && !folder.empty()) {
        QByteArray full = QByteArray::fromStdString(folder);
        if (!full.endsWith('/')) {
            full += '/';
        }
        OpenWithDesktop(full + path);
        return;
    }
    // Stored paths are bytes in the system code page; decodeName turns them into the name the
    // file system knows. The desktop's answer is not looked at.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path)));
}

void Beep() {
    QApplication::beep();
}

}  // namespace tunvale::ui
