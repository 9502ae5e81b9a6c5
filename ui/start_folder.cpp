#include "start_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/drive_choice.h"
#include "app/settings_view.h"
#include "app/working_folder.h"
#include "drive_chooser.h"

namespace tunvale::ui {

namespace {

// The folder by its absolute name: the session keeps it for messages, for the desktop and
// to come back to the folder after an eject, when the process's current folder is elsewhere.
std::string Absolute(const std::string& folder) {
    if (!folder.empty() && folder.front() == '/') {
        return folder;
    }
    std::string current(4096, '\0');
    if (getcwd(current.data(), current.size()) == nullptr) {
        return folder;
    }
    current.resize(std::strlen(current.c_str()));
    if (folder.empty() || folder == ".") {
        return current;
    }
    if (current.back() != '/') {
        current += '/';
    }
    return current + folder;
}

bool Enter(const Services& services, const std::string& folder,
           std::unique_ptr<app::Session>& session, QWidget* parent) {
    const char* cause = app::FolderOutcomeText(
        services.speech.Core(), app::OpenWorkingFolder(Absolute(folder).c_str(), session,
                                                       services.speech.Core(), services.codePage));
    if (cause == nullptr) {
        return true;
    }
    // Started from a terminal the message also goes there; from the desktop the box says it.
    std::fprintf(stderr, "tunvale: %s: %s\n", folder.c_str(), cause);
    services.showMessage(parent, {QString::fromLocal8Bit(folder.c_str()) + QStringLiteral("\n") +
                                      QString::fromUtf8(cause),
                                  QString(), BoxIcon::Error, BoxButtons::Ok});
    return false;
}

}  // namespace

StartFolder EnterStartFolder(const Services& services, const QStringList& arguments,
                             std::unique_ptr<app::Session>& session, QWidget* parent) {
    const std::string& mountInfo = services.mountInfo;
    if (arguments.size() > 1) {
        return Enter(services, arguments.at(1).toLocal8Bit().toStdString(), session, parent)
                   ? StartFolder::kReady
                   : StartFolder::kFailed;
    }
    // Started in a stick's folder (a terminal, or the stick's own launcher): work there.
    if (access(app::SettingsFileName(), F_OK) == 0) {
        return Enter(services, ".", session, parent) ? StartFolder::kReady : StartFolder::kFailed;
    }
    // A remembered stick opens straight away when it is plugged in again; with it out, the
    // chooser offers the others. A remembered plain folder is always there, so opening it
    // straight away would never let the user pick a stick again: the folder chooser starts
    // in it instead.
    const std::optional<app::DriveChoice> last = app::LoadLastChoice();
    const bool available = last && app::IsAvailable(*last, mountInfo);
    if (available && last->kind == app::DriveChoice::Kind::kDrive &&
        app::OpenWorkingFolder(Absolute(last->path).c_str(), session, services.speech.Core(),
                               services.codePage) == app::FolderOutcome::Opened) {
        return StartFolder::kReady;
    }
    const QString startFolder = available && last->kind == app::DriveChoice::Kind::kFolder
                                    ? QString::fromLocal8Bit(last->path.c_str())
                                    : QString();
    DriveChooser chooser(services, ListRemovableDrives(mountInfo), parent, startFolder);
    if (chooser.exec() != QDialog::Accepted) {
        return StartFolder::kCancel;
    }
    if (!Enter(services, chooser.Choice().path, session, parent)) {
        return StartFolder::kFailed;
    }
    app::SaveLastChoice(chooser.Choice());
    return StartFolder::kReady;
}

}  // namespace tunvale::ui
