// The extension prompt, the Add flow, the add confirmation list and the small dialogs, driven
// as a user drives them (offscreen), in a temporary working folder.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "dialogs.h"
#include "extension_prompt.h"
#include "folder_chooser.h"
#include "new_songs_dialog.h"
#include "platform/file_system.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "small_dialogs.h"
#include "store/song_list.h"
#include "store/song_row.h"
#include "support/ui_test_main.h"
#include "support/window_fixture.h"

using namespace tunvale;
using namespace tunvale::windowtest;

namespace {

// While a search runs, the prompt's title switches between these two texts, and the second is the
// first behind two full-width blanks. The blink test compares the titles by position, so the pair
// must match the prompt's wording exactly.
const QString kSearching = QStringLiteral("曲データ検索中！");
const QString kSearchingIndented = QStringLiteral("　　曲データ検索中！");

// A music folder: two songs with the extension mp3 in two letter cases, one ogg, one
// folder named like the transfer folder (never scanned). Returns its absolute path.
QByteArray MakeMusicFolder(WorkDir& dir) {
    dir.Write("music/a.mp3", Mp3Bytes(1000));
    // The capital letters and the subfolder are deliberate. A scan for mp3 only reaches the
    // expected two songs if it ignores letter case and walks into subfolders, and it would reach
    // three if it also took the qMp3 file.
    dir.Write("music/Sub/b.MP3", Mp3Bytes(2000));
    dir.Write("music/c.ogg", QByteArray(300, 'x'));
    dir.Write("music/qMp3/0001.mp3", Mp3Bytes(500));
    return QFile::encodeName(dir.Path() + "/music");
}

void SetScanFolder(app::Session& session, const QByteArray& folder) {
    session.scan.folder = folder.toStdString();
}

// Widgets are looked up by object name, which here is the number of the control: 1026 is the
// extension field, 1027 the song list, 1 is OK and 2 is Cancel. A missing widget gives null, and
// the callers use the result unchecked, so a renamed control crashes the test instead of failing a
// comparison.
QLineEdit* Field(QWidget* window) {
    return window->findChild<QLineEdit*>("1026");
}
QAbstractButton* Button(QWidget* window, const char* id) {
    return window->findChild<QAbstractButton*>(QString::fromLatin1(id));
}

// Returns the list's texts from top to bottom, with the header as row 0 and the first song as row
// 1. Without a list widget the result is empty, so the callers' size checks fail before any row is
// indexed.
QStringList Rows(QWidget* window) {
    QStringList rows;
    auto* list = window->findChild<QListWidget*>("1027");
    for (int i = 0; list != nullptr && i < list->count(); ++i) {
        rows << list->item(i)->text();
    }
    return rows;
}

// The name is relative, so it is looked up in the current working folder. A file that cannot be
// opened gives the same empty result as an empty file.
QByteArray ReadAll(const char* name) {
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The record starts zeroed and at most size - 1 bytes of the path are copied, so the last byte
// stays zero and an overlong path is cut but still terminated.
SongRecord Record(SongState state, const char* path, std::uint32_t size) {
    SongRecord record{};
    record.state = state;
    record.size = size;
    std::strncpy(record.path, path, sizeof record.path - 1);
    return record;
}

}  // namespace

// Tests for the dialogs, run by Qt Test as private slots; a slot ending in _data supplies the rows
// for the test of the same name. A test that scans sets up its fixture, session and folder first,
// then the FolderScan, then the prompt that uses it. Modal windows block their caller, so the
// answers are queued in a ModalDriver before the call that opens them. Results are read from the
// session, from the recorded messages and from the files written.
class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void promptTakesTheExtension_data();
    void promptTakesTheExtension();
    void promptBlinksAndHoldsWhileSearching();
    void promptClosesWhenTheWorkerCannotStart();
    void promptStartsAtOnceForMaintenance();
    void promptAsksFirstWhenMaintenanceHasNoExtension();
    void promptShowsARealErrorBox();
    void addFlow_data();
    void addFlow();
    void addFlowSavesTheSettingsAfterACancelledPrompt();
    void addFlowEndsQuietlyWhenNoFolderIsChosen();
    void addListShowsTheScannedSongs();
    void addListResult_data();
    void addListResult();
    void smallDialogsShowTheirTemplates();
};

