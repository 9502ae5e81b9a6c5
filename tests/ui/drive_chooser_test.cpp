// The start without a folder: the drive chooser over a mocked udisks2 and over the mounts, the
// remembered choice, tunvale FOLDER; and the eject item of the main window.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <cstdlib>

#include <sys/mount.h>
#include <optional>

#include "app.h"
#include "app/drive_choice.h"
#include "drive_chooser.h"
#include "eject_item.h"
#include "folder_chooser.h"
#include "main_window.h"
#include "settings/settings.h"
#include "start_folder.h"
#include "support/udisks_mock.h"
#include "support/window_fixture.h"
#include "transfer/run_state.h"

using namespace tunvale;
using namespace tunvale::ui;
using namespace tunvale::windowtest;
using tunvale::testing::UdisksMock;

namespace {

// The folder a start opened, by the name the session keeps; empty when none was opened.
QString OpenedFolder(const std::unique_ptr<app::Session>& session) {
    // Paths are held as bytes in the file-name encoding, so decodeName makes them comparable with
    // the QString paths of QDir. A null session, as after a failed or cancelled start, gives an
    // empty string instead of a crash.
    return session ? QFile::decodeName(session->folder.Path().c_str()) : QString();
}

}  // namespace

namespace {

// Widgets carry their numeric control id as object name, so the list is looked up by kDriveListId
// written as text. A chooser without that list gives no rows, and the caller's comparison fails
// rather than the loop dereferencing null.
QStringList Rows(QWidget* chooser) {
    QStringList rows;
    auto* list = chooser->findChild<QListWidget*>(QString::number(kDriveListId));
    for (int i = 0; list != nullptr && i < list->count(); ++i) {
        rows << list->item(i)->text();
    }
    return rows;
}

// A mount table naming `points` (besides "/") as mount points.
QByteArray MountTable(const QStringList& points) {
    // The lines follow the layout of /proc/self/mountinfo: id, parent id, device, root, mount
    // point, options, then after the dash the type, source and options. The root line is present
    // even for an empty `points`, so MountTable({}) is a valid table with nothing removable in it.
    QByteArray table = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    int id = 2;
    for (const QString& point : points) {
        // Ids run on from 2 and each point has the root line, id 1, as parent. The path goes in
        // unescaped and fields are split at spaces, so a point must not contain a space.
        table += QByteArray::number(id++) + " 1 8:17 / " + QFile::encodeName(point) +
                 " rw - vfat /dev/sdb1 rw\n";
    }
    return table;
}

// Every file below `folder`, relative to it.
QStringList FilesBelow(const QString& folder) {
    QStringList files;
    QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // A folder is listed itself and then with its contents: home with one file gives "home"
        // and "home/sentinel". An empty folder that appears therefore shows up too, and hidden
        // entries are included so that a dot file cannot go unnoticed.
        files << info.fileName();
        if (info.isDir()) {
            for (const QString& inner : FilesBelow(info.filePath())) {
                files << info.fileName() + "/" + inner;
            }
        }
    }
    return files;
}

// The user's configuration and home folders moved into a test folder for one test.
class UserFolders {
  public:
    // The old values are read in the initialiser list, before the body overwrites the variables.
    // Declare it after the WindowFixture whose folder it uses: destruction runs in reverse, so the
    // environment is put back before the fixture goes.
    explicit UserFolders(const QString& root)
        : home_(root + "/home"),
          config_(root + "/config"),
          oldHome_(qgetenv("HOME")),
          oldConfig_(qgetenv("XDG_CONFIG_HOME")) {
        // Only the home folder is created. The configuration folder is just named, so its
        // existence later proves that something was saved there.
        QDir().mkpath(home_);
        qputenv("HOME", QFile::encodeName(home_));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_));
    }
    ~UserFolders() {
        qputenv("HOME", oldHome_);
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    }
    const QString& home() const { return home_; }
    const QString& config() const { return config_; }

  private:
    QString home_;
    QString config_;
    QByteArray oldHome_;
    QByteArray oldConfig_;
};

}  // namespace

