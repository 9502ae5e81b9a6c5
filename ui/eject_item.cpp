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

QAction* EjectAction(QDialog* window) {
    auto* action = new QAction(Tr("ドライブを取り外す(&E)"), window);
    action->setObjectName(QString::fromLatin1(kEjectItemName));
    QObject::connect(action, &QAction::triggered, window, [window] { RunEject(window); });
    return action;
}

// Runs the eject off the window's thread: flushing a full stick can take a while, and the
// window must keep painting. The window takes no input meanwhile.
app::EjectResult EjectWaiting(QDialog* window, const std::string& mountInfo) {
    std::packaged_task<app::EjectResult()> task(
        [mountInfo] { return app::EjectWorkingDrive(mountInfo); });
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

void AddEjectItem(QDialog* window) {
    const QList<QAction*> actions = window->actions();
    window->insertAction(actions.isEmpty() ? nullptr : actions.first(), EjectAction(window));
}

void AddEjectTrayMenu(QDialog* window, QSystemTrayIcon* tray) {
    auto* menu = new QMenu(window);
    menu->addAction(EjectAction(window));
    tray->setContextMenu(menu);
}

void SetEjectMountInfoForTesting(const std::string& mountInfo) {
    MountInfoForTesting() = mountInfo;
}

void RunEject(QDialog* window) {
    const std::string& mountInfo = MountInfoForTesting();
    RunEject(window, mountInfo.empty() ? std::string(kMountInfo) : mountInfo);
}

void RunEject(QDialog* window, const std::string& mountInfo) {
    // The tray menu still answers while an eject waits; a second one would only get in the way.
    static bool ejecting = false;
    if (ejecting) {
        return;
    }
    ejecting = true;
    struct Done {
        ~Done() { ejecting = false; }
    } done;
    const app::EjectResult result = EjectWaiting(window, mountInfo);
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