void DialogsTest::promptTakesTheExtension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("searches");
    QTest::addColumn<int>("songs");

    // Nothing typed counts as no extension: the setting keeps its earlier mp3 and no search
    // starts.
    QTest::newRow("empty asks again") << QString() << QByteArray("mp3") << false << 0;
    QTest::newRow("lower case") << "mp3" << QByteArray("mp3") << true << 2;
    // The text is cut at the first blank and lowered, so "MP3 x" becomes mp3 and finds both a.mp3
    // and Sub/b.MP3.
    QTest::newRow("upper case ends at a blank") << "MP3 x" << QByteArray("mp3") << true << 2;
    // The same cut at the first blank leaves an empty extension here. Unlike an empty field this
    // is not refused: the empty text replaces mp3 in the settings, and the search runs and finds
    // nothing.
    QTest::newRow("leading blank leaves nothing") << " MP3" << QByteArray() << true << 0;
    // The dot is neither stripped nor refused, so the search runs for ".mp3" and matches none of
    // the files.
    QTest::newRow("the dot is kept") << ".mp3" << QByteArray(".mp3") << true << 0;
    QTest::newRow("other extension") << "Ogg" << QByteArray("ogg") << true << 1;
}

void DialogsTest::promptTakesTheExtension() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, stored);
    QFETCH(bool, searches);
    QFETCH(int, songs);

    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    SetScanFolder(*session, MakeMusicFolder(f.dir));

    app::FolderScan scan(*session, app::ScanKind::Add, f.services.startScanThread);

    ui::ExtensionPrompt prompt(nullptr, f.services, *session, scan);
    prompt.show();
    QCOMPARE(prompt.windowTitle(), QStringLiteral("拡張子を指定して下さい。"));
    QCOMPARE(Field(&prompt)->text(), QStringLiteral("mp3"));  // KAKUCYO at opening
    Field(&prompt)->setText(typed);
    Button(&prompt, "1")->click();

    if (searches) {
        // The search ends on another thread, so the event loop has to keep running until the
        // prompt notices and closes itself. The ten seconds are only an upper limit.
        QTRY_VERIFY_WITH_TIMEOUT(!prompt.isVisible(), 10000);
        QCOMPARE(prompt.result(), int(QDialog::Accepted));
        QCOMPARE(prompt.SearchState(), 2);
        // The scan result is 1 after a completed search, even one that found no songs. It is 0
        // when the worker could not start and 2 when no search has run.
        QCOMPARE(session->scan.result.load(), 1);
        QCOMPARE(LeadingCount(session->lists.scan), std::uint32_t(songs));
        QVERIFY(f.messages.boxes.empty());
    } else {
        // Gives the event loop a moment, so that a search or a close started by mistake would show
        // up in the checks below.
        QTest::qWait(50);
        QVERIFY(prompt.isVisible());
        QCOMPARE(prompt.SearchState(), 0);
        QCOMPARE(session->scan.result.load(), 2);
        // The field keeps what was typed, although the setting behind it still holds mp3.
        QCOMPARE(Field(&prompt)->text(), typed);
        QVERIFY(Field(&prompt)->isEnabled());
        QVERIFY(Button(&prompt, "1")->isEnabled());
        QVERIFY(Button(&prompt, "2")->isEnabled());
        QCOMPARE(f.messages.Texts(), QStringList{QStringLiteral("拡張子が入力されていません。")});
        QCOMPARE(f.messages.boxes[0].caption, QStringLiteral("エラー"));
        QVERIFY(f.messages.boxes[0].icon == ui::BoxIcon::Error);
    }
    QCOMPARE(QByteArray(session->settings.extension), stored);
}

