// The main window driven as a user drives it: start-up in its variants, the controls of the
// template, a transfer run from Start to its closing messages, the watch timer's rules tick
// by tick, closing during a run, Setup, Folder and the About item.
#include <fcntl.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>

#include "app.h"
#include "app/capacity.h"
#include "dialog_units.h"
#include "folder_chooser.h"
#include "main_window.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "setup_dialog.h"
#include "store/song_list.h"
#include "support/ui_test_main.h"
#include "support/window_fixture.h"
#include "transfer/run_state.h"

using namespace tunvale;
using namespace tunvale::ui;
using namespace tunvale::windowtest;

namespace {

// What happens to the song list file between the window's start-up and Start.
enum class ListBeforeRun { Kept, Removed, ReadOnly };

// Finds a child by object name, which is the template's numeric control id written as text. The
// search also checks the type, so a wrong id or a wrong class gives nullptr, and several callers
// use the result without a check. Without a type argument it serves the calls that need just
// QWidget members, such as isEnabled() or isHidden().
template <typename T = QWidget>
T* Control(QWidget& window, const char* id) {
    return window.findChild<T*>(QString::fromLatin1(id));
}

// Reads the capacity box item by item in its own order, so a comparison with kCapacityTexts checks
// order, count and padding at once. Until start-up has filled the box the result is an empty list.
QStringList CapacityItems(QWidget& window) {
    QStringList items;
    auto* box = Control<QComboBox>(window, "1016");
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

// The position in this list is the item number that the settings store: 3 is 240MB, 5 is 960MB and
// 7 is 4GB. The leading spaces pad the labels to one width and belong to the text, so comparisons
// must keep them.
const QStringList kCapacityTexts = {"  30MB", "  60MB", " 120MB", " 240MB", " 480MB", " 960MB",
                                    "1920MB", "   4GB", "   8GB", "  16GB", "  32GB", "  空き"};

// The buttons a run locks, in the order the window locks them.
const char* const kRunButtons[] = {"1001", "1004", "1009", "1002"};

// True when all four buttons are in the asked state. A mixture gives false for both values of
// `enabled`, so the negation of "all enabled" does not mean "all disabled"; callers pass the state
// they expect instead of negating.
bool RunButtonsEnabled(QWidget& window, bool enabled) {
    for (const char* id : kRunButtons) {
        if (Control(window, id)->isEnabled() != enabled) {
            return false;
        }
    }
    return true;
}

// The window's title is the free-space title, allowing for a file system that others write
// to meanwhile.
bool IsFreeSpaceTitle(const QString& title) {
    // Compiled once and anchored at both ends, so a percentage such as "9%" or the start-up title
    // does not match. The single capture is the number of whole megabytes.
    static const QRegularExpression pattern(QStringLiteral("^Tunvale \\((\\d+)MB Free\\)$"));
    const auto match = pattern.match(title);
    const auto bytes = FreeBytes(AT_FDCWD, ".");
    if (!match.hasMatch() || !bytes) {
        return false;
    }
    // Both sides are whole megabytes, and they may differ by up to 64 either way. With 5000 in the
    // title, 4950 free now passes (50 apart) and 4930 fails (70 apart).
    const qint64 shown = match.captured(1).toLongLong();
    const qint64 now = static_cast<qint64>(*bytes / 1048576);
    return qAbs(shown - now) <= 64;
}

// Names the files in the transfer folder in name order, joined by single spaces, so one string
// comparison proves that the expected files are there and no others. The path is relative to the
// current folder, and a missing folder reads the same as an empty one: an empty string.
QString TransferFiles() {
    return QDir(QStringLiteral("qMp3")).entryList(QDir::Files, QDir::Name).join(QLatin1Char(' '));
}

}  // namespace

// Lets a QTest data column carry the enum inside a QVariant. The macro specialises a Qt template,
// so it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(ListBeforeRun)

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:

    // QTest runs the private slots in the order declared here, and runs a slot once for each row
    // of the slot that has its name plus "_data". The tests that need a window make a
    // WindowFixture of their own in the body, so there is no init() or cleanup() to keep in step.
    void templateControls_data();
    void templateControls();
    void windowAfterStartUp();
    void freeSpaceTitle_data();
    void freeSpaceTitle();
    void firstStartInEmptyFolder();
    void startUpEndsWithoutConfirmedSetup();
    void startUpEndsWhenTheFolderIsHeld();
    void windowHoldsItsFolderWhileItLives();
    void transferFolderQuestion_data();
    void transferFolderQuestion();
    void transferFolderQuestionThroughRealBoxes();
    void maintenanceAtStartUp_data();
    void maintenanceAtStartUp();
    void capacityBoxChoosesRunCapacity_data();
    void capacityBoxChoosesRunCapacity();
    void capacityLabelsFitTheBox();
    void percentageOfARunPast2GiB();
    void runReportsCopiedAndMissingSongs_data();
    void runReportsCopiedAndMissingSongs();
    void percentageColourAndTitleTickByTick();
    void animationCycle();
    void progressLineShownOnceAndKeptAcrossRuns();
    void closingRefusedDuringRun_data();
    void closingRefusedDuringRun();
    void setupButton_data();
    void setupButton();
    void folderButtonOpensTransferFolder();
    void aboutItemInContextMenu();
};

