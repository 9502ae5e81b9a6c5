#include "eject_item.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <future>

#include "app/eject.h"
#include "message_box.h"
#include "ui_text.h"

namespace tunvale::ui {

namespace {

std::string& MountInfoForTesting() {
    static std::string mountInfo;
    return mountInfo;
}

// Runs the eject off the window's thread: flushing a full stick can take a while, and the
// window must keep painting. The window takes no input meanwhile.
app::EjectResult EjectWaiting(QDialog* window, app::Session& session,
                              const std::string& mountInfo) {
    std::packaged_task<app::EjectResult()> task(
        [&session, mountInfo] { return app::EjectWorkingDrive(session, mountInfo); });
    std::future<app::EjectResult> result = task.get_future();
    std::thread worker(std::move(task));
    window->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            loop.quit();
        }
    });
    poll.start(50);
    loop.exec();
    worker.join();
    QApplication::restoreOverrideCursor();
    window->setEnabled(true);
    return result.get();
}

}  // namespace

QAction* EjectItem::NewAction() {
    auto* action = new QAction(Tr("ドライブを取り外す(&E)"), window_);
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

void SetEjectMountInfoForTesting(const std::string& mountInfo) {
    MountInfoForTesting() = mountInfo;
}

void EjectItem::Run() {
    const std::string& mountInfo = MountInfoForTesting();
    Run(mountInfo.empty() ? std::string(kMountInfo) : mountInfo);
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
    const QString text = QString::fromStdString(app::EjectMessage(result));
    if (result.outcome != app::EjectOutcome::kEjected) {
        ShowMessage(window, {text, QString(), BoxIcon::Error, BoxButtons::Ok});
        // Outside the stick's folder the window would work on whatever lies under that name.
        if (result.folderLost) {
            window->done(QDialog::Rejected);
        }
        return;
    }
    ShowMessage(window, {text, QString(), BoxIcon::None, BoxButtons::Ok});
    window->done(QDialog::Accepted);
}

}  // namespace tunvale::ui
