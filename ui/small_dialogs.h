// The first-run message and the About box: a banner, a version line and OK.
#pragma once

#include "dialog_template.h"

namespace tunvale::ui {

class Smessage : public TemplateDialog {
    Q_OBJECT
  public:
    explicit Smessage(QWidget* parent = nullptr);
};

class CAboutDlg : public TemplateDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace tunvale::ui