// One row per control. The rectangles are in dialog units, not pixels, and `shown` is the
// control's state after start-up with no run going on.
void MainWindowTest::templateControls_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("dialogUnits");
    QTest::addColumn<bool>("shown");

    // The control's id doubles as the row name, so a failing row names its control. The texts go
    // through fromLatin1, so a label with Japanese characters could not be passed this way.
    auto row = [](const char* id, const char* kind, const char* text, QRect rect, bool shown) {
        QTest::newRow(id) << QString::fromLatin1(id) << QString::fromLatin1(kind)
                          << QString::fromLatin1(text) << rect << shown;
    };
    row("1001", "QPushButton", "Start", QRect(48, 4, 61, 16), true);
    row("1016", "QComboBox", "", QRect(2, 5, 43, 84), true);
    row("1008", "QPushButton", "Folder", QRect(48, 23, 61, 16), true);
    row("1004", "QPushButton", "PlayList", QRect(113, 23, 61, 16), true);
    row("1002", "QPushButton", "Add", QRect(177, 23, 61, 16), true);
    row("1", "QPushButton", "Exit", QRect(177, 4, 61, 16), true);
    row("1005", "QPushButton", "PlayCrt", QRect(230, 4, 6, 16), false);
    row("1007", "QPushButton", "FolderCrt", QRect(230, 23, 6, 16), false);
    row("1006", "QListWidget", "", QRect(3, 20, 8, 9), false);
    // The five animation frames lie on exactly the same place as 1024, which is the one shown at
    // rest. Giving one of them another rectangle would make the picture jump during a run.
    row("1018", "QLabel", "", QRect(1, 21, 43, 19), false);
    row("1019", "QLabel", "", QRect(1, 21, 43, 19), false);
    row("1020", "QLabel", "", QRect(1, 21, 43, 19), false);
    row("1021", "QLabel", "", QRect(1, 21, 43, 19), false);
    row("1022", "QLabel", "", QRect(1, 21, 43, 19), false);
    row("1003", "QLineEdit", "", QRect(1, 19, 6, 12), false);
    row("1024", "QLabel", "", QRect(1, 21, 43, 19), true);
    row("1017", "QProgressBar", "", QRect(19, 21, 11, 7), false);
    row("1023", "QProgressBar", "", QRect(6, 21, 12, 6), false);
    // Of the three progress bars this is the visible one. The other two stay hidden, but they are
    // still created and updated along with it.
    row("1028", "QProgressBar", "", QRect(1, 43, 237, 8), true);
    row("1009", "QPushButton", "Setup", QRect(113, 4, 61, 16), true);
}

// Looks up one control per row and compares its class, text, place and visibility with the
// template, using a window that has really gone through start-up. Each row pays for a fresh
// window, so no row depends on what another did.
void MainWindowTest::templateControls() {
    QFETCH(QString, id);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QRect, dialogUnits);
    QFETCH(bool, shown);

    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();

    QWidget* control = window.findChild<QWidget*>(id);
    QVERIFY(control != nullptr);
    // inherits() accepts the named class or one derived from it, so the window may use its own
    // subclass of a Qt control.
    QVERIFY(control->inherits(kind.toLatin1().constData()));
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), text);
    }
    // The same font that the window uses turns dialog units into pixels. Fixed pixel numbers would
    // fail as soon as another font was installed.
    const DialogUnits units(DialogFont(Speech::Japanese()));
    const QRect expected =
        units.Rect(dialogUnits.x(), dialogUnits.y(), dialogUnits.width(), dialogUnits.height());
    if (qobject_cast<QComboBox*>(control) != nullptr) {
        // The height of a drop-down box is its list's; the field keeps the font's height.
        QCOMPARE(control->pos(), expected.topLeft());
        QCOMPARE(control->width(), expected.width());
    } else {
        QCOMPARE(control->geometry(), expected);
    }
    // isHidden() reads the control's own flag. isVisible() would also depend on whether the window
    // itself is on screen.
    QCOMPARE(control->isHidden(), !shown);
}

void MainWindowTest::windowAfterStartUp() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    // Title, size and font are checked before OnInitDialog, so they have to be in place once the
    // window is constructed.
    QCOMPARE(window.windowTitle(), QStringLiteral("tunvale Ver1.0"));
    QCOMPARE(window.size(), DialogUnits(DialogFont(Speech::Japanese())).Size(241, 52));
    QVERIFY(window.font().family().contains(QStringLiteral("ゴシック")));

    QVERIFY(window.OnInitDialog());
    QCOMPARE(CapacityItems(window), kCapacityTexts);
    QCOMPARE(Control<QComboBox>(window, "1016")->currentText(), QStringLiteral(" 240MB"));
    QVERIFY(RunButtonsEnabled(window, true));
    QVERIFY(Control(window, "1008")->isEnabled());
    QVERIFY(Control<QPushButton>(window, "1001")->isDefault());
    for (const char* id : {"1017", "1023", "1028"}) {
        auto* bar = Control<QProgressBar>(window, id);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
    }
    QVERIFY(window.TrayIcon() != nullptr);
    QCOMPARE(window.TrayIcon()->toolTip(), QStringLiteral("Tunvale"));
    // OnInitDialog leaves the start-up title alone. The free-space title comes only after the
    // window is shown, and the polling check at the end waits up to five seconds for it.
    QCOMPARE(window.windowTitle(), QStringLiteral("tunvale Ver1.0"));
    QCOMPARE(window.Play().SongListPresent, 1);
    QVERIFY(window.TransferFolderPresent());
    QCOMPARE(window.Session().run.state.load(), Idle);
    QVERIFY(!window.PlayTimerActive());

    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(IsFreeSpaceTitle(window.windowTitle()), 5000);
}

void MainWindowTest::freeSpaceTitle_data() {
    QTest::addColumn<quint64>("freeBytes");
    QTest::addColumn<QString>("title");
    QTest::newRow("nothing free") << quint64(0) << QStringLiteral("Tunvale (0MB Free)");
    QTest::newRow("one byte short of a MB")
        << quint64(1048575) << QStringLiteral("Tunvale (0MB Free)");
    QTest::newRow("exactly one MB") << quint64(1048576) << QStringLiteral("Tunvale (1MB Free)");
    QTest::newRow("5000000 bytes") << quint64(5000000) << QStringLiteral("Tunvale (4MB Free)");
    // The product starts with a quint64, so all the multiplications are done in 64 bits; in plain
    // int they would overflow. 3 TiB is 3 * 1024 * 1024 = 3145728 MB.
    QTest::newRow("3 TiB") << quint64(3) * 1024 * 1024 * 1024 * 1024
                           << QStringLiteral("Tunvale (3145728MB Free)");
}

// Checks the text through the free function alone. The sizes in the rows could not be arranged on
// a real disk.
void MainWindowTest::freeSpaceTitle() {
    QFETCH(quint64, freeBytes);
    QFETCH(QString, title);
    QCOMPARE(FreeSpaceTitle(UiSpeech(Speech::Japanese()), freeBytes), title);
}

