#include "code_page_text.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <cstring>

namespace tunvale::ui {

namespace {

// Qt converts Shift_JIS only where it is built with ICU; without it the bytes are taken as
// UTF-8, which keeps ASCII names right.
constexpr const char* kCp932Name = "Shift_JIS";

}  // namespace

QString FromCodePage(CodePage page, const char* bytes, qsizetype size) {
    if (bytes == nullptr) {
        return QString();
    }
    const qsizetype length = size < 0 ? static_cast<qsizetype>(std::strlen(bytes)) : size;
    const QByteArrayView view(bytes, length);
    if (page == CodePage::Cp932) {
        QStringDecoder decoder(kCp932Name);
        if (decoder.isValid()) {
            return decoder.decode(view);
        }
    }
    return QString::fromUtf8(view);
}

QByteArray ToCodePage(CodePage page, const QString& text) {
    if (page == CodePage::Cp932) {
        QStringEncoder encoder(kCp932Name);
        if (encoder.isValid()) {
            return encoder.encode(text);
        }
    }
    return text.toUtf8();
}

}  // namespace tunvale::ui
