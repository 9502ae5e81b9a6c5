// Setup: the song list files it offers, what OK and Cancel do with the settings, song list
// creation in its normal and start-up forms, and the stick's opt-in for filling on plug-in.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include <systemd/sd-bus.h>

#include "app/auto_fill.h"
#include "folder_chooser.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "setup_dialog.h"
#include "store/song_list.h"
#include "support/udisks_mock.h"
#include "support/ui_test_main.h"
#include "support/window_fixture.h"

using namespace tunvale;
using namespace tunvale::windowtest;
using tunvale::testing::UdisksMock;

namespace {

QAbstractButton* Button(QWidget* window, const char* id) {
    return window->findChild<QAbstractButton*>(QString::fromLatin1(id));
}
QWidget* Control(QWidget* window, const char* id) {
    return window->findChild<QWidget*>(QString::fromLatin1(id));
}
QListWidget* ListFiles(QWidget* window) {
    return window->findChild<QListWidget*>("1004");
}

QStringList Listed(QWidget* window) {
    QStringList names;
    for (int i = 0; i < ListFiles(window)->count(); ++i) {
        names << ListFiles(window)->item(i)->text();
    }
    return names;
}

// The settings file as it lies, or "<missing>".
QByteArray SettingsFile() {
    QFile file(QString::fromLatin1(kSettingsFileName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString Current(QWidget* window) {
    const QListWidgetItem* item = ListFiles(window)->currentItem();
    return item != nullptr && item->isSelected() ? item->text() : QString();
}

// A song list file of `count` songs (1,072,000 bytes).
void WriteList(const char* name, int count) {
    std::vector<SongEntry> songs;
    for (int i = 0; i < count; ++i) {
        songs.push_back({QByteArray("/m/") + name + QByteArray::number(i) + ".mp3", 5});
    }
    QVERIFY(WriteSongListFile(name, songs));
}

// Runs "プレイリスト作成" on `setup` (made with `services`) over the folder `music`: the prompt
// gets "mp3", the list viewer is looked at and closed with OK.
struct Creation {
    QString chooserTitle;
    bool chooserAsked = false;
    QString viewerTitle;
    bool viewerCancelShown = true;
    int viewerRows = 0;
};

void RunCreation(QDialog& setup, ui::Services& services, const QByteArray& music, Creation& seen,
                 bool cancelPrompt) {
    services.chooseFolder = [&](QWidget*, const QString& title, const QString&) {
        seen.chooserAsked = true;
        seen.chooserTitle = title;
        return QFile::decodeName(music);
    };
    ModalDriver driver;
    driver.Then([cancelPrompt](QWidget* prompt) {
        if (cancelPrompt) {
            Button(prompt, "2")->click();
            return;
        }
        prompt->findChild<QLineEdit*>("1026")->setText(QStringLiteral("mp3"));
        Button(prompt, "1")->click();
    });
    driver.Then([&seen](QWidget* viewer) {
        seen.viewerTitle = viewer->windowTitle();
        seen.viewerCancelShown = Button(viewer, "2")->isVisible();
        seen.viewerRows = viewer->findChild<QListWidget*>("1027")->count();
        Button(viewer, "1")->click();
    });
    Button(&setup, "1002")->click();
}

// The user's configuration folder moved into a folder of the test: the opt-in file lands in
// CONFIG/tunvale, and the watcher's unit is enabled by a link in CONFIG/systemd/user, as
// systemctl --user enable makes it in ~/.config.
class UserConfig {
  public:
    UserConfig()
        : old_(qgetenv("XDG_CONFIG_HOME")), hadOld_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config()));
    }
    ~UserConfig() {
        if (hadOld_) {
            qputenv("XDG_CONFIG_HOME", old_);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
    bool IsValid() const { return root_.isValid(); }
    QString Config() const { return root_.path() + QStringLiteral("/config"); }
    QString OptInFile() const { return Config() + QStringLiteral("/tunvale/auto-fill"); }
    bool EnableWatcher() const {
        const QString wants = Config() + QStringLiteral("/systemd/user/default.target.wants");
        return QDir().mkpath(wants) &&
               QFile::link(QStringLiteral("/usr/lib/systemd/user/tunvale-watch.service"),
                           wants + QStringLiteral("/tunvale-watch.service"));
    }

  private:
    QTemporaryDir root_;
    QByteArray old_;
    bool hadOld_;
};

// Makes the mocked disk service tell of the file system that holds `folder`, with the UUID
// `uuid` ("" for none, as a file system without one), as udisks2 tells of a stick's.
void MockFileSystemOf(UdisksMock& mock, const QString& folder, const char* uuid) {
    const QString root = QStorageInfo(folder).rootPath();
    QVERIFY(!root.isEmpty());
    mock.AddDrive("Stick", "usb", true, true);
    mock.AddFilesystem("sdb1", "Stick", "MUSIC", 8053063680ull, {root.toStdString()});
    if (uuid[0] == '\0') {
        return;
    }
    // The mock's template names no UUID; its generic interface adds one.
    sd_bus* bus = nullptr;
    QVERIFY(sd_bus_open_system(&bus) >= 0);
    sd_bus_error error{nullptr, nullptr, 0};
    const int r = sd_bus_call_method(bus, "org.freedesktop.UDisks2",
                                     "/org/freedesktop/UDisks2/block_devices/sdb1",
                                     "org.freedesktop.DBus.Mock", "AddProperty", &error, nullptr,
                                     "ssv", "org.freedesktop.UDisks2.Block", "IdUUID", "s", uuid);
    const QString failure = QString::fromUtf8(error.message != nullptr ? error.message : "");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    QVERIFY2(r >= 0, qPrintable(failure));
}

QCheckBox* AutoFillBox(QWidget* setup) {
    return setup->findChild<QCheckBox*>("1049");
}

// Opens Setup in its normal form on `session`, sets the auto-fill box and presses OK; whether
// the box was ticked when Setup opened.
bool SetAutoFill(ui::Services& services, app::Session& session, bool tick) {
    ui::SetupDialog setup(nullptr, services, session, /*fromButton=*/true);
    setup.show();
    const bool was = AutoFillBox(&setup)->isChecked();
    AutoFillBox(&setup)->setChecked(tick);
    Button(&setup, "1")->click();
    return was;
}

}  // namespace

class DialogsSetupTest : public QObject {
    Q_OBJECT
  private slots:

    void offersSongListFiles_data();
    void offersSongListFiles();
    void okStoresTheControls_data();
    void okStoresTheControls();
    void cancelChangesNothing();
    void formatControlsStoreTheFormatKeys();
    void typedCapacityStoresNoChoice();
    void capacityBoxReadsAsTheWindows();
    void startupFormCreatesAndConfirms_data();
    void startupFormCreatesAndConfirms();
    void startupFormStaysOpenWhenCreationIsCancelled();
    void normalFormCreatesBesideTheListInUse();
    void creationRefusesAnExistingFile();
    void autoFillRefusedWithoutAUuid_data();
    void autoFillRefusedWithoutAUuid();
    void autoFillOptsTheStickInAndOut();
};

void DialogsSetupTest::offersSongListFiles_data() {
    QTest::addColumn<QByteArray>("play");
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("current");

    const QStringList all{"b.Dat", "c.DAT", "qPlayLst.dat"};
    QTest::newRow("the list in use is chosen")
        << QByteArray("qPlayLst.dat") << true << all << "qPlayLst.dat";
    QTest::newRow("another letter case is not the same name")
        << QByteArray("QPLAYLST.DAT") << true << all << "b.Dat";
    QTest::newRow("an unlisted name chooses the first")
        << QByteArray("gone.dat") << true << all << "b.Dat";
    QTest::newRow("nothing to offer")
        << QByteArray("qPlayLst.dat") << false << QStringList() << QString();
}

void DialogsSetupTest::offersSongListFiles() {
    QFETCH(QByteArray, play);
    QFETCH(bool, withFiles);
    QFETCH(QStringList, listed);
    QFETCH(QString, current);

    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    const QByteArray full(int(kSongListBytes), '\0');
    if (withFiles) {
        f.dir.Write("qPlayLst.dat", full);
        f.dir.Write("b.Dat", full);
        f.dir.Write("c.DAT", full);
        f.dir.Write("d.dAT", full);                    // letter case not taken
        f.dir.Write("e.dat", QByteArray(1000, '\0'));  // wrong size
        f.dir.Write("f.dat", QByteArray(int(kSongListBytes) + 1, '\0'));
        f.dir.Write("g.txt", full);       // wrong ending
        QVERIFY(QDir().mkpath("h.dat"));  // a folder
    }
    SetText(session->settings.songListName, play.constData());

    ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/true);
    setup.show();
    QCOMPARE(Listed(&setup), listed);
    QCOMPARE(Current(&setup), current);
    QVERIFY(ListFiles(&setup)->isHidden());
    QCOMPARE(setup.findChild<QLineEdit*>("1029")->text(), QStringLiteral("qPlayLst.dat"));
    setup.reject();
}

void DialogsSetupTest::okStoresTheControls_data() {
    QTest::addColumn<QVector<int>>("before");  // STARTUP ALBUM AUTOMNT COMBODEF
    QTest::addColumn<QVector<int>>("after");
    QTest::addColumn<QByteArray>("play");
    QTest::addColumn<QByteArray>("playAfter");
    QTest::addColumn<bool>("adirKept");

    QTest::newRow("switches only at 1; out-of-range capacity")
        << QVector<int>{2, 1, 2, 12} << QVector<int>{0, 1, 0, -1} << QByteArray("qPlayLst.dat")
        << QByteArray("qPlayLst.dat") << true;
    QTest::newRow("all on") << QVector<int>{1, 0, 1, 4} << QVector<int>{1, 0, 1, 4}
                            << QByteArray("qPlayLst.dat") << QByteArray("qPlayLst.dat") << true;
    QTest::newRow("list of the wrong size is switched")
        << QVector<int>{0, 0, 0, 0} << QVector<int>{0, 0, 0, 0} << QByteArray("short.dat")
        << QByteArray("qPlayLst.dat") << false;
}

void DialogsSetupTest::okStoresTheControls() {
    QFETCH(QVector<int>, before);
    QFETCH(QVector<int>, after);
    QFETCH(QByteArray, play);
    QFETCH(QByteArray, playAfter);
    QFETCH(bool, adirKept);

    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    WriteList("qPlayLst.dat", 3);
    f.dir.Write("short.dat", QByteArray(268, '\0'));
    session->settings.playAtStart = before[0];
    session->settings.albumMode = before[1];
    session->settings.rescanAtStart = before[2];
    session->settings.capacityItem = before[3];
    SetText(session->settings.songListName, play.constData());
    SetText(session->settings.currentAlbum, "//m//album//");
    session->lists.count = 0;

    ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/true);
    setup.show();
    QCOMPARE(qobject_cast<QCheckBox*>(Control(&setup, "1025"))->isChecked(), before[0] == 1);
    QCOMPARE(qobject_cast<QComboBox*>(Control(&setup, "1016"))->currentIndex(),
             before[3] <= 11 ? before[3] : -1);
    QCOMPARE(qobject_cast<QComboBox*>(Control(&setup, "1016"))->count(), 12);
    QVERIFY(Control(&setup, "1026")->isHidden());
    Button(&setup, "1")->click();