void MainWindowTest::firstStartInEmptyFolder() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    f.dir.Write(QStringLiteral("music/rock/a.mp3"), Mp3Bytes(5000));
    f.dir.Write(QStringLiteral("music/b.mp3"), Mp3Bytes(3000));
    const QString music = QDir(f.dir.Path()).filePath(QStringLiteral("music"));
    // Has to be set before the Setup step clicks 1002. The last assertion of this test expects
    // this same path as the music folder in the saved settings.
    f.chosenFolder = music;

    // The steps are queued before OnInitDialog is called, since that call does not return until
    // the dialogs it opens have been dealt with. They are used in the order of the queue, one for
    // each dialog.
    ModalDriver driver;
    // The first-run message.
    driver.Then([](QWidget* window) { QVERIFY(ClickButton(window, "1")); });
    // Setup in its start-up form: only creation and Cancel can be used.
    driver.Then([](QWidget* window) {
        QVERIFY(Control(*window, "1016")->isHidden());
        QVERIFY(!Control(*window, "1")->isEnabled());
        QVERIFY(ClickButton(window, "1002"));
    });
    // The extension prompt, then the viewer of the new list.
    driver.Then([](QWidget* window) {
        auto* field = Control<QLineEdit>(*window, "1026");
        QVERIFY(field != nullptr);
        field->setText(QStringLiteral("mp3"));
        QVERIFY(ClickButton(window, "1"));
    });
    // Button "1" closes the viewer of the new list, and start-up then goes on to the transfer
    // folder.
    driver.Then([](QWidget* window) { QVERIFY(ClickButton(window, "1")); });

    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    QVERIFY(driver.AllUsed());
    // Four real dialogs went through the driver. The three message boxes are recorded by the
    // fixture instead and so do not count here.
    QCOMPARE(driver.seen.size(), 4);
    QVERIFY(driver.seen[0].endsWith(QStringLiteral("FirstRunMessage")));
    QVERIFY(driver.seen[1].endsWith(QStringLiteral("SetupDialog")));

    // The order matters: the list exists before the transfer folder is asked about, and the last
    // message reports the folder as made. No answer was queued for the question, so the fixture's
    // own answer lets the creation go ahead.
    QCOMPARE(f.messages.Texts(), QStringList({QStringLiteral("ﾌﾟﾚｲﾘｽﾄを作成しました。"),
                                              QStringLiteral("伝送用フォルダを作成します。"),
                                              QStringLiteral("qMp3 ﾌｫﾙﾀﾞを作成しました。")}));
    QCOMPARE(f.messages.boxes[1].caption, QStringLiteral("確認"));
    QCOMPARE(f.messages.boxes[1].buttons, BoxButtons::OkCancel);
    QCOMPARE(f.messages.boxes[2].caption, QStringLiteral("確認"));

    // The list file is expected at its full fixed size although the music folder holds just two
    // songs.
    QCOMPARE(QFileInfo(QStringLiteral("qPlayLst.dat")).size(), qint64(kSongListBytes));
    QVERIFY(QFileInfo(QStringLiteral("qMp3")).isDir());
    QVERIFY(QFileInfo::exists(QStringLiteral("korvex.ini")));
    QVERIFY(RunButtonsEnabled(window, true));
    QVERIFY(Control(window, "1008")->isEnabled());
    QCOMPARE(Control<QComboBox>(window, "1016")->currentText(), QStringLiteral(" 240MB"));

    // What was chosen is what a second start finds, without any question.
    const auto second = NewSession();
    // A separate session loads the settings from disk, so the comparisons below test what was
    // written and not what the first window still has in memory.
    QVERIFY(second);
    second->settings = LoadSettings(second->folder.Files());
    QCOMPARE(QByteArray(second->settings.songListName), QByteArray("qPlayLst.dat"));
    QCOMPARE(QByteArray(second->settings.transferFolderName), QByteArray("qMp3"));
    // The setting holds the path as file-system bytes, so the expected QString is encoded the same
    // way before the comparison.
    QCOMPARE(QByteArray(second->settings.musicFolder), QFile::encodeName(music));
}

// The user closes the first-run message and then cancels Setup with button "2". Start-up must
// report failure and ask for the program to end, without going on to the later steps.
void MainWindowTest::startUpEndsWithoutConfirmedSetup() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    ModalDriver driver;
    driver.Then([](QWidget* window) { QVERIFY(ClickButton(window, "1")); });
    driver.Then([](QWidget* window) { QVERIFY(ClickButton(window, "2")); });

    MainWindow& window = f.Window();
    QVERIFY(!window.OnInitDialog());
    QVERIFY(window.QuitRequested());
    QVERIFY(driver.AllUsed());
    // The program ends silently: no question about the transfer folder, nothing made.
    QVERIFY(f.messages.boxes.empty());
    QVERIFY(!QFileInfo::exists(QStringLiteral("qMp3")));
    // The capacity box is filled by a later step of start-up, so an empty box shows that start-up
    // stopped before it.
    QCOMPARE(Control<QComboBox>(window, "1016")->count(), 0);
}

