// The window's texts: each is written as its Japanese source text and shown in the language
// chosen at start-up (the source itself in Japanese). Inside ui/ this Tr() shadows the core's,
// which gives the same text as bytes; counted texts use the core's TrN() with FormatInto.
#pragma once

#include <QString>

#include "platform/language.h"

namespace tunvale::ui {

inline QString Tr(const char* source) {
    return QString::fromUtf8(::tunvale::Tr(source));
}

}  // namespace tunvale::ui
