#include "app.h"

#include <QStyleFactory>
#include <clocale>

#include "dialog_units.h"
#include "main_dialog.h"
#include "start_folder.h"

namespace tunvale::ui {

namespace {

// Settings, song paths and file names are bytes in the locale's code page; set it before
// anything reads them.
int& WithLocale(int& argc) {
    std::setlocale(LC_ALL, "");
    return argc;
}

}  // namespace

void PrepareApplication() {
    QApplication::setApplicationName(QStringLiteral("tunvale"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InstallFontSubstitutions();
    // The main window ends the program; a message box closing while the window is not yet
    // shown must not.
    QApplication::setQuitOnLastWindowClosed(false);
}

CQuillonApp::CQuillonApp(int& argc, char** argv) : application_(WithLocale(argc), argv) {
    PrepareApplication();
}

int CQuillonApp::InitInstance() {
    switch (EnterStartFolder(QApplication::arguments())) {
        case StartFolder::kReady:
            break;
        case StartFolder::kCancel:
            return 0;
        case StartFolder::kFailed:
            return 1;
    }
    CQuillonDlg dialog;
    if (!dialog.OnInitDialog() && dialog.QuitRequested()) {
        return 0;
    }
    dialog.exec();
    return 0;
}

}  // namespace tunvale::ui
