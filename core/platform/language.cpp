#include "platform/language.h"

namespace tunvale {

void ChooseLanguage() {}

Language CurrentLanguage() {
    return Language::Japanese;
}

const char* Tr(const char* source) {
    return source;
}

const char* TrN(const char* source, unsigned long) {
    return source;
}

}  // namespace tunvale