// Qt Test calls each private slot as a test of its own, initTestCase once before the first. A slot
// ending in _data is not a test: it fills the table whose rows the slot of the same name then runs
// through one by one.
class DriveChooserTest : public QObject {
    Q_OBJECT

  private slots:
    // The expected texts in the tests are Japanese literals, so the language must be set before
    // any window is built.
    void initTestCase() { PrepareApplication(Speech::Japanese()); }

    void listsTheDrivesOfUdisks();
    void fallsBackToTheMounts();
    void rowsForTheUser();
    void namedFolderMustBeAFolder_data();
    void namedFolderMustBeAFolder();
    void namedFolderWritesNothingOutsideIt();
    void chooserAtAStartWithoutSettings();
    void rememberedDriveOpensWhenMountedAgain();
    void anotherFolder();
    void ejectItemInBothMenus();
    void ejectEndsTheWindowOrSaysWhy();
    void ejectThatLostTheFolderEndsTheWindow();
    void runThenEjectFromTheMenu();
};

void DriveChooserTest::listsTheDrivesOfUdisks() {
    WindowFixture f;
    UdisksMock mock;
    QVERIFY2(mock.Ready(), mock.Failure().c_str());
    mock.AddDrive("StickA", "usb", true, true);
    mock.AddDrive("Internal", "", false, false, false);
    // Three cases: a labelled filesystem mounted at a real folder, one without a label at a path
    // that need not exist, and one on an internal drive. 8053063680 bytes are exactly 7.5 times
    // 1024^3, hence "7.5 GB" below.
    mock.AddFilesystem("sdb1", "StickA", "MUSIC", 8053063680ull, {f.dir.Path().toStdString()});
    mock.AddFilesystem("sdb2", "StickA", "", 1048576, {"/media/me/1234-ABCD"});
    mock.AddFilesystem("sda1", "Internal", "home", 500000000000ull, {"/home"});

    // The test writes no file of this name, so the drives can only come from the mocked service.
    const DriveList drives = ListRemovableDrives("no-mount-table");
    QVERIFY(drives.fromUdisks);
    DriveChooser chooser(f.services, drives);
    const QStringList rows = Rows(&chooser);
    // Two filesystems of StickA plus the row for another folder; the one on the internal drive is
    // left out.
    QCOMPARE(rows.size(), 3);
    // Only the start is compared, since the free space is that of the disk the test runs on.
    QVERIFY2(rows[0].startsWith(QStringLiteral("MUSIC  7.5 GB (空き ")), qPrintable(rows[0]));
    // Without a label the last part of the mount path serves as the name, and no free space is
    // shown for this mount point.
    QCOMPARE(rows[1], QStringLiteral("1234-ABCD  1 MB"));
    QCOMPARE(rows[2], QStringLiteral("他のフォルダ..."));
    QCOMPARE(chooser.windowTitle(), QStringLiteral("ドライブの選択"));
}

void DriveChooserTest::fallsBackToTheMounts() {
    WindowFixture f;
    // The points under /media and /run/media are expected as rows, /mnt/disk is not.
    f.dir.Write("mountinfo", MountTable({"/media/me/STICK", "/run/media/me/CARD", "/mnt/disk"}));
    // Two ways to be without udisks2: a bus on which the service is absent, and no reachable bus
    // at all. Both must end at the mount table with the same rows.
    for (bool busRuns : {true, false}) {
        UdisksMock bus(/*withService=*/false);
        QVERIFY2(bus.Ready(), bus.Failure().c_str());
        if (!busRuns) {
            // No socket exists at this path, so connecting to the system bus fails.
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        }
        const DriveList drives = ListRemovableDrives("mountinfo");
        QVERIFY(!drives.fromUdisks);
        DriveChooser chooser(f.services, drives);
        QCOMPARE(Rows(&chooser), QStringList({"STICK", "CARD", QStringLiteral("他のフォルダ...")}));
    }
    // With no drives the row for another folder remains, so the user can still get on, and the
    // note explains why the list is otherwise empty.
    DriveChooser empty(f.services, DriveList{});
    QCOMPARE(Rows(&empty), QStringList({QStringLiteral("他のフォルダ...")}));
    QCOMPARE(empty.findChild<QLabel*>(QString::number(kDriveNoteId))->text(),
             QStringLiteral("取り外せるドライブが見つかりません。"));
}