void MainWindowTest::startUpEndsWhenTheFolderIsHeld() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    // Returns the whole file, or an empty array if it cannot be opened. Two failed reads would
    // therefore compare as equal, which is why the first result is checked for content before it
    // is used as the reference.
    const auto settingsFile = [] {
        QFile file(QStringLiteral("korvex.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray settings = settingsFile();
    QVERIFY(!settings.isEmpty());
    // A lock of its own, as another Tunvale process's would be.
    FolderLock other;
    // The lock is taken on the current folder before the window starts. A second lock object
    // conflicts even within one process, so no child process is needed.
    QCOMPARE(other.TryTake("."), FolderLockOutcome::kHeld);

    MainWindow& window = f.Window();
    QVERIFY(!window.OnInitDialog());
    QVERIFY(window.QuitRequested());
    // The holder is this very process, so the message must name its own pid.
    QCOMPARE(f.messages.Texts(),
             QStringList(QStringLiteral("他の Tunvale (pid %1) がこのフォルダを使用中です。")
                             .arg(QCoreApplication::applicationPid())));
    QCOMPARE(f.messages.boxes.front().icon, BoxIcon::Error);
    // Nothing of the start-up ran: no settings saved, no question about the transfer folder.
    QCOMPARE(settingsFile(), settings);
    QCOMPARE(Control<QComboBox>(window, "1016")->count(), 0);
}

// The folder belongs to a window from its start-up until its destruction. One FolderLock plays the
// other program: it is refused during that time and accepted right after.
void MainWindowTest::windowHoldsItsFolderWhileItLives() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    FolderLock other;
    {
        // Made in a block of its own instead of through f.Window(), so that its destruction, and
        // with it the release of the folder, falls at the closing brace.
        MainWindow window(f.services, NewSession());
        QVERIFY(window.OnInitDialog());
        QCOMPARE(other.TryTake("."), FolderLockOutcome::kBusy);
        // A refused attempt still tells who holds the folder; here that is the test process
        // itself.
        QCOMPARE(other.HolderPid(), static_cast<pid_t>(QCoreApplication::applicationPid()));
    }
    // The same object that was refused before can simply try again.
    QCOMPARE(other.TryTake("."), FolderLockOutcome::kHeld);
    // Without this release the next window would find the folder busy and its start-up would fail.
    other.Release();
    // The next window (a test's, or the program's after a folder change) takes it again.
    MainWindow next(f.services, NewSession());
    QVERIFY(next.OnInitDialog());
}

// `started` decides nearly everything the test checks: the result of OnInitDialog, the request to
// quit, the look of the second message and whether the folder exists in the end.
void MainWindowTest::transferFolderQuestion_data() {
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("blockFolder");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("started");

    QTest::newRow("OK creates the folder")
        << QMessageBox::Ok << false
        << QStringList({QStringLiteral("伝送用フォルダを作成します。"),
                        QStringLiteral("qMp3 ﾌｫﾙﾀﾞを作成しました。")})
        << true;
    QTest::newRow("Cancel ends the program")
        << QMessageBox::Cancel << false
        << QStringList({QStringLiteral("伝送用フォルダを作成します。")}) << false;
    QTest::newRow("a file in the way ends the program")
        << QMessageBox::Ok << true
        << QStringList({QStringLiteral("伝送用フォルダを作成します。"),
                        QStringLiteral("qMp3 ﾌｫﾙﾀﾞ作成出来ませんでした。")})
        << false;
}

void MainWindowTest::transferFolderQuestion() {
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, blockFolder);
    QFETCH(QStringList, texts);
    QFETCH(bool, started);

    WindowFixture f;
    QVERIFY(f.IsValid());
    // Settings and song list are written one by one and the transfer folder is left out, so the
    // question about that folder is the only thing that holds up start-up.
    WriteSettingsFile();
    QVERIFY(WriteSongListFile(kDefaultSongListName, {}));
    if (blockFolder) {
        // A plain file with the folder's name makes the creation fail after the user has agreed to
        // it.
        f.dir.Write(QStringLiteral("qMp3"), "not a folder");
    }
    // One answer is enough, as only the first box offers a choice; the second merely reports the
    // result.
    f.messages.answers = {answer};

    MainWindow& window = f.Window();
    QCOMPARE(window.OnInitDialog(), started);
    QCOMPARE(window.QuitRequested(), !started);
    QCOMPARE(f.messages.Texts(), texts);
    // After Cancel there is a single box, so boxes[1] may be read only when two texts are
    // expected. QCOMPARE above has already ended the test if the counts differ.
    if (texts.size() == 2) {
        QCOMPARE(f.messages.boxes[1].caption,
                 started ? QStringLiteral("確認") : QStringLiteral("エラー"));
        QCOMPARE(f.messages.boxes[1].icon, started ? BoxIcon::None : BoxIcon::Error);
    }
    QCOMPARE(QFileInfo(QStringLiteral("qMp3")).isDir(), started);
    if (started) {
        // The folder's name must have reached the settings file, not just the running window, or
        // the next start would ask again. A new session reads it back.
        const auto stored = NewSession();
        QVERIFY(stored);
        SetText(stored->settings.transferFolderName, "");
        stored->settings = LoadSettings(stored->folder.Files());
        QCOMPARE(QByteArray(stored->settings.transferFolderName), QByteArray("qMp3"));
        QVERIFY(RunButtonsEnabled(window, true));
    }
}

// Goes the same way as the OK row above, but through real QMessageBox windows, which checks how
// texts, captions, icons and button sets arrive at Qt.
void MainWindowTest::transferFolderQuestionThroughRealBoxes() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    f.UseRealMessageBoxes();
    WriteSettingsFile();
    QVERIFY(WriteSongListFile(kDefaultSongListName, {}));

    ModalDriver driver;
    // A failing QVERIFY inside a step leaves only the lambda. The test is marked as failed, but
    // the code that opened the dialog carries on.
    driver.Then([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY(box != nullptr);
        QCOMPARE(box->text(), QStringLiteral("伝送用フォルダを作成します。"));
        QCOMPARE(box->windowTitle(), QStringLiteral("確認"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
        box->button(QMessageBox::Ok)->click();
    });
    driver.Then([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY(box != nullptr);
        QCOMPARE(box->text(), QStringLiteral("qMp3 ﾌｫﾙﾀﾞを作成しました。"));
        QCOMPARE(box->windowTitle(), QStringLiteral("確認"));
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->click();
    });

    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    QVERIFY(driver.AllUsed());
    QVERIFY(QFileInfo(QStringLiteral("qMp3")).isDir());
}

void MainWindowTest::maintenanceAtStartUp_data() {
    QTest::addColumn<QByteArray>("extension");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("songsAfter");

    // An empty extension makes the prompt ask; the user cancels and the start-up goes on
    // with the list as it was.
    QTest::newRow("prompt cancelled")
        << QByteArray("") << true << QStringList({QStringLiteral("拡張子が入力されていません。")})
        << QByteArray("a.mp3");
    QTest::newRow("scan merged") << QByteArray("mp3") << false << QStringList()
                                 << QByteArray("a.mp3 b.mp3");
}

// A start with the rescan switched on. The list knows a.mp3, and b.mp3 exists only on disk, so the
// songs in the list afterwards show whether the scan was merged or given up.
void MainWindowTest::maintenanceAtStartUp() {
    QFETCH(QByteArray, extension);
    QFETCH(bool, cancel);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, songsAfter);

    WindowFixture f;
    QVERIFY(f.IsValid());
    const QByteArray a = f.dir.Write(QStringLiteral("music/a.mp3"), Mp3Bytes(2000));
    f.dir.Write(QStringLiteral("music/b.mp3"), Mp3Bytes(2000));
    QVERIFY(PrepareReadyFolder({{a, 2000, SongState::Transferred}}));
    {
        // Changes the prepared settings through a short-lived session, which is gone before the
        // window is made. The changes must be saved by then, since start-up reads them from the
        // file.
        const auto setup = NewSession();
        QVERIFY(setup);
        setup->settings = LoadSettings(setup->folder.Files());
        setup->settings.rescanAtStart = 1;
        SetText(setup->settings.musicFolder,
                QFile::encodeName(f.dir.Path() + QStringLiteral("/music")).constData());
        SetText(setup->settings.extension, extension.constData());
        SaveSettings(setup->folder.Files(), setup->settings);
    }

    ModalDriver driver;
    driver.Then([cancel](QWidget* window) {
        // The prompt may be deleted while the step waits. QPointer turns null then, where a plain
        // pointer would dangle.
        QPointer<QWidget> prompt(window);
        if (cancel) {
            QVERIFY(ClickButton(window, "2"));
        }
        // Waits inside the step until the prompt has gone. With a valid extension nobody clicks
        // anything: the scan runs and the prompt closes by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!prompt || !prompt->isVisible(), 10000);
    });

    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    QCOMPARE(f.messages.Texts(), texts);
    // Steps after the maintenance ran in both cases.
    QCOMPARE(CapacityItems(window), kCapacityTexts);
    QVERIFY(window.TrayIcon() != nullptr);
    QVERIFY(RunButtonsEnabled(window, true));

    SongImage image;
    ZeroImage(image);
    QVERIFY(ReadSongList(RealFiles(), kDefaultSongListName, image) > 0);
    QByteArrayList names;
    // Only the file names are compared, since the folder in front of them differs from run to run.
    // The order counts too: the song already in the list comes first and the new one after it.
    for (std::uint32_t i = 0; i < LeadingCount(image); ++i) {
        names << QFileInfo(QFile::decodeName(image[i].path)).fileName().toUtf8();
    }
    QCOMPARE(names.join(' '), songsAfter);
    // The song the list already knew keeps its record.
    QCOMPARE(image[0].state, SongState::Transferred);
}

