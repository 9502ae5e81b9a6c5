// The window's texts: each is written as its Japanese source text and shown in the language
// chosen at start-up (the source itself in Japanese). Inside ui/ these shadow the core's
// Tr()/TrN(), which give the same text as bytes.
#pragma once

#include <QString>

#include "platform/language.h"

namespace tunvale::ui {

inline QString Tr(const char* source) {
    return QString::fromUtf8(::tunvale::Tr(source));
}

// A format that counts something; the caller fills in `count`.
inline const char* TrN(const char* source, unsigned long count) {
    return ::tunvale::TrN(source, count);
}

}  // namespace tunvale::ui