// What a user sees with a stick and a card plugged in; with TUNVALE_SCREENSHOTS set to a
// folder, the chooser is saved there as drive-chooser.png (for the README, under Xvfb).
void DriveChooserTest::rowsForTheUser() {
    constexpr std::uint64_t kGb = 1024ull * 1024 * 1024;
    const Services services(Speech::Japanese(), CodePage::Utf8);
    DriveList drives;
    // The list is built by hand, so sizes and free space do not depend on the machine. In whole
    // numbers, 15 * kGb / 2 is 7.5 GB and 31 * kGb / 10 is 3.1 GB; multiplying first keeps the
    // fraction that dividing first would drop.
    drives.drives = {{"MUSIC", "/media/me/MUSIC", 15 * kGb / 2, 31 * kGb / 10},
                     {"SDCARD", "/media/me/SDCARD", 2 * kGb, 640ull * 1024 * 1024},
                     {"1234-ABCD", "/media/me/1234-ABCD", std::nullopt, std::nullopt}};
    DriveChooser chooser(services, drives);
    // Below 1 GB the amount is written in whole MB, as for the 640 MB, and a drive of unknown size
    // shows its name alone.
    QCOMPARE(Rows(&chooser),
             QStringList({QStringLiteral("MUSIC  7.5 GB (空き 3.1 GB)"),
                          QStringLiteral("SDCARD  2.0 GB (空き 640 MB)"),
                          QStringLiteral("1234-ABCD"), QStringLiteral("他のフォルダ...")}));
    const QString shots = qEnvironmentVariable("TUNVALE_SCREENSHOTS");
    if (!shots.isEmpty()) {
        chooser.show();
        // The window must be on screen before it is grabbed, and a picture that cannot be saved
        // fails the test.
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        QVERIFY(chooser.grab().save(shots + "/drive-chooser.png"));
    }
}

void DriveChooserTest::namedFolderMustBeAFolder_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // Both names are relative and so are looked up in the fixture's folder. The test body writes
    // file.txt, while "missing" is never created.
    QTest::newRow("missing") << "missing" << QStringLiteral("フォルダが見つかりません。");
    QTest::newRow("file") << "file.txt" << QStringLiteral("フォルダではありません。");
}

void DriveChooserTest::namedFolderMustBeAFolder() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    WindowFixture f;
    f.dir.Write("file.txt", "x");
    std::unique_ptr<app::Session> session;
    QCOMPARE(EnterStartFolder(f.services, {"tunvale", name}, session), StartFolder::kFailed);
    QVERIFY(!session);
    QCOMPARE(f.messages.boxes.size(), std::size_t{1});
    // Only the end of the text is compared, because the box puts other text before the message.
    QVERIFY2(f.messages.boxes[0].text.endsWith(message), qPrintable(f.messages.boxes[0].text));
    QCOMPARE(f.messages.boxes[0].icon, BoxIcon::Error);
    // A start that fails must leave the current folder as it was.
    QCOMPARE(QDir::currentPath(), f.dir.Path());
}

