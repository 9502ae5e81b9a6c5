// Random song play: start-up play, clicks on the picture and the tray icon, and continuous
// play timed by each song's play length while the marker file is present.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTest>

#include "app.h"
#include "main_window.h"
#include "media/mp3_length.h"
#include "song_play.h"
#include "store/song_list_ops.h"
#include "support/ui_test_main.h"
#include "support/window_fixture.h"
#include "transfer/run_state.h"

using namespace tunvale;
using namespace tunvale::ui;
using namespace tunvale::windowtest;

namespace {

// 77 frames of 128 kbit/s: about two seconds.
constexpr int kShortMp3Bytes = 77 * 417;

struct Songs {
    std::vector<SongEntry> entries;
    QSet<QByteArray> storedPaths;
    int mp3Seconds = 0;  // the play length (with its margin) of each MP3 song
};

// Songs in the working folder: `mp3` short MP3 files and `other` files that are no MP3.
Songs MakeSongs(WorkDir& dir, int mp3, int other) {
    Songs songs;
    for (int i = 0; i < mp3 + other; ++i) {
        const bool isMp3 = i < mp3;
        const QString name = QStringLiteral("music/%1%2")
                                 .arg(i)
                                 .arg(isMp3 ? QStringLiteral(".mp3") : QStringLiteral(".wav"));
        const QByteArray contents = isMp3 ? Mp3Bytes(kShortMp3Bytes) : QByteArray("RIFF....");
        const QByteArray path = dir.Write(name, contents);
        songs.entries.push_back({path, std::uint32_t(contents.size())});
        songs.storedPaths.insert(QByteArray(path).replace("/", "//"));
        if (isMp3) {
            songs.mp3Seconds = int(Mp3PlaySeconds(path.constData()));
        }
    }
    return songs;
}

}  // namespace

class SongPlayTest : public QObject {
    Q_OBJECT

  private slots:

    void startUpPlay_data();
    void startUpPlay();
    void continuousPlayFollowsPlayLengths();
    void suppressedWhileSongListWindowIsOpen();
    void clicksOpenASongWithABeep_data();
    void clicksOpenASongWithABeep();
    void nothingToPlay();
    void exitStopsThePlayTimer();
};

void SongPlayTest::startUpPlay_data() {
    QTest::addColumn<int>("startup");
    QTest::addColumn<QString>("marker");  // "", "present" or "read-only"
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("continuous");

    QTest::newRow("STARTUP 1 without marker") << 1 << "" << true << false;
    QTest::newRow("STARTUP 2 counts as on") << 2 << "" << true << false;
    QTest::newRow("STARTUP 0 with marker") << 0 << "present" << false << true;
    QTest::newRow("STARTUP 1 with marker") << 1 << "present" << true << true;
    QTest::newRow("read-only marker is not present") << 0 << "read-only" << false << false;
    QTest::newRow("neither") << 0 << "" << false << false;
}

void SongPlayTest::startUpPlay() {
    QFETCH(int, startup);
    QFETCH(QString, marker);
    QFETCH(bool, opened);
    QFETCH(bool, continuous);

    WindowFixture f;
    QVERIFY(f.IsValid());
    const Songs songs = MakeSongs(f.dir, 2, 0);
    QVERIFY(songs.mp3Seconds > 3);
    QVERIFY(PrepareReadyFolder(songs.entries, 3, startup));
    if (!marker.isEmpty()) {
        // Only the marker's presence counts, never what it holds.
        f.dir.Write(QStringLiteral("qContinue"), "ignored");
        if (marker == QLatin1String("read-only")) {
            QVERIFY(QFile::setPermissions(QStringLiteral("qContinue"), QFile::ReadOwner));
        }
    }
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());

    QCOMPARE(window.Play().ContinuousPlay, continuous ? 1 : 0);
    QCOMPARE(window.PlayTimerActive(), continuous);
    QVERIFY(!f.shell.events.contains("<beep>"));
    QCOMPARE(f.shell.Opened().size(), opened ? 1 : 0);
    if (opened) {
        QVERIFY(songs.storedPaths.contains(f.shell.Opened().first()));
    }
    // In continuous play the count starts from the song opened at start-up, else from 0.
    QCOMPARE(window.Play().SecondsLeft, continuous && opened ? songs.mp3Seconds : 0);
}