void DialogsTest::promptBlinksAndHoldsWhileSearching() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    SetScanFolder(*session, MakeMusicFolder(f.dir));
    // A real scan that starts late, so that the prompt waits through a few passes.
    f.services.startScanThread = [](std::function<void()> scan) {
        return std::thread([scan] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            scan();
        });
    };

    app::FolderScan scan(*session, app::ScanKind::Add, f.services.startScanThread);

    ui::ExtensionPrompt prompt(nullptr, f.services, *session, scan);
    QStringList titles;
    // Connected before the click, so that the first change to the searching title is recorded too.
    connect(&prompt, &QWidget::windowTitleChanged, this,
            [&titles](const QString& title) { titles << title; });
    prompt.show();
    Button(&prompt, "1")->click();

    // Checked straight after the click, with no event loop in between: the prompt must lock itself
    // inside the click handler. The delayed worker cannot have finished by now.
    QCOMPARE(prompt.SearchState(), 1);
    QCOMPARE(prompt.windowTitle(), kSearching);
    QVERIFY(!Button(&prompt, "1")->isEnabled());
    QVERIFY(!Button(&prompt, "2")->isEnabled());
    QVERIFY(!Field(&prompt)->isEnabled());
    // Esc, the close box and another OK change nothing while the search runs.
    QTest::keyClick(&prompt, Qt::Key_Escape);
    prompt.close();
    // Called directly because the OK button is disabled; accept() itself must also refuse while
    // the search runs.
    prompt.accept();
    QVERIFY(prompt.isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(!prompt.isVisible(), 10000);
    QCOMPARE(prompt.result(), int(QDialog::Accepted));
    QCOMPARE(session->scan.result.load(), 1);
    QCOMPARE(LeadingCount(session->lists.scan), std::uint32_t(2));
    // The opening title may or may not have been reported as a change, so it is dropped before the
    // order is checked.
    titles.removeAll(QStringLiteral("拡張子を指定して下さい。"));
    // Three entries are the first searching title and at least two blinks, which have to fit into
    // the worker's 1300 ms delay plus the scan.
    QVERIFY2(titles.size() >= 3, qPrintable(titles.join('|')));
    for (int i = 0; i < titles.size(); ++i) {
        // Strict alternation: entries 0, 2, 4 are the plain text and entries 1, 3, 5 the indented
        // one.
        QCOMPARE(titles[i], i % 2 == 0 ? kSearching : kSearchingIndented);
    }
}

void DialogsTest::promptClosesWhenTheWorkerCannotStart() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    SetScanFolder(*session, MakeMusicFolder(f.dir));
    // Fails the way std::thread does when the system has no thread to give. The return type must
    // be written out, since a lambda that only throws would be deduced as returning void.
    f.services.startScanThread = [](const std::function<void()>&) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };

    app::FolderScan scan(*session, app::ScanKind::Create, f.services.startScanThread);

    ui::ExtensionPrompt prompt(nullptr, f.services, *session, scan);
    prompt.show();
    Button(&prompt, "1")->click();
    // The failure must not leave the prompt locked in its searching state: it still reaches state
    // 2 and closes, and only the scan result 0 tells it from a finished search.
    QTRY_VERIFY_WITH_TIMEOUT(!prompt.isVisible(), 5000);
    QCOMPARE(session->scan.result.load(), 0);
    QCOMPARE(prompt.SearchState(), 2);
}

void DialogsTest::promptStartsAtOnceForMaintenance() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    f.UseRealMessageBoxes();
    const auto session = NewSession();
    QVERIFY(session);
    SetScanFolder(*session, MakeMusicFolder(f.dir));
    // Stored in capitals so that the last check shows the start without a click lowers the
    // extension just as the OK button does.
    SetText(session->settings.extension, "MP3");
    ModalDriver driver;  // no answers: only closes what would be left open

    app::FolderScan scan(*session, app::ScanKind::Add, f.services.startScanThread);

    ui::ExtensionPrompt prompt(nullptr, f.services, *session, scan, /*startAtOnce=*/true);
    // Nobody clicks OK here. exec() returns only because the search starts by itself and closes
    // the prompt when it ends.
    QCOMPARE(prompt.exec(), int(QDialog::Accepted));
    QCOMPARE(session->scan.result.load(), 1);
    QCOMPARE(LeadingCount(session->lists.scan), std::uint32_t(2));
    QCOMPARE(QByteArray(session->settings.extension), QByteArray("mp3"));
}