void DriveChooserTest::namedFolderWritesNothingOutsideIt() {
    WindowFixture f;
    UserFolders user(f.dir.Path());
    QDir().mkpath(f.dir.Path() + "/stick");
    // A file already in the home folder makes the comparison catch a removal there as well as an
    // addition.
    f.dir.Write("home/sentinel", "s");
    // Taken after the stick folder and the sentinel exist, so these are in both lists. The
    // configuration folder does not exist yet and would show up as "config" if the start saved a
    // choice.
    const QStringList before = FilesBelow(f.dir.Path());
    // The steps answer the modal dialogs in the order they open. They must be queued before
    // OnInitDialog, which does not return while a dialog is waiting for its answer.
    ModalDriver driver;
    driver.Then([](QWidget* window) { QVERIFY(ClickButton(window, "1")); });  // first-run OK
    driver.Then([](QWidget* window) { QVERIFY(ClickButton(window, "2")); });  // Setup: cancel

    std::unique_ptr<app::Session> session;
    QCOMPARE(EnterStartFolder(f.services, {"tunvale", f.dir.Path() + "/stick"}, session),
             StartFolder::kReady);
    // Checked before the window is built, since the session is moved into it and the pointer is
    // null afterwards.
    QCOMPARE(OpenedFolder(session), f.dir.Path() + "/stick");
    MainWindow window(f.services, std::move(session));
    // Cancelling Setup makes the window refuse to open, yet the settings file has by then been
    // written to the named folder.
    QVERIFY(!window.OnInitDialog());
    QVERIFY(driver.AllUsed());
    QVERIFY(driver.seen[0].endsWith(QStringLiteral("FirstRunMessage")));
    QVERIFY(QFileInfo::exists(f.dir.Path() + "/stick/korvex.ini"));
    QDir::setCurrent(f.dir.Path());
    QStringList after = FilesBelow(f.dir.Path());
    // The settings file is the single permitted addition; any other new or lost entry below the
    // test folder makes the lists differ.
    after.removeAll(QStringLiteral("stick/korvex.ini"));
    QCOMPARE(after, before);
}

void DriveChooserTest::chooserAtAStartWithoutSettings() {
    WindowFixture f;
    UserFolders user(f.dir.Path());
    QDir().mkpath(f.dir.Path() + "/stick");
    const QString stick = f.dir.Path() + "/stick";
    f.dir.Write("mountinfo", MountTable({stick}));
    // An absolute path, because the current folder changes between the starts below.
    f.services.mountInfo = (f.dir.Path() + "/mountinfo").toStdString();
    UdisksMock mock;
    QVERIFY2(mock.Ready(), mock.Failure().c_str());
    mock.AddDrive("Stick", "usb", true, true);
    mock.AddFilesystem("sdb1", "Stick", "MUSIC", 8053063680ull, {stick.toStdString()});

    // A folder with settings is worked in as it is: no chooser.
    f.dir.Write("work/korvex.ini", "[Section1]\n");
    QDir::setCurrent(f.dir.Path() + "/work");
    {
        std::unique_ptr<app::Session> session;
        // No step is queued: a dialog that opened would be recorded in `seen` and fail the check
        // below.
        ModalDriver driver(2000);
        QCOMPARE(EnterStartFolder(f.services, {"tunvale"}, session), StartFolder::kReady);
        QVERIFY(driver.seen.isEmpty());
        QCOMPARE(OpenedFolder(session), f.dir.Path() + "/work");
    }

    // Without settings: the chooser; closing it ends the program with nothing written.
    QDir::setCurrent(user.home());
    {
        std::unique_ptr<app::Session> session;
        ModalDriver driver;
        // Button "2" closes the chooser without a choice, button "1" takes the selected row.
        driver.Then([](QWidget* chooser) { QVERIFY(ClickButton(chooser, "2")); });
        QCOMPARE(EnterStartFolder(f.services, {"tunvale"}, session), StartFolder::kCancel);
        QVERIFY(driver.AllUsed());
        QVERIFY(!session);
        QCOMPARE(QDir::currentPath(), user.home());
        QVERIFY(FilesBelow(user.home()).isEmpty());
        // UserFolders did not create this folder, so its absence shows that a cancelled chooser
        // remembers nothing.
        QVERIFY(!QFileInfo::exists(user.config()));
    }
    // Choosing the stick works there and remembers it in the user's configuration.
    {
        std::unique_ptr<app::Session> session;
        ModalDriver driver;
        driver.Then([](QWidget* chooser) {
            // The stick and the row for another folder. The stick is first and already selected,
            // so button "1" takes it without a click in the list. The current folder is still the
            // home folder, as the cancelled start left it.
            QCOMPARE(Rows(chooser).size(), 2);
            QVERIFY(ClickButton(chooser, "1"));
        });
        QCOMPARE(EnterStartFolder(f.services, {"tunvale"}, session), StartFolder::kReady);
        QVERIFY(driver.AllUsed());
        QCOMPARE(OpenedFolder(session), stick);
        const std::optional<app::DriveChoice> kept = app::LoadLastChoice();
        QVERIFY(kept);
        QCOMPARE(QString::fromStdString(kept->path), stick);
        QVERIFY(kept->kind == app::DriveChoice::Kind::kDrive);
        // The choice is kept in the user's configuration; opening the stick alone writes nothing
        // on it.
        QVERIFY(FilesBelow(stick).isEmpty());
    }
}

