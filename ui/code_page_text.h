// Texts of the core (bytes in the program's code page) as Qt strings, and back.
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/text.h"

namespace tunvale::ui {

// Decodes bytes of `page`; `size` -1 reads up to the NUL.
QString FromCodePage(CodePage page, const char* bytes, qsizetype size = -1);

// Encodes a text into `page`.
QByteArray ToCodePage(CodePage page, const QString& text);

}  // namespace tunvale::ui
