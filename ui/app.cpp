#include "app.h"

#include <QLibraryInfo>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <QtGlobal>
#include <clocale>
#include <memory>
#include <utility>

#include "app/working_folder.h"
#include "dialog_units.h"
#include "main_window.h"
#include "platform/language.h"
#include "start_folder.h"

namespace tunvale::ui {

namespace {

// Settings, song paths and file names are bytes in the locale's code page; set it before
// anything reads them.
int& WithLocale(int& argc) {
    std::setlocale(LC_ALL, "");
    return argc;
}

// Dialog buttons without icons: the program's message boxes show text alone, whatever the
// desktop's theme (GNOME's, KDE's) would add.
class ProgramStyle : public QProxyStyle {
  public:
    explicit ProgramStyle(QStyle* base) : QProxyStyle(base) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Qt's own texts (standard buttons, the folder chooser) in the language the program speaks:
// Japanese from Qt's translation wherever the program speaks Japanese, whatever the locale
// says to Qt; otherwise Qt's own English.
void InstallQtTranslation(Language language) {
    QCoreApplication* application = QCoreApplication::instance();
    const QString name = QStringLiteral("qtbase_ja");
    QTranslator* installed = application->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly);
    if (language != Language::Japanese) {
        if (installed != nullptr) {
            QCoreApplication::removeTranslator(installed);
            delete installed;
        }
        return;
    }
    if (installed != nullptr) {
        return;  // already set up
    }
    auto* translator = new QTranslator(application);
    translator->setObjectName(name);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(name, folder)) {
        qWarning("tunvale: %s.qm not found in %s; Qt's own texts stay English", qPrintable(name),
                 qPrintable(folder));
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
}

}  // namespace

QStyle* CreateProgramStyle(QStyle* base) {
    return new ProgramStyle(base != nullptr ? base
                                            : QStyleFactory::create(QStringLiteral("Fusion")));
}

void PrepareApplication(const Speech& speech) {
    QApplication::setApplicationName(QStringLiteral("tunvale"));
    QApplication::setStyle(CreateProgramStyle());
    InstallQtTranslation(speech.language());
    InstallFontSubstitutions(speech);
    // The main window ends the program; a message box closing while the window is not yet
    // shown must not.
    QApplication::setQuitOnLastWindowClosed(false);
}

Application::Application(int& argc, char** argv, Speech speech)
    : application_(WithLocale(argc), argv), speech_(std::move(speech)), page_(CodePageOfLocale()) {
    PrepareApplication(speech_);
}

int Application::InitInstance() {
    std::unique_ptr<app::Session> session;
    // The real message boxes, folder chooser, desktop, scan threads and mount table.
    const Services services(speech_, page_);
    switch (EnterStartFolder(services, QApplication::arguments(), session)) {
        case StartFolder::kReady:
            break;
        case StartFolder::kCancel:
            return 0;
        case StartFolder::kFailed:
            return 1;
    }
    // The session holds the folder open; the process itself need not stay in it, and would
    // keep a stick busy if it had been started in the stick's folder.
    app::LeaveCurrentFolder();
    MainWindow dialog(services, std::move(session));
    if (!dialog.OnInitDialog() && dialog.QuitRequested()) {
        return 0;
    }
    dialog.exec();
    return 0;
}

}  // namespace tunvale::ui