void DialogsTest::promptAsksFirstWhenMaintenanceHasNoExtension() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    SetScanFolder(*session, MakeMusicFolder(f.dir));
    SetText(session->settings.extension, "");

    app::FolderScan scan(*session, app::ScanKind::Add, f.services.startScanThread);

    ui::ExtensionPrompt prompt(nullptr, f.services, *session, scan, /*startAtOnce=*/true);
    // Starts as true so that the check below also fails if the message handler is never called.
    bool shownBeforeMessage = true;
    // Replaced after the prompt was built, so this works only as long as the prompt looks up
    // showMessage in the services when it needs it.
    f.services.showMessage = [&](QWidget*, const ui::BoxRequest& request) {
        shownBeforeMessage = prompt.isVisible();
        return request.text.isEmpty() ? QMessageBox::Cancel : QMessageBox::Ok;
    };
    // A value the field cannot hold by itself, so an empty string afterwards proves that the
    // driver step read the field.
    QString fieldWhenOpen = QStringLiteral("?");
    bool enabledWhenOpen = false;
    ModalDriver driver;
    driver.Then([&](QWidget* window) {
        fieldWhenOpen = Field(window)->text();
        enabledWhenOpen = Field(window)->isEnabled() && Button(window, "1")->isEnabled();
        Button(window, "2")->click();
    });

    QCOMPARE(prompt.exec(), int(QDialog::Rejected));
    QVERIFY(driver.AllUsed());
    // With no stored extension the immediate start is refused first, while the prompt is still
    // hidden. Only after the message does the window open, empty and enabled, for the user to type
    // in.
    QVERIFY(!shownBeforeMessage);
    QCOMPARE(fieldWhenOpen, QString());
    QVERIFY(enabledWhenOpen);
    QCOMPARE(session->scan.result.load(), 2);
    // The refusal puts mp3 back into the settings although they were empty and the prompt was then
    // cancelled.
    QCOMPARE(QByteArray(session->settings.extension), QByteArray("mp3"));
}

void DialogsTest::promptShowsARealErrorBox() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    f.UseRealMessageBoxes();
    const auto session = NewSession();
    QVERIFY(session);
    app::FolderScan scan(*session, app::ScanKind::Create, f.services.startScanThread);
    ui::ExtensionPrompt prompt(nullptr, f.services, *session, scan);
    prompt.show();
    Field(&prompt)->setText(QString());

    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ModalDriver driver;
    // The box blocks inside the OK click further down, so this answer must be queued before that
    // click.
    driver.Then([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box == nullptr) {
            return;  // closed by the driver; the checks below fail
        }
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    Button(&prompt, "1")->click();

    QVERIFY(driver.AllUsed());
    QCOMPARE(text, QStringLiteral("拡張子が入力されていません。"));
    QCOMPARE(title, QStringLiteral("エラー"));
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(prompt.isVisible());
    QCOMPARE(QByteArray(session->settings.extension), QByteArray("mp3"));
}

// The scan finds two songs in each row, so the expected count is the old count plus two, capped at
// the limit, or the old count when the list is cancelled.
void DialogsTest::addFlow_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("songsBefore");
    QTest::addColumn<int>("songsAfter");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("leftOut");  // the limit message that follows it

    QTest::newRow("confirmed") << true << 1 << 3 << QStringLiteral("ﾌﾟﾚｲﾘｽﾄ追加しました。")
                               << QString();
    QTest::newRow("cancelled") << false << 1 << 1 << QString() << QString();
    constexpr int kLimit = static_cast<int>(kSongListLimit);
    // One place is free for two songs: 49999 + 1 = 50000. One song is added and one left out,
    // which still counts as success, with the limit message second.
    QTest::newRow("room for one")
        << true << kLimit - 1 << kLimit << QStringLiteral("ﾌﾟﾚｲﾘｽﾄ追加しました。")
        << QStringLiteral("曲数が上限の 50000 曲に達しました。1 曲は登録されていません。");
    // Nothing fits, so the add itself is reported as failed and both songs are counted as left
    // out.
    QTest::newRow("full list")
        << true << kLimit << kLimit << QStringLiteral("ﾌﾟﾚｲﾘｽﾄ追加失敗しました。")
        << QStringLiteral("曲数が上限の 50000 曲に達しました。2 曲は登録されていません。");
}