void DriveChooserTest::rememberedDriveOpensWhenMountedAgain() {
    WindowFixture f;
    UserFolders user(f.dir.Path());
    QDir().mkpath(f.dir.Path() + "/stick");
    const QString stick = f.dir.Path() + "/stick";
    // This saves to the moved configuration folder, so `user` must already exist here; otherwise
    // the choice of whoever runs the tests would be overwritten.
    QVERIFY(app::SaveLastChoice({app::DriveChoice::Kind::kDrive, stick.toStdString()}));
    f.dir.Write("mounted", MountTable({stick}));
    f.dir.Write("unmounted", MountTable({}));
    UdisksMock bus(/*withService=*/false);  // the chooser then reads the mount table only

    // The home folder holds no settings, so the start cannot simply work where it is and the
    // remembered choice decides.
    QDir::setCurrent(user.home());
    {
        std::unique_ptr<app::Session> session;
        ModalDriver driver(2000);
        f.services.mountInfo = (f.dir.Path() + "/mounted").toStdString();
        QCOMPARE(EnterStartFolder(f.services, {"tunvale"}, session), StartFolder::kReady);
        // The remembered drive is in the mount table, so it opens without asking.
        QVERIFY(driver.seen.isEmpty());
        QCOMPARE(OpenedFolder(session), stick);
    }
    // Pulled out, its empty mount folder left behind: the chooser again, not that folder.
    QDir::setCurrent(user.home());
    {
        std::unique_ptr<app::Session> session;
        ModalDriver driver;
        driver.Then([](QWidget* chooser) { QVERIFY(ClickButton(chooser, "2")); });
        f.services.mountInfo = (f.dir.Path() + "/unmounted").toStdString();
        QCOMPARE(EnterStartFolder(f.services, {"tunvale"}, session), StartFolder::kCancel);
        QVERIFY(driver.AllUsed());
        QVERIFY(!session);
        QCOMPARE(QDir::currentPath(), user.home());
    }
}

