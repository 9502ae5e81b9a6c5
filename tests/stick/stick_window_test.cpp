// The window program's first start and one transfer run with its working folder on a FAT32 and
// an exFAT stick image, offscreen: the first-run questions answered as a new user answers them,
// then Start, and the copies and the song list read back from the stick.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app.h"
#include "folder_chooser.h"
#include "main_window.h"
#include "settings/settings.h"
#include "stick_mount.h"
#include "store/song_list.h"
#include "support/window_fixture.h"
#include "transfer/run_state.h"

using namespace tunvale;
using namespace tunvale::ui;
using namespace tunvale::windowtest;
using tunvale::testing::StickKind;

namespace {

// The search goes by object name through children at any depth and gives null when none of type T
// has that name, so a caller that is unsure of the control checks the pointer first.
template <typename T = QWidget>
T* Control(QWidget& window, const char* id) {
    return window.findChild<T*>(QString::fromLatin1(id));
}

// Leaves the stick before it is unmounted, whatever way the test ends.
class Leave {
  public:
    explicit Leave(QString to) : to_(std::move(to)) {}
    // A process whose working folder lies on a mount keeps that file system busy, so the folder is
    // changed back before the mount object goes.
    ~Leave() { QDir::setCurrent(to_); }
    Leave(const Leave&) = delete;
    Leave& operator=(const Leave&) = delete;

  private:
    QString to_;
};

}  // namespace

class StickWindowTest : public QObject {
    Q_OBJECT
  private slots:
    // The end message is compared as Japanese text, so the language is settled once, before any
    // row builds a window.
    void initTestCase() { PrepareApplication(Speech::Japanese()); }
    void firstStartAndOneRun_data();
    void firstStartAndOneRun();
};

void StickWindowTest::firstStartAndOneRun_data() {
    QTest::addColumn<int>("kind");
    // The kind travels as a plain int and is cast back in the test body; the row name is what
    // shows in the results.
    for (StickKind kind : {StickKind::FatFuse, StickKind::ExfatFuse, StickKind::VfatKernel,
                           StickKind::ExfatKernel}) {
        QTest::newRow(testing::StickKindName(kind)) << static_cast<int>(kind);
    }
}

void StickWindowTest::firstStartAndOneRun() {
    QFETCH(int, kind);
    const auto stickKind = static_cast<StickKind>(kind);
    WindowFixture f;
    QVERIFY(f.IsValid());
    const QByteArray first = Mp3Bytes(40000);
    const QByteArray second = Mp3Bytes(52000);
    // One song lies in a subfolder and one at the top, so a count of 2 needs the scan to descend.
    f.dir.Write(QStringLiteral("music/ロック/一曲目.mp3"), first);
    f.dir.Write(QStringLiteral("music/二曲目.mp3"), second);
    const QString music = QDir(f.dir.Path()).filePath(QStringLiteral("music"));

    // Declared after the fixture and before the Leave object: destruction runs backwards, so the
    // folder is left first, then the mount goes, then the fixture.
    testing::StickMount mount(stickKind,
                              QFile::encodeName(f.dir.Path()).toStdString() + "/stick.img",
                              QFile::encodeName(f.dir.Path()).toStdString() + "/stick");
    // A machine that cannot mount this kind skips the row with the reason instead of failing it.
    if (!mount.mounted()) {
        const QString why = QStringLiteral("stick file system %1 not tested: %2")
                                .arg(QString::fromUtf8(testing::StickKindName(stickKind)),
                                     QString::fromStdString(mount.error()).trimmed());
        QSKIP(qPrintable(why));
    }
    const QString work =
        f.dir.Path() + (testing::TakesJapaneseNames(stickKind) ? QStringLiteral("/stick/プレーヤー")
                                                               : QStringLiteral("/stick/PLAYER"));
    QVERIFY(QDir().mkpath(work));
    // QVERIFY returns from the function when it fails, so only a destructor covers each way out.
    Leave leave(f.dir.Path());
    QVERIFY(QDir::setCurrent(work));

    f.chosenFolder = music;
    // Modal questions hold OnInitDialog until they are answered, so the answers are queued before
    // the window exists. AllUsed then shows that all four came up.
    ModalDriver driver;
    driver.Then([](QWidget* window) { QVERIFY(ClickButton(window, "1")); });     // first run
    driver.Then([](QWidget* window) { QVERIFY(ClickButton(window, "1002")); });  // create
    driver.Then([](QWidget* window) {                                            // extension
        auto* field = Control<QLineEdit>(*window, "1026");
        QVERIFY(field != nullptr);
        field->setText(QStringLiteral("mp3"));
        QVERIFY(ClickButton(window, "1"));
    });
    driver.Then([](QWidget* window) { QVERIFY(ClickButton(window, "1")); });  // the new list
    {
        MainWindow window(f.services, NewSession());
        QVERIFY(window.OnInitDialog());
        QVERIFY(driver.AllUsed());
        // The list already has its full fixed size before the transfer has started.
        QCOMPARE(QFileInfo(QStringLiteral("qPlayLst.dat")).size(), qint64(kSongListBytes));
        QVERIFY(QFileInfo(QStringLiteral("qMp3")).isDir());
        window.show();

        Control<QPushButton>(window, "1001")->click();
        // The wait keeps the event loop running so that the timer can fire, for up to 30 seconds.
        // Both conditions must hold before the messages are looked at.
        QTRY_VERIFY_WITH_TIMEOUT(
            window.Session().run.state.load() == Idle && !window.TransferTimerActive(), 30000);
        QVERIFY(f.messages.Texts().contains(QStringLiteral("2 曲伝送しました。")));
    }

    // Read back from the image, not from a cache.
    QVERIFY(QDir::setCurrent(f.dir.Path()));
    QVERIFY(mount.Remount());
    QVERIFY(QDir::setCurrent(work));
    QCOMPARE(QDir(QStringLiteral("qMp3")).entryList(QDir::Files, QDir::Name),
             QStringList({QStringLiteral("0001.mp3"), QStringLiteral("0002.mp3")}));
    QFile list(QStringLiteral("qPlayLst.dat"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QByteArray bytes = list.readAll();
    QCOMPARE(bytes.size(), qsizetype(kSongListBytes));
    for (int i = 0; i < 2; ++i) {
        SongRecord record{};
        // The bytes carry no alignment promise for a SongRecord, so the record is copied out
        // instead of read through a cast pointer.
        std::memcpy(&record, bytes.constData() + i * kSongRecordSize, kSongRecordSize);
        QCOMPARE(record.state, SongState::Transferred);
        // The number is padded with zeros to four digits, so number 1 leads to qMp3/0001.mp3.
        QFile copy(QStringLiteral("qMp3/%1.mp3").arg(record.number, 4, 10, QLatin1Char('0')));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        const QByteArray copied = copy.readAll();
        // Which song gets which number is left open, so either source content is accepted.
        QVERIFY(copied == first || copied == second);
    }
    QVERIFY(QFile::exists(QStringLiteral("korvex.ini")));
    const QStringList left =
        QDir(QStringLiteral(".")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Hidden entries are listed too, since a name that begins with ".tunvale-" would not show up
    // otherwise.
    for (const QString& name : left) {
        QVERIFY2(!name.contains(QStringLiteral(".tunvale-")), qPrintable(name));
    }
}

QTEST_MAIN(StickWindowTest)
#include "stick_window_test.moc"