void DialogsTest::addFlow() {
    QFETCH(bool, confirm);
    QFETCH(int, songsBefore);
    QFETCH(int, songsAfter);
    QFETCH(QString, message);
    QFETCH(QString, leftOut);

    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    const QByteArray music = MakeMusicFolder(f.dir);
    std::vector<SongEntry> songs;
    for (int i = 0; i < songsBefore; ++i) {
        // The old songs are marked Transferred so that a newly added one, which must be Waiting,
        // cannot be mistaken for them.
        songs.push_back({"/old/" + QByteArray::number(i) + ".mp3", 10, SongState::Transferred});
    }
    QVERIFY(WriteSongListFile(kDefaultSongListName, songs));
    const QByteArray before = ReadAll(kDefaultSongListName);
    SetText(session->settings.lastChosenFolder, "/earlier/music");

    f.chosenFolder = QFile::decodeName(music);
    QString listTitle;
    QStringList rows;
    bool cancelShown = false;
    ModalDriver driver;
    // RunAddFlow blocks in each window in turn, so both answers are queued before it is called, in
    // the order in which the windows open.
    driver.Then([](QWidget* window) {
        Field(window)->setText(QStringLiteral("MP3"));
        Button(window, "1")->click();
    });
    driver.Then([&](QWidget* window) {
        listTitle = window->windowTitle();
        rows = Rows(window);
        cancelShown = Button(window, "2")->isVisible();
        Button(window, confirm ? "1" : "2")->click();
    });

    ui::RunAddFlow(nullptr, f.services, *session);

    QVERIFY(driver.AllUsed());
    QCOMPARE(driver.seen,
             (QStringList{"tunvale::ui::ExtensionPrompt", "tunvale::ui::NewSongsDialog"}));
    QCOMPARE(f.choosers.size(), 1);
    QCOMPARE(f.choosers[0].first, QStringLiteral("追加曲の入っているフォルダを選択してください"));
    // The folder chosen last time is where the chooser starts.
    QCOMPARE(f.choosers[0].second, QStringLiteral("/earlier/music"));
    QCOMPARE(listTitle, QStringLiteral("qPlayLst.dat"));
    QVERIFY(cancelShown);
    // The header and both songs are listed in every case, even when the song list has room for one
    // or none; the limit is applied only after confirmation.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QString::fromUtf8(kSongRowHeader));
    QVERIFY(rows[1].contains(QFile::decodeName(music) + "/a.mp3"));
    QVERIFY(rows[2].contains(QFile::decodeName(music) + "/Sub/b.MP3"));

    QStringList messages;
    for (const QString& text : {message, leftOut}) {
        if (!text.isEmpty()) {
            messages << text;
        }
    }
    QCOMPARE(f.messages.Texts(), messages);
    if (!message.isEmpty()) {
        // Only a list that was already full is an error. A partly filled add keeps the normal
        // caption and no icon.
        const bool failed = songsBefore == static_cast<int>(kSongListLimit);
        QCOMPARE(f.messages.boxes[0].caption,
                 failed ? QStringLiteral("エラー") : QStringLiteral("確認"));
        QVERIFY(f.messages.boxes[0].icon == (failed ? ui::BoxIcon::Error : ui::BoxIcon::None));
    }

    // Cleared first, so that the records checked below can only come from the file.
    ZeroImage(session->lists.list);
    // The file never holds fewer than kSongListRecords records, so a list of 3 songs is still that
    // long. It grows only when there are more songs than that.
    const std::size_t records = std::max(std::size_t(songsAfter), kSongListRecords);
    QCOMPARE(ReadSongList(RealFiles(), kDefaultSongListName, session->lists.list),
             long(records * kSongRecordSize));
    QCOMPARE(LeadingCount(session->lists.list), std::uint32_t(songsAfter));
    if (songsAfter == songsBefore) {
        // When nothing is added, by cancelling or for lack of room, the file must stay the same
        // byte for byte.
        QVERIFY(ReadAll(kDefaultSongListName) == before);
    } else {
        // Counting from 0, the index songsBefore is the first new record: with one old song it is
        // record 1.
        const SongRecord& added = session->lists.list[std::size_t(songsBefore)];
        QVERIFY(added.state == SongState::Waiting);
        QCOMPARE(added.number, std::uint16_t(0));
    }

    // The chosen folder and the extension are kept for the next time.
    const auto stored = NewSession();
    QVERIFY(stored);
    stored->settings = LoadSettings(stored->folder.Files());
    QCOMPARE(QByteArray(stored->settings.lastChosenFolder), music);
    QCOMPARE(QByteArray(stored->settings.extension), QByteArray("mp3"));
}

