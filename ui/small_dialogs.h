// The first-run message and the About box: a banner, a version line and OK.
#pragma once

#include "dialog_template.h"
#include "ui_text.h"

namespace tunvale::ui {

class FirstRunMessage : public TemplateDialog {
    Q_OBJECT
  public:
    explicit FirstRunMessage(const UiSpeech& speech, QWidget* parent = nullptr);
};

class AboutBox : public TemplateDialog {
    Q_OBJECT
  public:
    explicit AboutBox(const UiSpeech& speech, QWidget* parent = nullptr);
};

}  // namespace tunvale::ui
