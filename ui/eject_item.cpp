#include "eject_item.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>

#include "app/background_job.h"
#include "app/eject.h"
#include "ui_text.h"

namespace tunvale::ui {

namespace {

// Runs the eject off the window's thread: flushing a full stick can take a while, and the
// window must keep painting. The window takes no input meanwhile.
app::EjectResult EjectWaiting(QDialog* window, app::Session& session,
                              const std::string& mountInfo) {
    app::EjectResult result;
    const auto eject = [&result, &session, &mountInfo] {
        result = app::EjectWorkingDrive(session, mountInfo);
    };
    window->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    app::BackgroundJob job;
    if (job.Start(eject)) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (job.WaitFor(std::chrono::milliseconds(0))) {
                loop.quit();
            }
        });
        poll.start(50);
        loop.exec();
        job.Join();
    } else {
        // No thread to be had: the eject still runs, with the window still for that while.
        eject();
    }
    QApplication::restoreOverrideCursor();
    window->setEnabled(true);
    return result;
}

}  // namespace

QAction* EjectItem::NewAction() {
    auto* action = new QAction(services_.speech.Tr("ドライブを取り外す(&E)"), window_);
    action->setObjectName(QString::fromLatin1(kEjectItemName));
    QObject::connect(action, &QAction::triggered, window_, [this] { Run(); });
    return action;
}

void EjectItem::AddToWindowMenu() {
    const QList<QAction*> actions = window_->actions();
    window_->insertAction(actions.isEmpty() ? nullptr : actions.first(), NewAction());
}

void EjectItem::AddToTrayMenu(QSystemTrayIcon* tray) {
    auto* menu = new QMenu(window_);
    menu->addAction(NewAction());
    tray->setContextMenu(menu);
}

void EjectItem::Run(const std::string& mountInfo) {
    if (ejecting_) {
        return;
    }
    ejecting_ = true;
    struct Done {
        bool& ejecting;
        ~Done() { ejecting = false; }
    } done{ejecting_};
    QDialog* window = window_;
    const app::EjectResult result = EjectWaiting(window, session_, mountInfo);
    const QString text = QString::fromStdString(app::EjectMessage(session_.speech, result));
    if (result.outcome != app::EjectOutcome::kEjected) {
        services_.showMessage(window, {text, QString(), BoxIcon::Error, BoxButtons::Ok});
        // Outside the stick's folder the window would work on whatever lies under that name.
        if (result.folderLost) {
            window->done(QDialog::Rejected);
        }
        return;
    }
    services_.showMessage(window, {text, QString(), BoxIcon::None, BoxButtons::Ok});
    window->done(QDialog::Accepted);
}

}  // namespace tunvale::ui
