// Texts of the core (bytes in the system code page) as Qt strings, and back.
#pragma once

#include <QByteArray>
#include <QString>

namespace tunvale::ui {

// Decodes bytes of the system code page; `size` -1 reads up to the NUL.
QString FromCodePage(const char* bytes, qsizetype size = -1);

// Encodes a text into the system code page.
QByteArray ToCodePage(const QString& text);

}  // namespace tunvale::ui