// A prompt confirmed empty leaves "mp3" in KAKUCYO; cancelled then, the flow still saves it,
// so that the next prompt and maintenance find it.
void DialogsTest::addFlowSavesTheSettingsAfterACancelledPrompt() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    const QByteArray music = MakeMusicFolder(f.dir);
    // Something other than mp3, so that finding mp3 at the end shows the refused prompt has
    // replaced it.
    SetText(session->settings.extension, "flac");
    f.chosenFolder = QFile::decodeName(music);
    ModalDriver driver;
    driver.Then([](QWidget* prompt) {
        Field(prompt)->setText(QString());
        Button(prompt, "1")->click();  // the empty extension is refused with a message
        Button(prompt, "2")->click();
    });
    ui::RunAddFlow(nullptr, f.services, *session);

    QVERIFY(driver.AllUsed());
    QCOMPARE(f.messages.Texts(), QStringList{QStringLiteral("拡張子が入力されていません。")});
    const auto stored = NewSession();
    QVERIFY(stored);
    stored->settings = LoadSettings(stored->folder.Files());
    QCOMPARE(QByteArray(stored->settings.extension), QByteArray("mp3"));
    QCOMPARE(QByteArray(stored->settings.lastChosenFolder), music);
}

void DialogsTest::addFlowEndsQuietlyWhenNoFolderIsChosen() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    // Has no answers queued; it only records windows, and the flow must open none.
    ModalDriver driver;
    ui::RunAddFlow(nullptr, f.services, *session);
    QVERIFY(driver.seen.isEmpty());
    QVERIFY(f.messages.boxes.empty());
    // Leaving the folder chooser without a choice must not create a settings file or set a scan
    // folder.
    QVERIFY(!QFile::exists(QString::fromLatin1(kSettingsFileName)));
    QCOMPARE(session->scan.folder[0], '\0');
}

void DialogsTest::addListShowsTheScannedSongs() {
    const auto session = NewSession();
    QVERIFY(session);
    SetText(session->settings.songListName, "mine.dat");
    // Paths are stored with doubled slashes, and the rows must show them single: "//music//a.mp3"
    // appears as "/music/a.mp3".
    session->lists.scan[0] = Record(SongState::Waiting, "//music//a.mp3", 1234);
    // A song whose path was too long is not hidden; it gets its row like the others, with the path
    // as far as it was kept.
    session->lists.scan[1] = Record(SongState::PathTooLong, "//music//long//b.mp", 99);

    ui::NewSongsDialog list(nullptr, *session);
    list.show();
    QCOMPARE(list.windowTitle(), QStringLiteral("mine.dat"));
    const QStringList rows = Rows(&list);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QString::fromUtf8(kSongRowHeader));
    char row[kSongRowBytes];
    for (unsigned i = 0; i < 2; ++i) {
        // Songs are numbered from 1 and row 0 is the header, so record 0 has number 1 and stands
        // in row 1.
        FormatSongRow(session->lists.scan[i], i + 1, row, session->codePage);
        QCOMPARE(rows[int(i) + 1], QString::fromUtf8(row));
        QVERIFY(!rows[int(i) + 1].contains("//"));
    }
    QVERIFY(rows[1].contains(QStringLiteral("/music/a.mp3")));
    QVERIFY(Button(&list, "2")->isVisible());
    list.reject();
}