    QVERIFY(!setup.isVisible());
    QCOMPARE(setup.Confirmed(), true);
    QCOMPARE((QVector<int>{session->settings.playAtStart, session->settings.albumMode,
                           session->settings.rescanAtStart, session->settings.capacityItem}),
             after);
    QCOMPARE(QByteArray(session->settings.songListName), playAfter);
    QCOMPARE(QByteArray(session->settings.currentAlbum),
             adirKept ? QByteArray("//m//album//") : QByteArray());
    // The chosen list is loaded for play.
    QCOMPARE(session->lists.count.load(), std::uint32_t(3));
    QVERIFY(std::memcmp(session->pick.image.data(), session->lists.list.data(), kSongListBytes) ==
            0);
    QCOMPARE(LeadingCount(session->pick.image), std::uint32_t(3));
}

// The formats of the collection and of the player: shown from the settings, stored by OK as the
// scan and the run read them (lower case, one blank between); hidden in the start-up form but
// the further extensions, which the first list is made with.
void DialogsSetupTest::formatControlsStoreTheFormatKeys() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    WriteList("qPlayLst.dat", 1);
    SetText(session->settings.moreExtensions, "ogg");
    session->settings.mp3Quality = 5;

    ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/true);
    setup.show();
    auto* further = setup.findChild<QLineEdit*>("1041");
    auto* player = setup.findChild<QLineEdit*>("1043");
    auto* quality = setup.findChild<QSpinBox*>("1045");
    auto* cover = setup.findChild<QCheckBox*>("1046");
    auto* fresh = setup.findChild<QCheckBox*>("1047");
    auto* playlist = setup.findChild<QCheckBox*>("1048");
    QVERIFY(further && player && quality && cover && fresh && playlist);
    QVERIFY(!fresh->isChecked() && !playlist->isChecked());
    // With TUNVALE_SCREENSHOTS set (under Xvfb, QT_QPA_PLATFORM=xcb), the form as Setup opens.
    if (const QString shots = qEnvironmentVariable("TUNVALE_SCREENSHOTS"); !shots.isEmpty()) {
        QVERIFY(setup.grab().save(shots + QStringLiteral("/setup.png")));
    }
    QCOMPARE(further->text(), QStringLiteral("ogg"));
    QCOMPARE(quality->value(), 5);
    QVERIFY(cover->isChecked());
    further->setText(QStringLiteral("M4A, flac  ogg"));
    player->setText(QStringLiteral("MP3 m4a"));
    quality->setValue(0);
    cover->setChecked(false);
    fresh->setChecked(true);
    playlist->setChecked(true);
    Button(&setup, "1")->click();

    QCOMPARE(QByteArray(session->settings.moreExtensions), QByteArray("m4a flac ogg"));
    QCOMPARE(QByteArray(session->settings.playerFormats), QByteArray("mp3 m4a"));
    QCOMPARE(session->settings.mp3Quality, 0);
    QCOMPARE(session->settings.withCover, 0);
    QCOMPARE(session->settings.freshSongs, 1);
    QCOMPARE(session->settings.writePlaylist, 1);

    ui::SetupDialog startup(nullptr, f.services, *session, /*fromButton=*/false);
    startup.show();
    QVERIFY(!startup.findChild<QLineEdit*>("1041")->isHidden());
    for (const char* runOnly : {"1043", "1045", "1046", "1047", "1048", "1049"}) {
        QVERIFY2(Control(&startup, runOnly)->isHidden(), runOnly);
    }
    startup.reject();
}