void MainWindowTest::capacityBoxChoosesRunCapacity_data() {
    QTest::addColumn<int>("combodef");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("capacity");

    // Items 0 to 6 pair each label with the kCapacities entry of the same number.
    for (int item = 0; item < 7; ++item) {
        QTest::addRow("item %d", item)
            << item << QString() << kCapacityTexts[item] << int(kCapacities[item]);
    }
    QTest::newRow("item 7: the larger capacities follow") << 7 << QString() << "   4GB" << 4096;
    // The last item is number 11, so 12 is the first value out of range. Out of range on either
    // side leaves the box empty, and the run falls back to 240 MB.
    QTest::newRow("COMBODEF 12 selects nothing") << 12 << QString() << QString() << 240;
    QTest::newRow("COMBODEF -1 selects nothing") << -1 << QString() << QString() << 240;
    // Item 0 was selected at first, yet the run gets 240 and neither 30 nor 500. Typed text
    // cancels the selection and is not read as a number.
    QTest::newRow("a typed capacity counts as none") << 0 << "500"
                                                     << "500" << 240;
}

void MainWindowTest::capacityBoxChoosesRunCapacity() {
    QFETCH(int, combodef);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, capacity);

    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}, combodef));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();
    auto* box = Control<QComboBox>(window, "1016");
    // Typed key by key into the edit field, as a user would do it, after the selected label has
    // been cleared.
    if (!typed.isEmpty()) {
        box->lineEdit()->clear();
        QTest::keyClicks(box->lineEdit(), typed);
    }
    QCOMPARE(box->currentText(), shown);

    window.OnStart();
    // The capacity can be read as soon as OnStart returns, without waiting for the run.
    QCOMPARE(window.Session().run.capacityMb.load(), capacity);
    // Both conditions are needed: the state must be back at Idle and the watch timer stopped. Only
    // then has the run been closed and its message shown. The macro keeps handling events while it
    // waits, so the timer can tick.
    QTRY_VERIFY_WITH_TIMEOUT(
        window.Session().run.state.load() == Idle && !window.TransferTimerActive(), 10000);
    QCOMPARE(f.messages.Texts(), QStringList({QStringLiteral("0 曲伝送しました。")}));
}

// Every label reads whole in the closed box at its dialog-unit width.
void MainWindowTest::capacityLabelsFitTheBox() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    // Starts with the free-space item selected, which is the last in the list.
    QVERIFY(PrepareReadyFolder({}, app::FreeSpaceItem()));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* box = Control<QComboBox>(window, "1016");
    QCOMPARE(box->currentText(), QStringLiteral("  空き"));
    for (int item = 0; item < box->count(); ++item) {
        // Measured against the edit field and not the whole box, because the drop-down arrow takes
        // part of the box's width.
        QVERIFY2(
            box->fontMetrics().horizontalAdvance(box->itemText(item)) <= box->lineEdit()->width(),
            qPrintable(box->itemText(item)));
    }
    const QString shots = qEnvironmentVariable("TUNVALE_SCREENSHOTS");
    if (!shots.isEmpty()) {
        window.grab().save(shots + QStringLiteral("/capacity-free-space.png"));
    }
}

// A run of more than 2 GiB: the byte count and the title's percentage stay right.
void MainWindowTest::percentageOfARunPast2GiB() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    // No worker runs here. The test sets the state and the counters that a worker would set, then
    // calls the timer handler by hand.
    window.Session().run.state.store(Running);
    window.Session().run.capacityMb.store(32768);
    // One percent is 10240 bytes for each megabyte of capacity, here 32768 * 10240 = 335544320
    // bytes. 2 GiB gives 6.4 and shows 6%, 20 GiB gives exactly 64 and 30 GiB exactly 96. The
    // first value, 2147483648, is already one more than a signed 32-bit integer can hold.
    const struct {
        std::int64_t copiedBytes;
        QString title;
    } ticks[] = {
        {std::int64_t{1} << 31, QStringLiteral("6%")},
        {std::int64_t{20} << 30, QStringLiteral("64%")},
        {std::int64_t{30} << 30, QStringLiteral("96%")},
    };
    for (const auto& tick : ticks) {
        window.Session().run.copiedBytes.store(tick.copiedBytes);
        window.OnTimer(kTransferTimerId);
        QCOMPARE(window.windowTitle(), tick.title);
    }
    // Closes the run by a last tick in the Done state, so the window is not destroyed with a run
    // still marked as going on.
    window.Session().run.state.store(Done);
    window.OnTimer(kTransferTimerId);
}

