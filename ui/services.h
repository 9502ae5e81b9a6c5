// What the window asks of the desktop and of the system, in one object: the main window is
// handed it at construction and passes it on to the dialogs it opens. It carries the language
// and the code page the program chose at start-up, which whoever makes it hands in; the rest
// defaults to the real ones, and the tests hand in fakes that answer and record.
#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "app/background_job.h"
#include "folder_chooser.h"
#include "message_box.h"
#include "platform/drives.h"
#include "platform/language.h"
#include "platform/text.h"
#include "shell.h"
#include "ui_text.h"

class QWidget;

namespace tunvale::ui {

struct Services {
    Services(Speech speech, CodePage page) : speech(std::move(speech)), codePage(page) {}

    // The language of every text the window shows.
    UiSpeech speech;
    // The code page of the paths, names and settings the window shows and takes.
    CodePage codePage;
    // A modal message box over `parent`; the button pressed.
    std::function<QMessageBox::StandardButton(QWidget* parent, const BoxRequest& request)>
        showMessage = ShowMessage;
    // The folder chooser; the chosen folder's full path, or empty when the user cancelled.
    std::function<QString(QWidget* owner, const QString& title, const QString& startFolder)>
        chooseFolder = ChooseFolder;
    // Hands a file or folder to the desktop: the path as stored, a relative one taken from
    // `folder` (the working folder).
    std::function<void(const QByteArray& path, const std::string& folder)> openWithDesktop =
        OpenWithDesktop;
    std::function<void()> beep = Beep;
    // How a scan's walk is started; empty: the scan starts its own thread. Tests start it late,
    // or not at all.
    app::BackgroundJob::ThreadStarter startScanThread;
    // The mount table the drive chooser and the eject read.
    std::string mountInfo = kMountInfo;
};

}  // namespace tunvale::ui