// A capacity typed into the box is no item: OK stores -1, as the main window takes it; choosing
// an item again undoes that.
void DialogsSetupTest::typedCapacityStoresNoChoice() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    WriteList("qPlayLst.dat", 1);
    for (const bool chooseAgain : {false, true}) {
        session->settings.capacityItem = 4;
        ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/true);
        setup.show();
        auto* box = qobject_cast<QComboBox*>(Control(&setup, "1016"));
        QTest::keyClicks(box->lineEdit(), QStringLiteral("500"));
        if (chooseAgain) {
            box->setCurrentIndex(2);
            emit box->activated(2);
        }
        Button(&setup, "1")->click();
        QCOMPARE(session->settings.capacityItem, chooseAgain ? 2 : -1);
    }
}

// Setup's box holds the main window's items, the free-space item read as 「空き」 too.
void DialogsSetupTest::capacityBoxReadsAsTheWindows() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    WriteList("qPlayLst.dat", 1);
    session->settings.capacityItem = 11;
    ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/true);
    setup.show();
    auto* box = qobject_cast<QComboBox*>(Control(&setup, "1016"));
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    QCOMPARE(items,
             QStringList({"  30MB", "  60MB", " 120MB", " 240MB", " 480MB", " 960MB", "1920MB",
                          "   4GB", "   8GB", "  16GB", "  32GB", QStringLiteral("  空き")}));
    QCOMPARE(box->currentText(), QStringLiteral("  空き"));
    setup.reject();
}