void MainWindowTest::runReportsCopiedAndMissingSongs_data() {
    QTest::addColumn<int>("present");
    QTest::addColumn<int>("missing");
    QTest::addColumn<ListBeforeRun>("list");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("files");

    QTest::newRow("three copied, two missing")
        << 3 << 2 << ListBeforeRun::Kept
        << QStringList(
               {QStringLiteral("3 曲伝送しました。"), QStringLiteral("2 曲伝送出来ませんでした。")})
        << "0001.mp3 0002.mp3 0003.mp3";
    QTest::newRow("all copied") << 2 << 0 << ListBeforeRun::Kept
                                << QStringList({QStringLiteral("2 曲伝送しました。")})
                                << "0001.mp3 0002.mp3";
    // The window reports what the run's outcome is, as the command line does.
    QTest::newRow("song list gone before the run")
        << 2 << 0 << ListBeforeRun::Removed
        << QStringList({QStringLiteral("0 曲伝送しました。"),
                        QStringLiteral("プレイリストを読み込めませんでした。")})
        << "";
    QTest::newRow("song list cannot be saved after the run")
        << 2 << 0 << ListBeforeRun::ReadOnly
        << QStringList({QStringLiteral("2 曲伝送しました。"),
                        QStringLiteral("プレイリストを保存出来ませんでした。")})
        << "0001.mp3 0002.mp3";
}

// A whole run with its real worker: songs on disk, a click on Start, then the messages, the copied
// files and the state of the window once the run is closed.
void MainWindowTest::runReportsCopiedAndMissingSongs() {
    QFETCH(int, present);
    QFETCH(int, missing);
    QFETCH(ListBeforeRun, list);
    QFETCH(QStringList, texts);
    QFETCH(QString, files);

    WindowFixture f;
    QVERIFY(f.IsValid());
    std::vector<SongEntry> songs;
    for (int i = 0; i < present; ++i) {
        const QString name = QStringLiteral("music/song%1.mp3").arg(i);
        // The size in the entry equals the size of the file written, and it differs from song to
        // song.
        songs.push_back({f.dir.Write(name, Mp3Bytes(4000 + i)), std::uint32_t(4000 + i)});
    }
    for (int i = 0; i < missing; ++i) {
        // These entries point to files that were never written, so the run cannot copy them and
        // must count them as missing.
        songs.push_back(
            {QFile::encodeName(f.dir.Path() + QStringLiteral("/music/gone%1.mp3").arg(i)), 1000});
    }
    QVERIFY(PrepareReadyFolder(songs, 0));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();
    // The list file is changed after start-up is over, so that it is the run that meets the
    // missing or read-only file.
    if (list == ListBeforeRun::Removed) {
        QVERIFY(QFile::remove(QStringLiteral("qPlayLst.dat")));
    } else if (list == ListBeforeRun::ReadOnly) {
        // Reading stays possible, so the songs are still copied; only saving the list at the end
        // fails. That is why this row expects both files and an error message.
        QVERIFY(QFile::setPermissions(QStringLiteral("qPlayLst.dat"), QFile::ReadOwner));
    }
    // Removed so that finding it again at the end proves that the run's close wrote it.
    QFile::remove(QStringLiteral("korvex.ini"));

    Control<QPushButton>(window, "1001")->click();
    // Checked straight after the click, before any event is handled. The closing tick cannot have
    // come yet, so the buttons are still locked even if the worker has already finished.
    QVERIFY(RunButtonsEnabled(window, false));
    QVERIFY(Control(window, "1008")->isEnabled());
    QVERIFY(Control(window, "1")->isEnabled());
    QVERIFY(Control(window, "1016")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(
        window.Session().run.state.load() == Idle && !window.TransferTimerActive(), 10000);

    // The number of copied songs comes first, even when it is 0. A second box appears only if
    // something went wrong, and it is the one with the error caption and icon.
    QCOMPARE(f.messages.Texts(), texts);
    QCOMPARE(f.messages.boxes[0].caption, QStringLiteral("確認"));
    QCOMPARE(f.messages.boxes[0].icon, BoxIcon::None);
    QCOMPARE(f.messages.boxes[0].buttons, BoxButtons::Ok);
    if (texts.size() == 2) {
        QCOMPARE(f.messages.boxes[1].caption, QStringLiteral("エラー"));
        QCOMPARE(f.messages.boxes[1].icon, BoxIcon::Error);
        QCOMPARE(f.messages.boxes[1].buttons, BoxButtons::Ok);
    }
    QCOMPARE(TransferFiles(), files);
    QVERIFY(RunButtonsEnabled(window, true));
    QCOMPARE(Control<QProgressBar>(window, "1028")->value(), 0);
    for (const char* id : {"1018", "1019", "1020", "1021", "1022"}) {
        QVERIFY(Control(window, id)->isHidden());
    }
    QCOMPARE(window.AnimationStep(), 0);
    // The settings were saved at the close of the run, and the title shows the free space.
    QVERIFY(QFileInfo::exists(QStringLiteral("korvex.ini")));
    QVERIFY(IsFreeSpaceTitle(window.windowTitle()));
}

void MainWindowTest::percentageColourAndTitleTickByTick() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    // Sets the free-space title at once instead of waiting for it. The first ticks must leave
    // exactly this text in place.
    window.UpdateFreeSpaceTitle();
    const QString freeTitle = window.windowTitle();

    // A run watched without a worker: the counters are set here, one tick at a time.
    window.Session().run.state.store(Running);
    window.Session().run.capacityMb.store(30);
    struct Tick {
        std::int32_t copiedBytes;
        QColor colour;
        int position;
        QString title;
    };
    // At 30 MB one percent is 30 * 10240 = 307200 bytes, rounded down, and each limit is tried one
    // byte below and exactly on it. 3071999 is still 9% and red, 3072000 is 10% and white. Yellow
    // begins at 30% and green at 60%. At 0% the title keeps the free space.
    const Tick ticks[] = {
        {0, QColor(255, 0, 0), 0, freeTitle},
        {307199, QColor(255, 0, 0), 0, freeTitle},
        {307200, QColor(255, 0, 0), 1, QStringLiteral("1%")},
        {3071999, QColor(255, 0, 0), 9, QStringLiteral("9%")},
        {3072000, QColor(255, 255, 255), 10, QStringLiteral("10%")},
        {9215999, QColor(255, 255, 255), 29, QStringLiteral("29%")},
        {9216000, QColor(255, 255, 0), 30, QStringLiteral("30%")},
        {18431999, QColor(255, 255, 0), 59, QStringLiteral("59%")},
        {18432000, QColor(0, 210, 0), 60, QStringLiteral("60%")},
        {30720000, QColor(0, 210, 0), 100, QStringLiteral("100%")},
        // A full 30 MB computes 102: the bars and the title keep their last value.
        {31457280, QColor(0, 210, 0), 100, QStringLiteral("100%")},
    };
    for (const Tick& tick : ticks) {
        window.Session().run.copiedBytes.store(tick.copiedBytes);
        window.OnTimer(kTransferTimerId);
        // All three bars must follow, including the two that the window keeps hidden.
        for (const char* id : {"1017", "1023", "1028"}) {
            auto* bar = Control<QProgressBar>(window, id);
            QCOMPARE(bar->palette().color(QPalette::Highlight), tick.colour);
            QCOMPARE(bar->value(), tick.position);
        }
        QCOMPARE(window.windowTitle(), tick.title);
    }

    // A capacity of 0 shows nothing new, not even a colour.
    window.Session().run.capacityMb.store(0);
    // Zero bytes would turn the bars red under a normal capacity, so the green that remains shows
    // that the tick changed nothing.
    window.Session().run.copiedBytes.store(0);
    window.OnTimer(kTransferTimerId);
    QCOMPARE(Control<QProgressBar>(window, "1028")->palette().color(QPalette::Highlight),
             QColor(0, 210, 0));

    // The tick that finds Done ends the run: it sets the state back to Idle and empties the bar.
    window.Session().run.state.store(Done);
    window.OnTimer(kTransferTimerId);
    QCOMPARE(window.Session().run.state.load(), Idle);
    QCOMPARE(Control<QProgressBar>(window, "1028")->value(), 0);
}