void DialogsTest::addListResult_data() {
    QTest::addColumn<int>("viewOnly");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("songs");
    QTest::addColumn<int>("result");

    QTest::newRow("OK") << 0 << "ok" << true << 1;
    // An empty list can still be accepted; it then shows the header alone.
    QTest::newRow("OK on an empty list") << 0 << "ok" << false << 1;
    QTest::newRow("Enter") << 0 << "enter" << true << 1;
    QTest::newRow("Cancel") << 0 << "cancel" << true << 2;
    QTest::newRow("Escape") << 0 << "escape" << true << 2;
    QTest::newRow("close box") << 0 << "close" << true << 2;
    // View-only mode hides Cancel but leaves the results alone: OK still accepts, and Escape or
    // the close box still rejects.
    QTest::newRow("viewer OK") << 1 << "ok" << true << 1;
    QTest::newRow("viewer Escape") << 1 << "escape" << true << 2;
    QTest::newRow("viewer close box") << 1 << "close" << true << 2;
}

void DialogsTest::addListResult() {
    QFETCH(int, viewOnly);
    QFETCH(QString, how);
    QFETCH(bool, songs);
    QFETCH(int, result);

    const auto session = NewSession();
    QVERIFY(session);
    if (songs) {
        session->lists.scan[0] = Record(SongState::Waiting, "//music//a.mp3", 1);
    }
    ui::NewSongsDialog list(nullptr, *session, viewOnly == 1);
    list.show();
    QCOMPARE(Rows(&list).size(), songs ? 2 : 1);
    QCOMPARE(Button(&list, "2")->isVisible(), viewOnly == 0);
    if (how == "ok") {
        Button(&list, "1")->click();
    } else if (how == "enter") {
        // Sent to the dialog and not to a button, so it passes only if Enter triggers OK as the
        // default.
        QTest::keyClick(&list, Qt::Key_Return);
    } else if (how == "cancel") {
        Button(&list, "2")->click();
    } else if (how == "escape") {
        QTest::keyClick(&list, Qt::Key_Escape);
    } else {
        list.close();
    }
    QVERIFY(!list.isVisible());
    // OK (1) accepts the list; every other way of closing (2) rejects it.
    QCOMPARE(list.result(), result == 1 ? int(QDialog::Accepted) : int(QDialog::Rejected));
}

void DialogsTest::smallDialogsShowTheirTemplates() {
    struct Case {
        QDialog* dialog;
        QString title;
        QStringList texts;
    };
    // Declared before the two dialogs built from it, so it is destroyed after them.
    const ui::UiSpeech speech(Speech::Japanese());
    ui::FirstRunMessage message(speech);
    ui::AboutBox about(speech);
    const Case cases[] = {
        {&message, "Message", {"korvex Ver. 1.1"}},
        {&about, "tunvale Ver.", {"tunvale Ver. 1.0"}},
    };
    for (const Case& c : cases) {
        c.dialog->show();
        QCOMPARE(c.dialog->windowTitle(), c.title);
        QStringList texts;
        bool banner = false;
        for (QLabel* label : c.dialog->findChildren<QLabel*>()) {
            // A label with a picture is taken as the banner and any other as text, so each dialog
            // needs at least one picture to pass.
            if (!label->pixmap().isNull()) {
                banner = true;
                // The banner lies inside the dialog, nothing of it cut off.
                QVERIFY(c.dialog->rect().contains(label->geometry()));
            } else {
                texts << label->text();
                // A label narrower than its size hint would cut off its text.
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
            }
        }
        QVERIFY(banner);
        QVERIFY(texts.contains(c.texts[0]));
        QTest::keyClick(c.dialog, Qt::Key_Escape);
        QVERIFY(!c.dialog->isVisible());
        // Shown again so that OK is tested on its own, after Escape has already closed the dialog
        // once.
        c.dialog->show();
        Button(c.dialog, "1")->click();
        QVERIFY(!c.dialog->isVisible());
    }
}

// The test class is declared in a source file, so its generated moc code has to be included here,
// after the class; without it the Q_OBJECT parts would be undefined at link time.
TUNVALE_UI_TEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