void DialogsSetupTest::cancelChangesNothing() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    WriteList("other.dat", 1);
    session->settings.playAtStart = 1;
    session->settings.capacityItem = 7;
    SetText(session->settings.currentAlbum, "//m//album//");
    const Settings before = session->settings;

    ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/true);
    setup.show();
    qobject_cast<QCheckBox*>(Control(&setup, "1025"))->setChecked(false);
    qobject_cast<QCheckBox*>(Control(&setup, "1027"))->setChecked(true);
    qobject_cast<QComboBox*>(Control(&setup, "1016"))->setCurrentIndex(0);
    Button(&setup, "2")->click();

    QVERIFY(!setup.isVisible());
    QCOMPARE(setup.result(), int(QDialog::Rejected));
    QCOMPARE(setup.Confirmed(), false);
    QVERIFY(std::memcmp(&before, &session->settings, sizeof session->settings) == 0);
}

void DialogsSetupTest::startupFormCreatesAndConfirms_data() {
    QTest::addColumn<bool>("otherList");
    QTest::newRow("empty folder") << false;
    // A list found before the creation must not take the new one's place.
    QTest::newRow("another list beside it") << true;
}

void DialogsSetupTest::startupFormCreatesAndConfirms() {
    QFETCH(bool, otherList);

    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    f.dir.Write("music/a.mp3", Mp3Bytes(100));
    f.dir.Write("music/deep/b.mp3", Mp3Bytes(100));
    const QByteArray music = QFile::encodeName(f.dir.Path() + "/music");
    if (otherList) {
        WriteList("backup.dat", 2);
    }
    SetText(session->settings.songListName, "");

    ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/false);
    setup.show();
    for (const char* id : {"1030", "1016", "1027", "1025"}) {
        QVERIFY2(Control(&setup, id)->isHidden(), id);
    }
    QVERIFY(!Button(&setup, "1")->isEnabled());
    QVERIFY(Button(&setup, "1002")->isEnabled());
    QVERIFY(Button(&setup, "2")->isEnabled());

    Creation seen;
    RunCreation(setup, f.services, music, seen, /*cancelPrompt=*/false);

    QCOMPARE(seen.chooserTitle, QStringLiteral("曲の入っているフォルダを選択してください"));
    QCOMPARE(seen.viewerTitle, QStringLiteral("qPlayLst.dat"));
    QVERIFY(!seen.viewerCancelShown);
    QCOMPARE(seen.viewerRows, 3);
    QCOMPARE(f.messages.Texts(), QStringList{QStringLiteral("ﾌﾟﾚｲﾘｽﾄを作成しました。")});
    QCOMPARE(f.messages.boxes[0].caption, QStringLiteral("確認"));

    QVERIFY(!setup.isVisible());
    QCOMPARE(setup.result(), int(QDialog::Accepted));
    QCOMPARE(setup.Confirmed(), true);
    QCOMPARE(QByteArray(session->settings.songListName), QByteArray("qPlayLst.dat"));
    QCOMPARE(QByteArray(session->settings.musicFolder), music);
    QCOMPARE(QByteArray(session->settings.lastChosenFolder), music);
    QCOMPARE(QFile("qPlayLst.dat").size(), qint64(kSongListBytes));
    QCOMPARE(session->lists.count.load(), std::uint32_t(2));
}