void MainWindowTest::animationCycle() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());

    const char* const frames[] = {"1018", "1019", "1020", "1021", "1022"};
    // Joins the ids of all frames that are not hidden, so two frames shown at once give a longer
    // string and fail the comparison. It works without showing the window, because it reads the
    // frames' own flags.
    auto shownFrame = [&]() {
        QString shown;
        for (const char* id : frames) {
            if (!Control(window, id)->isHidden()) {
                shown += QString::fromLatin1(id);
            }
        }
        return shown;
    };
    QCOMPARE(shownFrame(), QString());

    window.Session().run.state.store(Running);
    window.Session().run.capacityMb.store(30);
    // Two whole cycles: 1018 to 1021 stay 4 ticks each, 1022 stays 12.
    for (int tick = 0; tick < 2 * kAnimationTicks; ++tick) {
        const int step = tick % kAnimationTicks;
        // A tick shows the frame for the current step and only then moves on, so the step is
        // checked before and after it. After the last step it returns to 0.
        QCOMPARE(window.AnimationStep(), step);
        window.OnTimer(kTransferTimerId);
        // Steps 0 to 3 give 1018, and steps 12 to 15 give 1021. From step 16 on the division
        // yields 4 or more, and std::min holds it at 1022 until the cycle ends.
        const char* expected = frames[std::min(step / 4, 4)];
        QCOMPARE(shownFrame(), QString::fromLatin1(expected));
        QCOMPARE(window.AnimationStep(), (step + 1) % kAnimationTicks);
    }

    // Mid-cycle, the closing tick hides the frames and starts the next run's cycle afresh.
    for (int tick = 0; tick < 6; ++tick) {
        window.OnTimer(kTransferTimerId);
    }
    window.Session().run.state.store(Done);
    window.OnTimer(kTransferTimerId);
    QCOMPARE(shownFrame(), QString());
    QCOMPARE(window.AnimationStep(), 0);
    // Idle ticks do nothing.
    window.OnTimer(kTransferTimerId);
    QCOMPARE(window.AnimationStep(), 0);
}

void MainWindowTest::progressLineShownOnceAndKeptAcrossRuns() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    auto* box = Control<QLineEdit>(window, "1003");
    auto* list = Control<QListWidget>(window, "1006");

    auto rows = [&]() {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) {
            texts << list->item(i)->text();
        }
        return texts;
    };

    window.Session().run.state.store(Running);
    window.Session().run.capacityMb.store(30);
    window.OnTimer(kTransferTimerId);
    // A run that has not reported a line yet adds no empty row.
    QCOMPARE(list->count(), 0);

    window.Session().run.progressLine.Store("0001 first.mp3");
    // Two ticks see the same line, but the list gets one row. The handler must take note of a line
    // once and not at each tick.
    window.OnTimer(kTransferTimerId);
    window.OnTimer(kTransferTimerId);
    QCOMPARE(box->text(), QStringLiteral("0001 first.mp3"));
    QCOMPARE(rows(), QStringList({QStringLiteral("0001 first.mp3")}));

    window.Session().run.progressLine.Store("0002 二曲目.mp3");
    // The line and the end of the run arrive together. The closing tick must still show the line,
    // or the last song would be missing from the list.
    window.Session().run.state.store(Done);
    window.OnTimer(kTransferTimerId);
    QCOMPARE(box->text(), QStringLiteral("0002 二曲目.mp3"));
    QCOMPARE(list->currentRow(), 1);

    // The next run adds to the same list; the newest row is the selected one.
    window.Session().run.state.store(Running);
    window.Session().run.progressLine.Store("0003 third.mp3");
    window.OnTimer(kTransferTimerId);
    QCOMPARE(rows(),
             QStringList({QStringLiteral("0001 first.mp3"), QStringLiteral("0002 二曲目.mp3"),
                          QStringLiteral("0003 third.mp3")}));
    QCOMPARE(list->currentRow(), 2);
    // ProgressRow() has counted the three rows of both runs, while currentRow() starts at 0 and so
    // stands at 2.
    QCOMPARE(window.ProgressRow(), 3);
    window.Session().run.state.store(Done);
    window.OnTimer(kTransferTimerId);
}

void MainWindowTest::closingRefusedDuringRun_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("closeRunFirst");
    QTest::newRow("Exit") << "exit" << true;
    // Here the worker is done but the timer has not noticed it yet, so closing has to look at the
    // state itself and not rely on the closing tick.
    QTest::newRow("Exit before the closing tick") << "exit" << false;
    QTest::newRow("close box") << "close" << true;
    QTest::newRow("Escape") << "escape" << true;
}

