// The application: sets up Qt the way the window expects it and runs the main window.
#pragma once

#include <QApplication>

#include "platform/language.h"
#include "platform/text.h"

class QStyle;

namespace tunvale::ui {

class Application {
  public:
    // Speaks `speech`, the program's language chosen at start-up; the code page is the locale's,
    // taken once Qt has set the locale up.
    Application(int& argc, char** argv, Speech speech);

    // Runs the main window modally; returns the process's exit code once it has closed (or
    // at once when its start-up ended the program).
    int InitInstance();

  private:
    QApplication application_;
    const Speech speech_;
    const CodePage page_;
};

// What every window of the program relies on: the Fusion style (so the bar colours show)
// without icons on dialog buttons, Qt's own texts in the language of `speech` (its Japanese
// translation, or none for English), the Japanese font substitutions and the application's
// name. Also used by the tests.
void PrepareApplication(const Speech& speech);

// The program's style over `base` (taken over; Fusion when none): dialog buttons without
// icons, whatever `base` says.
QStyle* CreateProgramStyle(QStyle* base = nullptr);

}  // namespace tunvale::ui