void DialogsSetupTest::startupFormStaysOpenWhenCreationIsCancelled() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    f.dir.Write("music/a.mp3", Mp3Bytes(100));
    SetText(session->settings.songListName, "");
    const QByteArray settings = SettingsFile();

    ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/false);
    setup.show();
    Creation seen;
    RunCreation(setup, f.services, QFile::encodeName(f.dir.Path() + "/music"), seen,
                /*cancelPrompt=*/true);

    // Nothing is saved within the flow: the dialog's caller decides once it has closed.
    QCOMPARE(SettingsFile(), settings);
    QVERIFY(setup.isVisible());
    QVERIFY(!Button(&setup, "1")->isEnabled());
    QVERIFY(f.messages.boxes.empty());
    QVERIFY(!QFile::exists("qPlayLst.dat"));
    QCOMPARE(setup.Confirmed(), false);
    setup.reject();
}

void DialogsSetupTest::normalFormCreatesBesideTheListInUse() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    f.dir.Write("music/a.mp3", Mp3Bytes(100));
    const QByteArray music = QFile::encodeName(f.dir.Path() + "/music");
    WriteList("old.dat", 1);
    SetText(session->settings.songListName, "old.dat");

    const QByteArray settings = SettingsFile();

    ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/true);
    setup.show();
    Creation seen;
    RunCreation(setup, f.services, music, seen, /*cancelPrompt=*/false);

    QCOMPARE(SettingsFile(), settings);
    QVERIFY(setup.isVisible());
    QVERIFY(Button(&setup, "1")->isEnabled());
    QCOMPARE(seen.viewerTitle, QStringLiteral("qPlayLst.dat"));
    QCOMPARE(QByteArray(session->settings.songListName), QByteArray("old.dat"));
    QCOMPARE(QByteArray(session->settings.musicFolder), music);
    QCOMPARE(QFile("qPlayLst.dat").size(), qint64(kSongListBytes));
    QCOMPARE(setup.Confirmed(), false);

    Button(&setup, "1")->click();
    QCOMPARE(QByteArray(session->settings.songListName), QByteArray("old.dat"));
}