void SongPlayTest::continuousPlayFollowsPlayLengths() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const Songs songs = MakeSongs(f.dir, 2, 2);
    QVERIFY(songs.mp3Seconds > 3);
    QCOMPARE(Mp3PlaySeconds(songs.entries[3].path.constData()), 0u);
    QVERIFY(PrepareReadyFolder(songs.entries));
    f.dir.Write(QStringLiteral("qContinue"), "");
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    QVERIFY(window.PlayTimerActive());
    QVERIFY(f.shell.events.isEmpty());

    // Tick numbers at which songs were opened, and the songs.
    QList<int> openedAt;
    QList<QByteArray> opened;
    for (int tick = 1; tick <= 40; ++tick) {
        window.OnTimer(kPlayTimerId);
        if (f.shell.events.size() > opened.size()) {
            QCOMPARE(f.shell.events.size(), opened.size() + 1);
            opened << f.shell.events.last();
            openedAt << tick;
        }
    }
    // window.Play().SecondsLeft is 0 at start-up, so the first tick opens the first song. Each next
    // song follows on the (length + 1)-th tick after the last: a song whose length cannot be
    // measured is followed one tick later.
    QCOMPARE(openedAt.value(0), 1);
    QCOMPARE(QSet<QByteArray>(opened.begin(), opened.end()), songs.storedPaths);
    QCOMPARE(opened.size(), 4);
    for (int i = 1; i < opened.size(); ++i) {
        QByteArray previous = opened[i - 1];
        const int length = int(Mp3PlaySeconds(previous.constData()));
        QCOMPARE(openedAt[i] - openedAt[i - 1], length + 1);
    }
    // Every song has been played since start-up: the ticks keep trying, opening nothing.
    QVERIFY(!f.shell.events.contains("<beep>"));
}

void SongPlayTest::suppressedWhileSongListWindowIsOpen() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    f.UseRealMessageBoxes();
    const Songs songs = MakeSongs(f.dir, 3, 0);
    QVERIFY(songs.mp3Seconds > 3);
    QVERIFY(PrepareReadyFolder(songs.entries));
    f.dir.Write(QStringLiteral("qContinue"), "");
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();

    window.OnTimer(kPlayTimerId);
    QCOMPARE(f.shell.events.size(), 1);
    QCOMPARE(window.Play().SecondsLeft, songs.mp3Seconds);

    // The song list window has opened a song of the user's choice: the count still runs
    // down, but no song follows on its own.
    window.Play().PlaySuppressed = 1;
    for (int tick = 0; tick < songs.mp3Seconds + 5; ++tick) {
        window.OnTimer(kPlayTimerId);
    }
    QCOMPARE(window.Play().SecondsLeft, 0);
    QCOMPARE(f.shell.events.size(), 1);

    // Closing the song list window lifts it; the run-out count opens a song at the next tick.
    ModalDriver driver;
    driver.Then([](QWidget* list) { CloseWindow(list); });
    window.findChild<QPushButton*>(QStringLiteral("1004"))->click();
    QVERIFY(driver.AllUsed());
    QCOMPARE(window.Play().PlaySuppressed, 0);
    window.OnTimer(kPlayTimerId);
    QCOMPARE(f.shell.events.size(), 2);
}

void SongPlayTest::clicksOpenASongWithABeep_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("plays");

    QTest::newRow("picture") << "picture" << true;
    QTest::newRow("picture during a run") << "picture during a run" << true;
    QTest::newRow("tray left click") << "Trigger" << true;
    QTest::newRow("tray right click") << "Context" << false;
    QTest::newRow("tray double click") << "DoubleClick" << false;
    QTest::newRow("tray middle click") << "MiddleClick" << false;
}

