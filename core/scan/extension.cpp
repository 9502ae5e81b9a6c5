#include "scan/extension.h"

#include "platform/text.h"

namespace tunvale {

void NormalizeExtension(char* text, std::size_t size) {
    const CodePage page = SystemCodePage();
    std::size_t i = 0;
    while (i < size && text[i] != '\0') {
        if (text[i] == ' ' || text[i] == '\t') {
            text[i] = '\0';
            return;
        }
        const std::size_t length = NextCharLength(text + i, size - i, page);
        if (length == 1 && text[i] >= 'A' && text[i] <= 'Z') {
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
        }
        i += length;
    }
}

}  // namespace tunvale