void DialogsSetupTest::creationRefusesAnExistingFile() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    const auto session = NewSession();
    QVERIFY(session);
    WriteList("qPlayLst.dat", 1);
    SetText(session->settings.songListName, "mine.dat");
    bool chooserAsked = false;
    f.services.chooseFolder = [&](QWidget*, const QString&, const QString&) {
        chooserAsked = true;
        return QString();
    };

    ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/true);
    setup.show();
    Button(&setup, "1002")->click();

    QCOMPARE(f.messages.Texts(), QStringList{QStringLiteral("同一ファイル名が存在します。")});
    QCOMPARE(f.messages.boxes[0].caption, QStringLiteral("エラー"));
    QVERIFY(f.messages.boxes[0].icon == ui::BoxIcon::None);
    QVERIFY(!chooserAsked);
    QCOMPARE(QByteArray(session->settings.songListName), QByteArray("mine.dat"));
    QVERIFY(setup.isVisible());
    setup.reject();
}

void DialogsSetupTest::autoFillRefusedWithoutAUuid_data() {
    QTest::addColumn<bool>("serviceKnowsIt");
    // udisks2 runs but tells of no file system there (a folder on the computer's own disk).
    QTest::newRow("no file system") << false;
    // A file system without a UUID (a tmpfs, some images) has nothing to be known by.
    QTest::newRow("no UUID") << true;
}

// The opt-in needs the file system's UUID: without one, OK says why and keeps the rest of
// Setup, saved, and nothing is written on this computer.
void DialogsSetupTest::autoFillRefusedWithoutAUuid() {
    QFETCH(bool, serviceKnowsIt);

    WindowFixture f;
    QVERIFY(f.IsValid());
    UserConfig config;
    QVERIFY(config.IsValid());
    UdisksMock mock;
    QVERIFY2(mock.Ready(), mock.Failure().c_str());
    if (serviceKnowsIt) {
        MockFileSystemOf(mock, f.dir.Path(), "");
    }
    const auto session = NewSession();
    QVERIFY(session);
    WriteList("qPlayLst.dat", 1);
    f.dir.Write("music/a.mp3", Mp3Bytes(100));
    SetText(session->settings.musicFolder, QFile::encodeName(f.dir.Path() + "/music").constData());

    ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/true);
    setup.show();
    QVERIFY(AutoFillBox(&setup) && !AutoFillBox(&setup)->isChecked());
    AutoFillBox(&setup)->setChecked(true);
    qobject_cast<QCheckBox*>(Control(&setup, "1047"))->setChecked(true);
    Button(&setup, "1")->click();

    QVERIFY(!setup.isVisible());
    QVERIFY(setup.Confirmed());
    QCOMPARE(f.messages.Texts(), QStringList{QString::fromStdString(app::OptInMessage(
                                     Speech::Japanese(), app::OptInOutcome::kNoFileSystem))});
    QCOMPARE(f.messages.boxes[0].caption, QStringLiteral("エラー"));
    QVERIFY(f.messages.boxes[0].icon == ui::BoxIcon::Error);
    QVERIFY(!QFile::exists(config.OptInFile()));
    QVERIFY(!app::IsWorkingStickOptedIn(*session));
    QCOMPARE(session->settings.freshSongs, 1);
    QVERIFY2(SettingsFile().contains("ROTATE=1"), SettingsFile().constData());
}

