// The window's texts: each is written as its Japanese source text and shown in the language of
// the program's Speech, made at start-up and handed to the window and its dialogs with their
// Services (the source itself in Japanese). UiSpeech gives them as Qt strings; the core's
// messages take the Speech itself.
#pragma once

#include <QString>
#include <utility>

#include "platform/language.h"

namespace tunvale::ui {

class UiSpeech {
  public:
    explicit UiSpeech(Speech speech) : speech_(std::move(speech)) {}

    QString Tr(const char* source) const { return QString::fromUtf8(speech_.Tr(source)); }

    // The same speech, for the core's messages and for counted texts (Speech::TrN).
    const Speech& Core() const { return speech_; }

  private:
    Speech speech_;
};

}  // namespace tunvale::ui