void DriveChooserTest::anotherFolder() {
    WindowFixture f;
    UserFolders user(f.dir.Path());
    QDir().mkpath(f.dir.Path() + "/music-player");
    UdisksMock bus(/*withService=*/false);
    f.dir.Write("mountinfo", MountTable({}));
    int asked = 0;
    QString answer;
    QString expectedStart = user.home();
    // The lambda holds `answer` and `expectedStart` by reference, so the test changes what the
    // next call returns and expects by assigning to them. An empty answer stands for a cancelled
    // folder chooser.
    f.services.chooseFolder = [&](QWidget*, const QString& title, const QString& start) {
        ++asked;
        // QCOMPARE leaves its function with a plain return when it fails, which a function
        // returning QString cannot do. The inner lambda returns nothing, so the check compiles and
        // the answer is still given afterwards.
        [&] {
            QCOMPARE(title, QStringLiteral("作業フォルダの選択"));
            QCOMPARE(start, expectedStart);
        }();
        return answer;
    };
    f.services.mountInfo = (f.dir.Path() + "/mountinfo").toStdString();
    QDir::setCurrent(user.home());
    QString opened;
    {
        std::unique_ptr<app::Session> session;
        ModalDriver driver;
        driver.Then([&](QWidget* chooser) {
            // A cancelled folder chooser leaves the drive chooser open; then a folder is chosen.
            QVERIFY(ClickButton(chooser, "1"));
            QVERIFY(chooser->isVisible());
            // The trailing slash is deliberate: the opened folder is compared without it below.
            answer = f.dir.Path() + "/music-player/";
            QVERIFY(ClickButton(chooser, "1"));
        });
        QCOMPARE(EnterStartFolder(f.services, {"tunvale"}, session), StartFolder::kReady);
        QVERIFY(driver.AllUsed());
        opened = OpenedFolder(session);
    }
    // One call for the cancelled answer and one for the chosen folder.
    QCOMPARE(asked, 2);
    QCOMPARE(opened, f.dir.Path() + "/music-player");
    // The kind decides the next start: a kDrive choice that is mounted opens at once, a kFolder
    // choice only sets where the folder chooser begins.
    QVERIFY(app::LoadLastChoice()->kind == app::DriveChoice::Kind::kFolder);

    // Next time the chooser comes again (a stick may be there now), and "another folder"
    // starts in the remembered one.
    QDir::setCurrent(user.home());
    // `answer` still holds the folder from before, so this third call succeeds on the first click.
    expectedStart = f.dir.Path() + "/music-player";
    {
        std::unique_ptr<app::Session> session;
        ModalDriver driver;
        driver.Then([](QWidget* chooser) { QVERIFY(ClickButton(chooser, "1")); });
        QCOMPARE(EnterStartFolder(f.services, {"tunvale"}, session), StartFolder::kReady);
        QVERIFY(driver.AllUsed());
    }
    QCOMPARE(asked, 3);
}

void DriveChooserTest::ejectItemInBothMenus() {
    WindowFixture f;
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    const QList<QAction*> actions = window.actions();
    QVERIFY(!actions.isEmpty());
    // The eject action must stay first in the window's list: runThenEjectFromTheMenu triggers
    // actions().first().
    QCOMPARE(actions.first()->objectName(), QString::fromLatin1(kEjectItemName));
    QCOMPARE(actions.first()->text(), QStringLiteral("ドライブを取り外す(&E)"));
    QVERIFY(window.TrayIcon() != nullptr && window.TrayIcon()->contextMenu() != nullptr);
    const QList<QAction*> trayItems = window.TrayIcon()->contextMenu()->actions();
    QCOMPARE(trayItems.size(), 1);
    QCOMPARE(trayItems[0]->text(), actions.first()->text());
    window.done(0);
}

void DriveChooserTest::ejectEndsTheWindowOrSaysWhy() {
    WindowFixture f;
    WriteSettingsFile();
    // The fixture's folder itself plays the stick: both the mount table and the mock name it as
    // the mount point.
    f.dir.Write("mountinfo", MountTable({f.dir.Path()}));
    const std::string table = (f.dir.Path() + "/mountinfo").toStdString();
    UdisksMock mock;
    QVERIFY2(mock.Ready(), mock.Failure().c_str());
    mock.AddDrive("Stick", "usb", true, true);
    mock.AddFilesystem("sdb1", "Stick", "MUSIC", 8053063680ull, {f.dir.Path().toStdString()});
    // A second stick that must stay untouched; the events compared at the end would show it if it
    // were unmounted or powered off.
    mock.AddDrive("Other", "usb", true, true);
    mock.AddFilesystem("sdc1", "Other", "OTHER", 8053063680ull, {"/media/me/OTHER"});
    const auto session = NewSession();
    QVERIFY(session);
    // MainWindow is not used here, so the settings are loaded by hand, and a plain dialog takes
    // the place of the window that the eject item ends.
    session->settings = LoadSettings(session->folder.Files());

    QDialog window;
    window.show();
    EjectItem eject(&window, f.services, *session);
    // During a run: refused before anything is asked.
    session->run.state.store(Running);
    eject.Run(table);
    session->run.state.store(Idle);
    // A busy stick: the window goes on in its folder.
    mock.SetUnmountError("sdb1", "org.freedesktop.UDisks2.Error.DeviceBusy");
    eject.Run(table);
    QVERIFY(window.isVisible());
    QVERIFY(window.isEnabled());
    // After the failed unmount the session must again have its folder open, with the window usable
    // and nothing recorded as unmounted.
    QVERIFY(session->folder.Fd() >= 0);
    QCOMPARE(OpenedFolder(session), f.dir.Path());
    QVERIFY(mock.Events().empty());
    // One box for each refusal, in order: the running transfer, then the busy drive.
    QCOMPARE(f.messages.boxes.size(), std::size_t{2});
    QVERIFY(f.messages.boxes[0].text.contains(QStringLiteral("伝送中")));
    QVERIFY(f.messages.boxes[1].text.contains(QStringLiteral("使用中")));
    QCOMPARE(f.messages.boxes[1].icon, BoxIcon::Error);

    // Then it works: the message, and the window ends.
    mock.SetUnmountError("sdb1", "");
    eject.Run(table);
    QCOMPARE(f.messages.boxes.size(), std::size_t{3});
    QCOMPARE(f.messages.boxes[2].text,
             QStringLiteral("ドライブを取り外す準備が出来ました。ドライブを抜いてください。"));
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Accepted));
    // The order matters: the filesystem is unmounted before its drive loses power, and only the
    // drive holding the work folder is concerned.
    QCOMPARE(mock.Events(), (std::vector<std::string>{"unmount sdb1", "poweroff Stick"}));
    QDir::setCurrent(f.dir.Path());
}