// With the file system's UUID: the box shows the opt-in of this computer; ticking it opts the
// stick in with the music folder chosen in this very Setup, and tells the command that starts
// the watcher until its unit is enabled; unticking takes the stick out again. Only a change of
// the box touches the opt-in.
void DialogsSetupTest::autoFillOptsTheStickInAndOut() {
    WindowFixture f;
    QVERIFY(f.IsValid());
    UserConfig config;
    QVERIFY(config.IsValid());
    UdisksMock mock;
    QVERIFY2(mock.Ready(), mock.Failure().c_str());
    MockFileSystemOf(mock, f.dir.Path(), "1234-ABCD");
    const auto session = NewSession();
    QVERIFY(session);
    WriteList("old.dat", 1);
    SetText(session->settings.songListName, "old.dat");
    f.dir.Write("old/a.mp3", Mp3Bytes(100));
    SetText(session->settings.musicFolder, QFile::encodeName(f.dir.Path() + "/old").constData());
    f.dir.Write("music/b.mp3", Mp3Bytes(100));
    const QByteArray music = QFile::encodeName(f.dir.Path() + "/music");

    {
        ui::SetupDialog setup(nullptr, f.services, *session, /*fromButton=*/true);
        setup.show();
        QVERIFY(!AutoFillBox(&setup)->isChecked());
        Creation seen;
        RunCreation(setup, f.services, music, seen, /*cancelPrompt=*/false);
        AutoFillBox(&setup)->setChecked(true);
        f.messages.boxes.clear();
        Button(&setup, "1")->click();
    }
    QCOMPARE(f.messages.boxes.size(), std::size_t(1));
    QVERIFY2(f.messages.boxes[0].text.contains(
                 QStringLiteral("systemctl --user enable --now tunvale-watch.service")),
             qPrintable(f.messages.boxes[0].text));
    QCOMPARE(f.messages.boxes[0].caption, QStringLiteral("確認"));
    QVERIFY(f.messages.boxes[0].icon == ui::BoxIcon::None);
    QVERIFY(app::IsWorkingStickOptedIn(*session));
    std::vector<app::StickOptIn> optIns = app::LoadOptIns();
    QCOMPARE(optIns.size(), std::size_t(1));
    QCOMPARE(QByteArray::fromStdString(optIns[0].uuid), QByteArray("1234-ABCD"));
    QCOMPARE(QByteArray::fromStdString(optIns[0].musicFolder), music);
    QCOMPARE(QByteArray::fromStdString(optIns[0].extensions), QByteArray("mp3"));
    QVERIFY(!optIns[0].eject);
    // The stick's own file names the same music folder as the opt-in.
    QVERIFY2(SettingsFile().contains("ROOTDIR=" + music), SettingsFile().constData());

    // Opened again: ticked. OK with the box as it was leaves the opt-in as it is recorded (here
    // with another music folder, as `tunvale-cli auto on --music` leaves it).
    const QByteArray old = QFile::encodeName(f.dir.Path() + "/old");
    {
        QFile file(config.OptInFile());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray text = file.readAll();
        QVERIFY(text.contains(music));
        text.replace(music, old);
        QVERIFY(file.resize(0) && file.write(text) == text.size());
    }
    f.messages.boxes.clear();
    QVERIFY(SetAutoFill(f.services, *session, true));
    QVERIFY2(f.messages.boxes.empty(), qPrintable(f.messages.Texts().join(u'|')));
    optIns = app::LoadOptIns();
    QCOMPARE(optIns.size(), std::size_t(1));
    QCOMPARE(QByteArray::fromStdString(optIns[0].musicFolder), old);

    QVERIFY(SetAutoFill(f.services, *session, false));
    QVERIFY2(f.messages.boxes.empty(), qPrintable(f.messages.Texts().join(u'|')));
    QVERIFY(!app::IsWorkingStickOptedIn(*session));
    QVERIFY(app::LoadOptIns().empty());
    QVERIFY(!SetAutoFill(f.services, *session, false));

    // With the watcher's unit enabled there is nothing more to tell.
    QVERIFY(config.EnableWatcher());
    QVERIFY(!SetAutoFill(f.services, *session, true));
    QVERIFY2(f.messages.boxes.empty(), qPrintable(f.messages.Texts().join(u'|')));
    QVERIFY(app::IsWorkingStickOptedIn(*session));
}

TUNVALE_UI_TEST_MAIN(DialogsSetupTest)
#include "dialogs_setup_test.moc"