// Tries to close twice in the same way: during the run, which must be refused with a message, and
// after the worker is done, which must succeed.
void MainWindowTest::closingRefusedDuringRun() {
    QFETCH(QString, how);
    QFETCH(bool, closeRunFirst);

    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();
    // The window must really be on screen, as the checks below rely on isVisible() and one row
    // sends it a key.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto tryToClose = [&]() {
        if (how == QLatin1String("exit")) {
            Control<QPushButton>(window, "1")->click();
        } else if (how == QLatin1String("close")) {
            window.close();
        } else {
            QTest::keyClick(&window, Qt::Key_Escape);
        }
    };

    window.Session().run.state.store(Running);
    window.Session().run.capacityMb.store(30);
    tryToClose();
    QVERIFY(window.isVisible());
    QCOMPARE(f.messages.Texts(), QStringList({QStringLiteral("伝送中です。")}));
    QCOMPARE(f.messages.boxes[0].caption, QString());  // the program's name
    QCOMPARE(f.messages.boxes[0].buttons, BoxButtons::Ok);
    QCOMPARE(f.messages.boxes[0].icon, BoxIcon::None);

    window.Session().run.state.store(Done);
    if (closeRunFirst) {
        window.OnTimer(kTransferTimerId);
    }
    // Cleared only after the optional closing tick, so that neither the refusal nor the run's own
    // closing messages count in the check for silence below.
    f.messages.boxes.clear();
    tryToClose();
    QVERIFY(!window.isVisible());
    // Closing after the worker has finished shows no closing messages.
    QVERIFY(f.messages.boxes.empty());
    // Closing also stops the watch timer, even in the row where no closing tick came before.
    QVERIFY(!window.TransferTimerActive());
}

// The settings hold the item number and the main window shows the label: 5 is 960MB, and 3 is the
// 240MB that start-up selected.
void MainWindowTest::setupButton_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<int>("combodefSaved");
    QTest::newRow("OK") << true << QStringLiteral(" 960MB") << 5;
    QTest::newRow("Cancel") << false << QStringLiteral(" 240MB") << 3;
}

void MainWindowTest::setupButton() {
    QFETCH(bool, confirm);
    QFETCH(QString, shownAfter);
    QFETCH(int, combodefSaved);

    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();
    // Saved whatever the outcome: the file comes back even after Cancel.
    QVERIFY(QFile::remove(QStringLiteral("korvex.ini")));

    ModalDriver driver;
    bool fromButton = false;
    // Starts as the opposite of the expected value, so the comparison below fails unless the step
    // really ran and read the dialog.
    bool confirmed = !confirm;
    driver.Then([confirm, &fromButton, &confirmed](QWidget* setup) {
        QVERIFY(!Control(*setup, "1016")->isHidden());
        QVERIFY(Control(*setup, "1")->isEnabled());
        // Item 5 is chosen in both rows. Cancel must drop it, in the main window's box as well as
        // in the saved settings.
        Control<QComboBox>(*setup, "1016")->setCurrentIndex(5);
        auto* config = qobject_cast<SetupDialog*>(setup);
        QVERIFY(config != nullptr);
        fromButton = config->FromButton();
        QVERIFY(ClickButton(setup, confirm ? "1" : "2"));
        // Read within the step, while the dialog still exists; after the click on 1009 returns the
        // pointer may no longer be used.
        confirmed = config->Confirmed();
    });
    // Setup is modal, so click() returns only once the queued step has closed it. The checks below
    // need no waiting.
    Control<QPushButton>(window, "1009")->click();
    QVERIFY(driver.AllUsed());
    QVERIFY(fromButton);
    QCOMPARE(confirmed, confirm);
    QCOMPARE(Control<QComboBox>(window, "1016")->currentText(), shownAfter);
    QVERIFY(QFileInfo::exists(QStringLiteral("korvex.ini")));
    const auto stored = NewSession();
    QVERIFY(stored);
    stored->settings = LoadSettings(stored->folder.Files());
    QCOMPARE(stored->settings.capacityItem, combodefSaved);
    // Setup leaves the buttons as start-up set them.
    QVERIFY(RunButtonsEnabled(window, true));
}

void MainWindowTest::folderButtonOpensTransferFolder() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();
    Control<QPushButton>(window, "1008")->click();
    // The shell must get the absolute path in file-system bytes, although the setting holds just
    // the relative name, and there must be exactly one such event.
    QCOMPARE(f.shell.events,
             QList<QByteArray>({QFile::encodeName(QDir::current().filePath("qMp3"))}));
}

void MainWindowTest::aboutItemInContextMenu() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    f.UseRealMessageBoxes();
    QVERIFY(PrepareReadyFolder({}));
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();

    // With this policy Qt builds the context menu from the window's actions, so checking that list
    // checks the menu without opening it.
    QCOMPARE(window.contextMenuPolicy(), Qt::ActionsContextMenu);
    const QList<QAction*> actions = window.actions();
    // Guards the index below: with fewer than two actions, size() - 2 would be negative.
    QVERIFY(actions.size() >= 2);
    QVERIFY(actions[actions.size() - 2]->isSeparator());
    QAction* about = actions.last();
    QCOMPARE(about->text(), QStringLiteral("tunvaleのﾊﾞｰｼﾞｮﾝ情報(&A)..."));
    QCOMPARE(about->objectName(), QStringLiteral("16"));

    ModalDriver driver;
    driver.Then([](QWidget* box) { QVERIFY(ClickButton(box, "1")); });
    // trigger() returns once the queued step has closed the box, so the result can be read
    // straight away.
    about->trigger();
    QCOMPARE(driver.seen.size(), 1);
    QVERIFY(driver.seen[0].endsWith(QStringLiteral("AboutBox")));

    // Other command ids open nothing; the low four bits do not count.
    window.OnSysCommand(0xF060);
    driver.Then([](QWidget* box) { QVERIFY(ClickButton(box, "1")); });
    // Sets three of the low four bits, and About must still open.
    window.OnSysCommand(kAboutCommandId | 0x7);
    // Two boxes in all, one from the menu item and one from the call just made, so the earlier
    // 0xF060 opened none.
    QCOMPARE(driver.seen.size(), 2);
}

// The include that follows is needed because the class with Q_OBJECT is defined in a .cpp file:
// its moc output has to be compiled where the class definition is visible.
TUNVALE_UI_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