// The service unmounted the stick and its answer was lost, and the mount table read after it
// still named the stick: the way back leads into its empty mount folder. The window says so and
// ends rather than work on there. The stick is a real mount (a tmpfs) that the mock unmounts.
void DriveChooserTest::ejectThatLostTheFolderEndsTheWindow() {
    WindowFixture f;
    const QString stick = f.dir.Path() + "/stick";
    QVERIFY(QDir().mkpath(stick));
    if (::mount("tmpfs", stick.toUtf8().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") !=
        0) {
        // Mounting needs privileges that a normal user or a container may lack, so the test is
        // skipped there instead of failing.
        QSKIP("no stick: mounting a tmpfs is not permitted here");
    }
    // Created only once the mount has succeeded, so every later return, including that of a failed
    // check, cleans up. Being declared before the mock and the session, it is destroyed after
    // them.
    struct Unmount {
        QByteArray point;
        ~Unmount() {
            // The process must not stand in the folder it unmounts. MNT_DETACH detaches even a
            // mount still in use, and if the mock has already unmounted it the call just fails,
            // which is ignored.
            QDir::setCurrent(QDir::tempPath());
            ::umount2(point.constData(), MNT_DETACH);
        }
    } unmount{stick.toUtf8()};
    // The table is a fixed file, so it goes on naming the stick after the real mount is gone.
    f.dir.Write("mountinfo", MountTable({stick}));
    const std::string table = (f.dir.Path() + "/mountinfo").toStdString();
    UdisksMock mock;
    QVERIFY2(mock.Ready(), mock.Failure().c_str());
    mock.AddDrive("Stick", "usb", true, true);
    mock.AddFilesystem("sdb1", "Stick", "MUSIC", 1048576, {stick.toStdString()});
    mock.LoseUnmountAnswer("sdb1", true);
    // The settings file and the session are made without a path, in the current folder, so the
    // stick must be current first.
    QVERIFY(QDir::setCurrent(stick));
    WriteSettingsFile();
    const auto session = NewSession();
    QVERIFY(session);
    session->settings = LoadSettings(session->folder.Files());
    // As the program does once its folder is open: nothing of the process stays on the stick.
    QVERIFY(QDir::setCurrent(f.dir.Path()));

    QDialog window;
    window.show();
    EjectItem eject(&window, f.services, *session);
    eject.Run(table);
    QCOMPARE(f.messages.boxes.size(), std::size_t{1});
    QVERIFY(f.messages.boxes[0].text.contains(QStringLiteral("作業フォルダに戻れませんでした。")));
    QCOMPARE(f.messages.boxes[0].icon, BoxIcon::Error);
    QVERIFY(!window.isVisible());
    // Rejected, where a completed eject gives Accepted: the window ends in both cases, and the
    // result tells them apart.
    QCOMPARE(window.result(), int(QDialog::Rejected));
}

// The whole path on a stick: a run, then the eject item; the window ends. With
// TUNVALE_SCREENSHOTS set, the window after the run is saved there as finished-run.png.
void DriveChooserTest::runThenEjectFromTheMenu() {
    WindowFixture f;
    std::vector<SongEntry> songs;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("music/song%1.mp3").arg(i);
        // Each entry repeats the size passed to Mp3Bytes for its file, so change both together.
        // The sizes run from 400000 to 400011, different for each song.
        songs.push_back({f.dir.Write(name, Mp3Bytes(400000 + i)), std::uint32_t(400000 + i)});
    }
    QVERIFY(PrepareReadyFolder(songs, 0));
    f.dir.Write("mountinfo", MountTable({f.dir.Path()}));
    // The menu action is triggered without a table argument, unlike EjectItem::Run above, so the
    // services must name the table.
    f.services.mountInfo = (f.dir.Path() + "/mountinfo").toStdString();
    UdisksMock mock;
    QVERIFY2(mock.Ready(), mock.Failure().c_str());
    mock.AddDrive("Stick", "usb", true, true);
    mock.AddFilesystem("sdb1", "Stick", "MUSIC", 8053063680ull, {f.dir.Path().toStdString()});
    const QString shots = qEnvironmentVariable("TUNVALE_SCREENSHOTS");
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();
    if (!shots.isEmpty()) {
        // The run's real closing box over the window, taken from the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ModalDriver driver;
        // Queued before the click that starts the run, because the closing box is modal and has to
        // be answered for the run to end.
        driver.Then([&](QWidget* box) {
            // Beside the window rather than over it (Xvfb has no window manager to place it).
            box->move(window.frameGeometry().right() + 8, window.frameGeometry().top());
            QTest::qWait(300);
            // The smallest rectangle around window and box, with 6 pixels more on each side.
            const QRect area =
                window.frameGeometry().united(box->frameGeometry()).adjusted(-6, -6, 6, 6);
            QVERIFY(QGuiApplication::primaryScreen()
                        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                        .save(shots + "/finished-run.png"));
            // A box without a button "1" is closed instead. The comma expression then yields true,
            // so either way of ending it passes.
            QVERIFY(ClickButton(box, "1") || (box->close(), true));
        });
        window.findChild<QPushButton*>(QStringLiteral("1001"))->click();
        // Both conditions are needed: the eject item refuses while the state is not Idle, and the
        // transfer timer shows that the window is still following the run.
        QTRY_VERIFY_WITH_TIMEOUT(
            window.Session().run.state.load() == Idle && !window.TransferTimerActive(), 10000);
        QVERIFY(driver.AllUsed());
    }
    if (shots.isEmpty()) {
        window.findChild<QPushButton*>(QStringLiteral("1001"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            window.Session().run.state.load() == Idle && !window.TransferTimerActive(), 10000);
        // value(0) gives an empty string if no message came, so the comparison fails cleanly. The
        // count is that of the 12 songs made above.
        QCOMPARE(f.messages.Texts().value(0), QStringLiteral("12 曲伝送しました。"));
    }

    window.actions().first()->trigger();
    // The last message is compared, as the one about the finished run may stand before it.
    QCOMPARE(f.messages.Texts().last(),
             QStringLiteral("ドライブを取り外す準備が出来ました。ドライブを抜いてください。"));
    QVERIFY(!window.isVisible());
    QCOMPARE(mock.Events(), (std::vector<std::string>{"unmount sdb1", "poweroff Stick"}));
    QDir::setCurrent(f.dir.Path());
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it; without that the slots would not link.
QTEST_MAIN(DriveChooserTest)
#include "drive_chooser_test.moc"