void SongPlayTest::clicksOpenASongWithABeep() {
    QFETCH(QString, how);
    QFETCH(bool, plays);

    WindowFixture f;
    QVERIFY(f.IsValid());
    const Songs songs = MakeSongs(f.dir, 2, 0);
    QVERIFY(songs.mp3Seconds > 3);
    QVERIFY(PrepareReadyFolder(songs.entries));
    f.dir.Write(QStringLiteral("qContinue"), "");
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The next song is far off; a click starts the count again from its own song.
    window.Play().SecondsLeft = 100;

    QWidget* picture = window.findChild<QWidget*>(QStringLiteral("1024"));
    if (how == QLatin1String("picture")) {
        QTest::mouseClick(picture, Qt::LeftButton);
    } else if (how == QLatin1String("picture during a run")) {
        // An animation frame lies over the picture; the click still reaches the picture.
        window.Session().run.state.store(Running);
        window.Session().run.capacityMb.store(30);
        window.OnTimer(kTransferTimerId);
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("1018"))->isHidden());
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, picture->geometry().center());
        window.Session().run.state.store(Done);
        window.OnTimer(kTransferTimerId);
    } else {
        const auto reason = how == QLatin1String("Trigger")       ? QSystemTrayIcon::Trigger
                            : how == QLatin1String("Context")     ? QSystemTrayIcon::Context
                            : how == QLatin1String("DoubleClick") ? QSystemTrayIcon::DoubleClick
                                                                  : QSystemTrayIcon::MiddleClick;
        window.OnTrayActivated(reason);
    }

    if (plays) {
        QCOMPARE(f.shell.events.size(), 2);
        QCOMPARE(f.shell.events[0], QByteArray("<beep>"));
        QVERIFY(songs.storedPaths.contains(f.shell.events[1]));
        QCOMPARE(window.Play().SecondsLeft, songs.mp3Seconds);
    } else {
        QVERIFY(f.shell.events.isEmpty());
        QCOMPARE(window.Play().SecondsLeft, 100);
    }
}

void SongPlayTest::nothingToPlay() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    Songs songs = MakeSongs(f.dir, 3, 0);
    songs.entries[0].state = SongState::Missing;
    songs.entries[1].state = SongState::Excluded;
    songs.entries[2].path = QFile::encodeName(f.dir.Path() + QStringLiteral("/music/gone.mp3"));
    QVERIFY(PrepareReadyFolder(songs.entries, 3, 1));
    f.dir.Write(QStringLiteral("qContinue"), "");
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());

    // Nothing at start-up, nothing on a click (not even the beep), nothing on the ticks.
    window.OnPictureClicked();
    window.OnTrayActivated(QSystemTrayIcon::Trigger);
    for (int tick = 0; tick < 3; ++tick) {
        window.OnTimer(kPlayTimerId);
    }
    QVERIFY(f.shell.events.isEmpty());
    QCOMPARE(window.Session().pick.song[0], '\0');

    // Without a song list at start-up the picture does nothing at all.
    window.Play().SongListPresent = 0;
    window.Session().pick.loaded = 0;
    window.OnPictureClicked();
    QVERIFY(f.shell.events.isEmpty());
}

void SongPlayTest::exitStopsThePlayTimer() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    QVERIFY(PrepareReadyFolder(MakeSongs(f.dir, 1, 0).entries));
    f.dir.Write(QStringLiteral("qContinue"), "");
    MainWindow& window = f.Window();
    QVERIFY(window.OnInitDialog());
    window.show();
    QVERIFY(window.PlayTimerActive());
    window.findChild<QPushButton*>(QStringLiteral("1"))->click();
    QVERIFY(!window.isVisible());
    QVERIFY(!window.PlayTimerActive());
    QVERIFY(!window.TrayIcon()->isVisible());
}

TUNVALE_UI_TEST_MAIN(SongPlayTest)
#include "song_play_test.moc"
