// The song list window on real song list files in a temporary working folder.
#include <sys/stat.h>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dialog_units.h"
#include "message_box.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "play_list.h"
#include "settings/settings.h"
#include "shell.h"
#include "song_list_view.h"
#include "song_play.h"
#include "store/song_list.h"
#include "store/song_row.h"
#include "support/test_session.h"
#include "support/ui_test_main.h"

using namespace tunvale;
using namespace tunvale::ui;

namespace {

// A relative name, so the helpers that read and write it work on the right file only while init()
// has made the temporary folder the current one.
constexpr const char* kListFile = "qPlayLst.dat";

// A song as a test spells it out. The state is a plain number so that values outside the named
// states, such as 7, can be written too. The path is not owned and must outlive the entry; the
// tests use string literals.
struct Song {
    unsigned state;
    unsigned number;
    std::uint32_t size;
    const char* path;
};

// The two fields of a stored record that the edits are checked on; size and path are left out of
// the comparison.
struct Stored {
    unsigned state;
    unsigned number;
};

// Builds a list image with at least kSongListRecords records; songs fill it from index 0, so entry
// number n on screen is record n - 1 here.
std::unique_ptr<SongImage> MakeImage(const std::vector<Song>& songs) {
    auto image = std::make_unique<SongImage>();
    ZeroImage(*image);
    image->Resize(std::max(songs.size(), kSongListRecords));
    for (std::size_t i = 0; i < songs.size(); ++i) {
        SongRecord& record = (*image)[i];
        record.state = static_cast<SongState>(songs[i].state);
        record.number = static_cast<std::uint16_t>(songs[i].number);
        record.size = songs[i].size;
        // Copies at most kPathFieldBytes - 1 bytes and leaves the last one alone, so the
        // terminator of a path that fills the field has to come from the zeroed image. The bytes
        // are not converted, which lets a test write paths in another code page.
        std::strncpy(record.path, songs[i].path, kPathFieldBytes - 1);
    }
    return image;
}

// A failed QCOMPARE returns from this helper only. The failure is recorded, but the calling test
// carries on with whatever file is there.
void WriteList(const std::vector<Song>& songs) {
    QCOMPARE(WriteSongList(RealFiles(), kListFile, *MakeImage(songs)), 0);
}

// Reads the first `count` records back from disk, not from the session's memory, so the edits are
// judged by what was saved. The result is empty when the file is too short, so callers compare its
// size before they index into it.
std::vector<Stored> ReadStored(std::size_t count) {
    auto image = std::make_unique<SongImage>();
    ZeroImage(*image);
    std::vector<Stored> stored;
    // Compared as signed numbers, so a negative result also counts as a short read instead of
    // turning into a huge unsigned value.
    if (ReadSongList(RealFiles(), kListFile, *image) < static_cast<long>(kSongListBytes)) {
        return stored;
    }
    for (std::size_t i = 0; i < count; ++i) {
        stored.push_back({static_cast<unsigned>((*image)[i].state), (*image)[i].number});
    }
    return stored;
}

// Gives an empty array when the file cannot be opened. Comparing the whole content before and
// after a click shows that not one byte was rewritten.
QByteArray ReadFileBytes() {
    QFile file(QString::fromLatin1(kListFile));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Item values from top to bottom, the header row included. The header's value is 0 in the list
// kept in order and 1 in the sorted one; song n has value n + 1 in both, so the first song is 2.
std::vector<unsigned> Values(const SongListView* list) {
    std::vector<unsigned> values;
    for (int row = 0; row < list->Count(); ++row) {
        values.push_back(list->ItemValue(row));
    }
    return values;
}

// Replaces the selection through the selection model, so it works on a hidden list too and needs
// no mouse. Each row is added to those before it, and an empty vector leaves nothing selected.
void SelectRows(SongListView* list, const std::vector<int>& rows) {
    list->clearSelection();
    for (int row : rows) {
        list->selectionModel()->select(list->Model()->index(row), QItemSelectionModel::Select);
    }
}

std::vector<int> SelectedRows(const SongListView* list) {
    return list->SelectedRows(5000);
}

// QColor equality also compares the colour model, so the pixel is brought to RGB before a test
// matches it with QColor(r, g, b).
QColor Pixel(const QImage& image, QPoint at) {
    return image.pixelColor(at).toRgb();
}

// True when some pixel of the row's text area is close to `colour` (text is antialiased).
bool RowHasTextNear(const QImage& image, const QRect& row, bool bright) {
    for (int y = row.top(); y <= row.bottom(); ++y) {
        // Only the first 200 pixels of the row are searched, cut off at the image's width so that
        // no pixel outside it is read from a narrow list.
        for (int x = row.left(); x < row.left() + 200 && x < image.width(); ++x) {
            const QColor c = Pixel(image, QPoint(x, y));
            // All three channels must pass. Navy (0, 0, 128) is neither bright nor dark, and a
            // blend of navy and white has a blue of at least 128, so antialiased white text on
            // navy never counts as dark. The bright test says nothing on unselected rows: their
            // backgrounds, such as (220, 255, 220), pass it by themselves.
            const bool hit = bright ? (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                                    : (c.red() < 80 && c.green() < 80 && c.blue() < 80);
            if (hit) {
                return true;
            }
        }
    }
    return false;
}

// Answers every message box: questions with `answer`, everything else with OK.
struct Boxes {
    // Yes by default, so an edit goes ahead unless the test sets No before it clicks.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    // In the order the boxes appeared: for an edit, the question is at 0 and the report of its
    // result at 1.
    std::vector<BoxRequest> shown;
};

// Shows the window as its modal run would; its lists are filled when it is first shown.
bool Open(PlayList& dialog) {
    // show() returns at once, unlike a modal run, so the test can go on to click and inspect the
    // window.
    dialog.show();
    // Waits for the window to be on screen, which the grabs, geometry checks and clicks rely on; a
    // timeout returns false and fails the caller's QVERIFY.
    return QTest::qWaitForWindowExposed(&dialog);
}

// Finds a list by its object name: "1004" is the list in file order, "1005" the sorted one. The
// result is null when there is no such child.
SongListView* List(QWidget* dialog, const char* id) {
    return dialog->findChild<SongListView*>(QString::fromLatin1(id));
}

// Six songs, one per state and one with a state the program never writes.
const std::vector<Song> kEveryState = {
    {0, 0, 1234, "//music//a.mp3"}, {1, 7, 5000000, "//music//ロック//b.mp3"},
    {2, 0, 1, "///x////c.mp3"},     {3, 12, 0xFFFFFFFFu, "//long//d.mp3"},
    {4, 3, 42, "plain/e.mp3"},      {7, 9999, 2147483647u, "//f.mp3"},
};

}  // namespace

// Each test writes a list file, opens a PlayList on it, drives it by selection and mouse, then
// checks the widgets, the recorded message boxes and the file read back from disk. init() and
// cleanup() surround every test and every data row, because one object of this class serves them
// all. The windows live inside the test functions, so they are gone before cleanup() releases the
// session they refer to.
class PlayListTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<QTemporaryDir> folder_;
    // The current folder before the test, put back by cleanup().
    QString previous_;
    // The window works on this session by reference. Tests set its list name and current album
    // before opening the window and read its list afterwards to work out the expected order.
    std::unique_ptr<app::Session> session_;
    // Handed to the window by pointer: a test sets ContinuousPlay before opening it and reads
    // PlaySuppressed after a double click.
    PlayState play_;
    Boxes boxes_;
    // Path bytes the window asked the desktop to open, in order.
    std::vector<QByteArray> opened_;
    // Made once for the whole class; init() sets the two callbacks again before each test. They
    // capture `this`, so they record into the members here.
    Services services_{Speech::Japanese(), CodePage::Utf8};

  private slots:

    void init() {
        // Must be read before setCurrent() below, or cleanup() would return to the temporary
        // folder.
        previous_ = QDir::currentPath();
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        QVERIFY(QDir::setCurrent(folder_->path()));
        session_ = testing::MakeSession();
        QVERIFY(session_);
        SetText(session_->settings.songListName, kListFile);
        // Without these resets, boxes, opened paths or a No answer from one test would leak into
        // the next.
        play_ = PlayState{};
        boxes_ = Boxes{};
        opened_.clear();
        services_.showMessage = [this](QWidget*, const BoxRequest& request) {
            // Recorded before it is answered, so a test can check the wording, caption and buttons
            // of each box whatever the answer was.
            boxes_.shown.push_back(request);
            return request.buttons == BoxButtons::YesNoDefaultNo ? boxes_.answer : QMessageBox::Ok;
        };
        // Only notes the path; no player is started.
        services_.openWithDesktop = [this](const QByteArray& path, const std::string&) {
            opened_.push_back(path);
        };
    }

    void cleanup() {
        // Undoes the read-only mode set by the failed-save test. The name is relative, so this has
        // to come before the folder is left. When a test wrote no file the call fails, and the
        // result is ignored.
        QFile::setPermissions(QString::fromLatin1(kListFile), QFile::ReadOwner | QFile::WriteOwner);
        // Leaves the temporary folder before folder_.reset() deletes it, so the process is never
        // left in a folder that is gone.
        QDir::setCurrent(previous_);
        session_.reset();
        folder_.reset();
    }

    void controlsFollowTheTemplate() {
        WriteList(kEveryState);
        SetText(session_->settings.songListName, "qPlayLst.dat");
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("qPlayLst.dat"));
        // Built from the same language's dialog font, because dialog units turn into pixels by the
        // size of the font.
        const DialogUnits units(DialogFont(Speech::Japanese()));
        QCOMPARE(dialog.size(), units.Size(555, 295));

        // A null text marks a control that is not checked as a button. The place is in dialog
        // units and is converted before the comparison.
        struct Control {
            const char* id;
            const char* text;
            QRect place;
        };
        // 1004 and 1005 share one rectangle: the two lists lie on top of each other and the sort
        // button chooses which is visible.
        const Control controls[] = {
            {"1001", "並べ替え", {247, 275, 61, 13}},
            {"1002", "全てを未伝送", {7, 275, 61, 13}},
            {"1006", "選択曲を未伝送", {79, 275, 61, 13}},
            {"1003", "選択曲を除外", {151, 275, 70, 13}},  // wide enough for its English
            {"1004", nullptr, {34, 7, 514, 254}},
            {"1005", nullptr, {34, 7, 514, 254}},
            {"1017", nullptr, {12, 7, 10, 254}},
            {"1018", nullptr, {10, 262, 125, 9}},
        };
        for (const Control& control : controls) {
            auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(control.id));
            QVERIFY2(widget != nullptr, control.id);
            const QRect& p = control.place;
            QCOMPARE(widget->geometry(), units.Rect(p.x(), p.y(), p.width(), p.height()));
            if (control.text != nullptr) {
                auto* button = qobject_cast<QPushButton*>(widget);
                QVERIFY2(button != nullptr, control.id);
                QCOMPARE(button->text(), QString::fromUtf8(control.text));
            }
        }
        // The range is 0 to 100 because the bar shows the waiting songs as a percentage of all
        // songs.
        auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("1017"));
        QCOMPARE(bar->orientation(), Qt::Vertical);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        for (const char* id : {"1004", "1005"}) {
            QCOMPARE(List(&dialog, id)->selectionMode(), QAbstractItemView::ExtendedSelection);
        }
    }

    void rowsShowTextAndColourOfEveryState() {
        WriteList(kEveryState);
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        SongListView* list = List(&dialog, "1004");

        struct Row {
            const char* text;
            QColor background;
        };
        // Expected text and colour per state: 0 white, 1 green, 2 and 3 red, 4 blue, and the
        // unknown 7 white like a waiting song. Sizes print as signed 32-bit numbers, so 0xFFFFFFFF
        // shows as -1 while 2147483647 stays positive. Runs of slashes shrink to one:
        // "///x////c.mp3" shows as "/x/c.mp3".
        const Row rows[] = {
            {"状態|伝送番号|ファイル容量|登録番号|ファイル名", QColor(255, 255, 255)},
            {"  0 |  0000  |       1234 |  0001  | /music/a.mp3 ", QColor(255, 255, 255)},
            {"  1 |  0007  |    5000000 |  0002  | /music/ロック/b.mp3 ", QColor(220, 255, 220)},
            {"  2 |  0000  |          1 |  0003  | /x/c.mp3 ", QColor(255, 220, 220)},
            {"  3 |  0012  |         -1 |  0004  | /long/d.mp3 ", QColor(255, 220, 220)},
            {"  4 |  0003  |         42 |  0005  | plain/e.mp3 ", QColor(220, 220, 255)},
            {"  7 |  9999  | 2147483647 |  0006  | /f.mp3 ", QColor(255, 255, 255)},
        };
        QCOMPARE(list->Count(), 7);
        // The header has value 0 and the songs start at 2; value 1 is left out because it is the
        // header of the sorted list.
        QCOMPARE(Values(list), (std::vector<unsigned>{0, 2, 3, 4, 5, 6, 7}));

        const QImage unselected = list->viewport()->grab().toImage();
        // Sampled 3 pixels from the right edge, where these short texts do not reach, so the pixel
        // is plain background.
        const int farRight = list->viewport()->width() - 3;
        for (int row = 0; row < 7; ++row) {
            const QModelIndex index = list->Model()->index(row);
            QCOMPARE(index.data().toString(), QString::fromUtf8(rows[row].text));
            // The colour is checked twice: here as the model reports it, and below as it was
            // really painted.
            QCOMPARE(index.data(Qt::BackgroundRole).value<QBrush>().color(), rows[row].background);
            const QRect rect = list->visualRect(index);
            QCOMPARE(rect.height(), kSongRowHeight);
            QCOMPARE(Pixel(unselected, QPoint(farRight, rect.center().y())), rows[row].background);
            QVERIFY2(RowHasTextNear(unselected, rect, false), rows[row].text);
        }

        // Selected rows, the header among them, are navy with white text whatever the state.
        list->selectAll();
        const QImage selected = list->viewport()->grab().toImage();
        for (int row = 0; row < 7; ++row) {
            const QRect rect = list->visualRect(list->Model()->index(row));
            QCOMPARE(Pixel(selected, QPoint(farRight, rect.center().y())), QColor(0, 0, 128));
            QVERIFY2(RowHasTextNear(selected, rect, true), rows[row].text);
            // No dark pixel may remain: text still drawn in black on the navy background would
            // show up here.
            QVERIFY(!RowHasTextNear(selected, rect, false));
        }

        // Deselected again, a row goes back to its state colour.
        SelectRows(list, {0, 1, 3, 4, 6});
        // Rows 2 and 5 were left out of the new selection; row 2, the transferred song, must be
        // green again.
        const QImage partly = list->viewport()->grab().toImage();
        const QRect transferred = list->visualRect(list->Model()->index(2));
        QCOMPARE(Pixel(partly, QPoint(farRight, transferred.center().y())), QColor(220, 255, 220));

        // The rows scroll sideways to 2000 pixels.
        QCOMPARE(list->horizontalScrollBar()->maximum() + list->viewport()->width(), 2000);
    }

    // Paths are bytes in the session's code page; a Shift_JIS trail byte 0x5C stays part of its
    // character.
    void rowsReadPathsInTheSessionsCodePage() {
        // Replaces the session made by init(), so the list name has to be set again. services_
        // still carries Utf8, so the text can come out right only by following the session's code
        // page.
        session_ = testing::MakeSession(nullptr, testing::kTestSeed, ".", CodePage::Cp932);
        QVERIFY(session_);
        SetText(session_->settings.songListName, kListFile);
        WriteList({{0, 0, 5, "//\x83\x8d\x83\x62\x83\x4e//\x83\x5c.mp3"}});
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        QCOMPARE(List(&dialog, "1004")->Model()->index(1).data().toString(),
                 QStringLiteral("  0 |  0000  |          5 |  0001  | /ロック/ソ.mp3 "));
    }

    // The bar stands at waiting * 100 / songs, cut to a whole number, and the summary shows the
    // rest up to 100. Its colour goes from blue through yellow to red as the waiting share falls.
    void summaryAndBar_data() {
        QTest::addColumn<int>("songs");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("position");
        // 1 * 100 / 3 = 33 for the bar, and 100 - 33 = 67 percent done.
        QTest::newRow("3/1") << 3 << 1 << QStringLiteral("残 1 / 3件中 (消化率67%)")
                             << QColor(0, 0, 255) << 33;
        QTest::newRow("10/1") << 10 << 1 << QStringLiteral("残 1 / 10件中 (消化率90%)")
                              << QColor(255, 255, 0) << 10;
        // 1 * 100 / 20 = 5, already red, while the 10 of the row before is still yellow.
        QTest::newRow("20/1") << 20 << 1 << QStringLiteral("残 1 / 20件中 (消化率95%)")
                              << QColor(255, 0, 0) << 5;
        QTest::newRow("all waiting")
            << 4 << 4 << QStringLiteral("残 4 / 4件中 (消化率0%)") << QColor(0, 0, 255) << 100;
        // With songs in the list but none waiting, the summary is the same as for a missing file,
        // yet the bar is red.
        QTest::newRow("none waiting")
            << 4 << 0 << QStringLiteral("Empty!") << QColor(255, 0, 0) << 0;
        // No file at all: only the header rows, and the bar keeps its colour.
        QTest::newRow("no file") << -1 << 0 << QStringLiteral("Empty!") << QColor() << 0;
    }

    void summaryAndBar() {
        QFETCH(int, songs);
        QFETCH(int, waiting);
        QFETCH(QString, summary);
        QFETCH(QColor, colour);
        QFETCH(int, position);
        // A negative count means no file is written, which differs from writing an empty one.
        if (songs >= 0) {
            std::vector<Song> list;
            // The first `waiting` songs get state 0 and number 0, the others state 1 and a number
            // of their own: for 3 songs with 1 waiting the numbers are 0, 2, 3.
            for (int i = 0; i < songs; ++i) {
                list.push_back(
                    {i < waiting ? 0u : 1u, i < waiting ? 0u : 1u + i, 100, "//m//s.mp3"});
            }
            WriteList(list);
        }
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("1017"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("1018"))->text(), summary);
        QCOMPARE(bar->value(), position);
        // An invalid colour stands for an untouched bar; its highlight is taken from a fresh
        // QProgressBar, so the check holds under any style or palette.
        const QColor expected =
            colour.isValid() ? colour : QProgressBar().palette().color(QPalette::Highlight);
        QCOMPARE(bar->palette().color(QPalette::Highlight), expected);
        // The header row is there even without a file, and max() turns the -1 into zero songs.
        QCOMPARE(List(&dialog, "1004")->Count(), std::max(songs, 0) + 1);
        QCOMPARE(List(&dialog, "1005")->Count(), std::max(songs, 0) + 1);
    }

    void sortedListOrdersByStateNumberSizeEntry() {
        WriteList({
            {1, 2, 10, "//a.mp3"},  // entry 1
            {0, 0, 30, "//b.mp3"},  // entry 2
            {4, 0, 5, "//c.mp3"},   // entry 3
            {0, 0, 20, "//d.mp3"},  // entry 4
            {1, 1, 99, "//e.mp3"},  // entry 5
            {2, 0, 1, "//f.mp3"},   // entry 6
            {3, 0, 1, "//g.mp3"},   // entry 7
            {0, 0, 20, "//h.mp3"},  // entry 8
        });
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        // Entry n has value n + 1. After the header come the waiting entries 4 and 8 (size 20, the
        // tie settled by entry) and 2 (size 30), then the transferred 5 (number 1) and 1 (number
        // 2), then 6, 7 and 3 by state: 5, 9, 3, 6, 2, 7, 8, 4.
        QCOMPARE(Values(List(&dialog, "1005")), (std::vector<unsigned>{1, 5, 9, 3, 6, 2, 7, 8, 4}));
        QCOMPARE(Values(List(&dialog, "1004")), (std::vector<unsigned>{0, 2, 3, 4, 5, 6, 7, 8, 9}));
    }

    // The sorted view must list rows exactly as the shared row comparison orders them, which
    // is also the command line's sorted listing.
    void sortedListMatchesTheSharedComparison() {
        // The fixed seed gives the same songs on every run, and plain remainders are used because
        // the results of the standard distributions differ between libraries.
        std::mt19937 random(20240607);
        static const char* const kPaths[] = {"//m//a.mp3", "//m//曲//b.mp3", "//z.mp3",
                                             "plain.mp3"};
        // 100 is listed twice to make equal sizes more frequent, and the two largest values would
        // be negative if read as signed, so a mix-up of signed and unsigned order shows.
        const std::uint32_t kSizes[] = {0, 7, 100, 100, 0x80000000u, 0xFFFFFFFFu, 123456789};
        std::vector<Song> songs;
        // 500 songs share 7 * 12 = 84 pairs of state and number, so many comparisons have to go on
        // to the size and the entry.
        for (int i = 0; i < 500; ++i) {
            const auto state = static_cast<unsigned>(random() % 7);  // 5, 6: never written
            const auto number = static_cast<unsigned>(random() % 12);
            songs.push_back({state, number, kSizes[random() % 7], kPaths[random() % 4]});
        }
        WriteList(songs);
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));

        std::vector<unsigned> expected;
        // Values 2 to 501 stand for entries 1 to 500.
        for (unsigned v = 2; v < 502; ++v) {
            expected.push_back(v);
        }
        // Reads the session's list, which is filled from the file only once the window is open, so
        // this must come after Open().
        std::stable_sort(expected.begin(), expected.end(), [this](unsigned a, unsigned b) {
            return CompareSongRows(session_->lists.list, a, b, session_->codePage) < 0;
        });
        // The header's value 1 names no song, so it is put in front after sorting instead of being
        // compared.
        expected.insert(expected.begin(), 1u);
        QCOMPARE(Values(List(&dialog, "1005")), expected);
    }

    void sortTogglesAndEachListKeepsItsSelection() {
        // Long enough for both lists to scroll to the positions set below.
        std::vector<Song> songs(300, Song{1, 5, 100, "//m//s.mp3"});
        songs[10] = {0, 0, 100, "//m//w.mp3"};
        WriteList(songs);
        // Held by pointer so that this window can be destroyed and a second one opened on the same
        // session within the test.
        auto dialog = std::make_unique<PlayList>(nullptr, services_, *session_, &play_);
        QVERIFY(Open(*dialog));
        SongListView* inOrder = List(dialog.get(), "1004");
        SongListView* sorted = List(dialog.get(), "1005");
        auto* sortButton = dialog->findChild<QPushButton*>(QStringLiteral("1001"));

        QCOMPARE(dialog->SortedView(), 0);
        QVERIFY(inOrder->isVisible());
        QVERIFY(!sorted->isVisible());
        SelectRows(inOrder, {2, 3, 200});
        inOrder->verticalScrollBar()->setValue(150);

        QTest::mouseClick(sortButton, Qt::LeftButton);
        QCOMPARE(dialog->SortedView(), 1);
        QVERIFY(sorted->isVisible());
        QVERIFY(!inOrder->isVisible());
        SelectRows(sorted, {5});
        sorted->verticalScrollBar()->setValue(40);

        QTest::mouseClick(sortButton, Qt::LeftButton);
        QCOMPARE(dialog->SortedView(), 0);
        QVERIFY(inOrder->isVisible());
        QVERIFY(!sorted->isVisible());
        // Selection and scroll position belong to each list: the change made in the sorted one has
        // not touched these, and its own survive while it is hidden.
        QCOMPARE(SelectedRows(inOrder), (std::vector<int>{2, 3, 200}));
        QCOMPARE(inOrder->verticalScrollBar()->value(), 150);
        QCOMPARE(SelectedRows(sorted), (std::vector<int>{5}));
        QCOMPARE(sorted->verticalScrollBar()->value(), 40);

        // Closed while sorted, the window opens again with the list in order.
        QTest::mouseClick(sortButton, Qt::LeftButton);
        dialog->close();
        dialog.reset();
        PlayList again(nullptr, services_, *session_, &play_);
        QVERIFY(Open(again));
        // The sorted view belongs to the window, not to the session or play_, so a new window
        // starts with the list in order.
        QCOMPARE(again.SortedView(), 0);
        QVERIFY(!List(&again, "1004")->isHidden());
        QVERIFY(List(&again, "1005")->isHidden());
    }

    // `view` is 0 for the list in order and 1 for the sorted one, `rows` are the rows selected in
    // it with the header as row 0, and `after` is state and number of the six songs in file order.
    void editsChangeExactlyTheSelectedSongs_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("view");
        QTest::addColumn<std::vector<int>>("rows");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("done");
        QTest::addColumn<std::vector<Stored>>("after");

        // Songs: 1 Transferred #3, 2 Excluded #5, 3 Missing, 4 Waiting, 5 Transferred #1,
        // 6 PathTooLong. Sorted rows: header, 4, 5, 1, 3, 6, 2.
        const QString resetQuestion = QStringLiteral("選択曲を未伝送にします。よろしいですか？");
        const QString resetCaption = QStringLiteral("選択曲を未伝送確認");
        const QString resetDone = QStringLiteral("選択曲を未伝送にしました。");
        const QString excludeQuestion = QStringLiteral("選択曲を除外します。よろしいですか？");
        const QString excludeCaption = QStringLiteral("選択曲を除外確認");
        const QString excludeDone = QStringLiteral("選択曲を除外しました。");

        // Row 0 is the header and changes nothing; rows 2, 3 and 5 are songs 2, 3 and 5. Resetting
        // a selected song also lifts its exclusion: song 2 goes from {4, 5} to {0, 0}.
        QTest::newRow("reset selected, header among them")
            << "1006" << 0 << std::vector<int>{0, 2, 3, 5} << resetQuestion << resetCaption
            << resetDone << std::vector<Stored>{{1, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {3, 0}};
        // Sorted rows 3 and 6 are songs 1 and 2, so a selection read as file positions would
        // change the wrong songs.
        QTest::newRow("reset selected in the sorted list")
            << "1006" << 1 << std::vector<int>{3, 6} << resetQuestion << resetCaption << resetDone
            << std::vector<Stored>{{0, 0}, {0, 0}, {2, 0}, {0, 0}, {1, 1}, {3, 0}};
        // An empty selection still asks, saves and reports success.
        QTest::newRow("reset with nothing selected saves the list unchanged")
            << "1006" << 0 << std::vector<int>{} << resetQuestion << resetCaption << resetDone
            << std::vector<Stored>{{1, 3}, {4, 5}, {2, 0}, {0, 0}, {1, 1}, {3, 0}};
        // Only the state becomes 4: songs 1 and 5 keep numbers 3 and 1.
        QTest::newRow("exclude selected keeps transfer numbers")
            << "1003" << 0 << std::vector<int>{1, 5} << excludeQuestion << excludeCaption
            << excludeDone << std::vector<Stored>{{4, 3}, {4, 5}, {2, 0}, {0, 0}, {4, 1}, {3, 0}};
        QTest::newRow("exclude selected in the sorted list")
            << "1003" << 1 << std::vector<int>{0, 1, 2} << excludeQuestion << excludeCaption
            << excludeDone << std::vector<Stored>{{1, 3}, {4, 5}, {2, 0}, {4, 0}, {4, 1}, {3, 0}};
        // The selected row plays no part. Unlike a reset of selected songs, song 2 stays excluded,
        // but its number 5 is cleared.
        QTest::newRow("reset all keeps exclusions and clears every number")
            << "1002" << 0 << std::vector<int>{1}
            << QStringLiteral("全てを未伝送にします。よろしいですか？")
            << QStringLiteral("全てを未伝送確認") << QStringLiteral("全てを未伝送にしました。")
            << std::vector<Stored>{{0, 0}, {4, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    }

    void editsChangeExactlyTheSelectedSongs() {
        QFETCH(QString, button);
        QFETCH(int, view);
        QFETCH(std::vector<int>, rows);
        QFETCH(QString, question);
        QFETCH(QString, caption);
        QFETCH(QString, done);
        QFETCH(std::vector<Stored>, after);

        WriteList({{1, 3, 10, "//a.mp3"},
                   {4, 5, 20, "//b.mp3"},
                   {2, 0, 30, "//c.mp3"},
                   {0, 0, 40, "//d.mp3"},
                   {1, 1, 50, "//e.mp3"},
                   {3, 0, 60, "//f.mp3"}});
        // Filled in so that the last check can tell whether the button emptied it.
        SetText(session_->settings.currentAlbum, "//music//album");
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        if (view == 1) {
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("1001")),
                              Qt::LeftButton);
        }
        SongListView* shown = List(&dialog, view == 0 ? "1004" : "1005");
        SongListView* other = List(&dialog, view == 0 ? "1005" : "1004");
        SelectRows(shown, rows);
        SelectRows(other, {1, 2, 3, 4, 5, 6});  // the hidden list's selection plays no part

        QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);

        QCOMPARE(boxes_.shown.size(), std::size_t{2});
        QCOMPARE(boxes_.shown[0].text, question);
        QCOMPARE(boxes_.shown[0].caption, caption);
        QCOMPARE(boxes_.shown[0].buttons, BoxButtons::YesNoDefaultNo);
        QCOMPARE(boxes_.shown[1].text, done);
        QCOMPARE(boxes_.shown[1].caption, QString());
        QCOMPARE(boxes_.shown[1].buttons, BoxButtons::Ok);
        const std::vector<Stored> stored = ReadStored(6);
        // Also guards the loop below: a short file gives an empty vector, and the test stops here.
        QCOMPARE(stored.size(), after.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            QCOMPARE(stored[i].state, after[i].state);
            QCOMPARE(stored[i].number, after[i].number);
        }

        // Both lists are rebuilt: no selection, and the sorted list in the new order.
        QVERIFY(SelectedRows(shown).empty());
        QVERIFY(SelectedRows(other).empty());
        // The expected order is worked out from the records after the edit. Plain sort is enough,
        // because the entry settles ties and no two songs compare equal.
        std::vector<unsigned> sorted{2, 3, 4, 5, 6, 7};
        std::sort(sorted.begin(), sorted.end(), [this](unsigned a, unsigned b) {
            return CompareSongRows(session_->lists.list, a, b, session_->codePage) < 0;
        });
        sorted.insert(sorted.begin(), 1u);
        QCOMPARE(Values(List(&dialog, "1005")), sorted);
        QCOMPARE(shown->isVisible(), true);
        // Only the reset of all songs clears the current album; the other two buttons leave it as
        // it was.
        QCOMPARE(session_->settings.currentAlbum[0] == 0, button == QStringLiteral("1002"));
    }

    void answeringNoChangesNothing() {
        WriteList(kEveryState);
        const QByteArray before = ReadFileBytes();
        SetText(session_->settings.currentAlbum, "//music//album");
        boxes_.answer = QMessageBox::No;
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        SongListView* list = List(&dialog, "1004");
        for (const char* id : {"1006", "1003", "1002"}) {
            SelectRows(list, {1, 2, 3});
            // Emptied for each button, so the count below is that of one click: the question
            // alone, with no report after it.
            boxes_.shown.clear();
            QTest::mouseClick(dialog.findChild<QPushButton*>(QString::fromLatin1(id)),
                              Qt::LeftButton);
            QCOMPARE(boxes_.shown.size(), std::size_t{1});
            QCOMPARE(ReadFileBytes(), before);
            // A surviving selection shows that the lists were not rebuilt, since a rebuild clears
            // it.
            QCOMPARE(SelectedRows(list), (std::vector<int>{1, 2, 3}));
        }
        QCOMPARE(QByteArray(session_->settings.currentAlbum), QByteArray("//music//album"));
    }

    // Row 2 is a transferred song, green before the click. The colour expected afterwards is white
    // for both resets and blue for the exclusion, because the records in memory change although
    // the file does not.
    void failedSaveReportsAndKeepsTheLists_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QColor>("rowTwoNow");
        QTest::newRow("reset selected")
            << "1006" << QStringLiteral("選択曲を未伝送に出来ませんでした。")
            << QColor(255, 255, 255);
        QTest::newRow("exclude selected")
            << "1003" << QStringLiteral("選択曲を除外出来ませんでした。") << QColor(220, 220, 255);
        QTest::newRow("reset all") << "1002" << QStringLiteral("全てを未伝送に出来ませんでした。")
                                   << QColor(255, 255, 255);
    }

    void failedSaveReportsAndKeepsTheLists() {
        QFETCH(QString, button);
        QFETCH(QString, failure);
        QFETCH(QColor, rowTwoNow);
        WriteList(kEveryState);
        const QByteArray before = ReadFileBytes();
        // Read-only for everyone: the window can still load the list but not save it. This works
        // only for an ordinary user, since root may write regardless of the mode.
        QCOMPARE(chmod(kListFile, 0444), 0);
        SetText(session_->settings.currentAlbum, "//music//album");
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        SongListView* list = List(&dialog, "1004");
        const std::vector<unsigned> sortedBefore = Values(List(&dialog, "1005"));
        const QString summaryBefore = dialog.findChild<QLabel*>(QStringLiteral("1018"))->text();
        SelectRows(list, {2, 3});

        QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);

        // The question, answered Yes by default, and then the failure message in place of the
        // success one.
        QCOMPARE(boxes_.shown.size(), std::size_t{2});
        QCOMPARE(boxes_.shown[1].text, failure);
        QCOMPARE(boxes_.shown[1].caption, QString());
        QCOMPARE(ReadFileBytes(), before);
        // Not rebuilt: the selection, the order and the summary stay; the changed records
        // show their new state when painted.
        QCOMPARE(SelectedRows(list), (std::vector<int>{2, 3}));
        QCOMPARE(Values(List(&dialog, "1005")), sortedBefore);
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("1018"))->text(), summaryBefore);
        QCOMPARE(list->Model()->index(2).data(Qt::BackgroundRole).value<QBrush>().color(),
                 rowTwoNow);
        // The album is cleared only after a successful save, so even the reset of all songs leaves
        // it here.
        QCOMPARE(QByteArray(session_->settings.currentAlbum), QByteArray("//music//album"));
    }

    // After an edit both lists are filled anew and start again at their first row, the hidden
    // one included.
    void editsStartBothListsAtTheirFirstRow() {
        std::vector<Song> songs(300, Song{1, 1, 1, "//m//s.mp3"});
        WriteList(songs);
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        SongListView* order = List(&dialog, "1004");
        SongListView* sorted = List(&dialog, "1005");
        // Brings the sorted list to the front to scroll it; the second click returns to the list
        // in order, so the sorted one is hidden but scrolled when the edit runs.
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("1001")), Qt::LeftButton);
        sorted->scrollToBottom();
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("1001")), Qt::LeftButton);
        order->scrollToBottom();
        // Makes sure both lists really left the top; otherwise the zeros checked at the end would
        // prove nothing.
        QVERIFY(order->verticalScrollBar()->value() > 0);
        QVERIFY(sorted->verticalScrollBar()->value() > 0);
        SelectRows(order, {300});
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("1006")), Qt::LeftButton);
        // Row 300 is song 300, which is record 299 in the file.
        QCOMPARE(ReadStored(300)[299].state, 0u);
        QCOMPARE(order->verticalScrollBar()->value(), 0);
        QCOMPARE(sorted->verticalScrollBar()->value(), 0);
    }

    // The selection buffer holds as many rows as the list can hold songs: with the header row,
    // the last song of a full list is not read.
    void atMostTheLimitOfSelectedRowsAreRead() {
        std::vector<Song> songs(kSongListLimit, Song{0, 0, 1, "//m//s.mp3"});
        WriteList(songs);
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        SongListView* list = List(&dialog, "1004");
        QCOMPARE(list->Count(), int(kSongListLimit) + 1);
        // Selects kSongListLimit + 1 rows, one more than the window reads, because the header is
        // selected too.
        list->selectAll();
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("1003")), Qt::LeftButton);
        const std::vector<Stored> stored = ReadStored(kSongListLimit);
        QCOMPARE(stored.size(), kSongListLimit);
        QCOMPARE(stored[0].state, 4u);
        // The header uses up one place, so the rows read are the header and all songs but the
        // last: record kSongListLimit - 2 is excluded and the one after it still waits.
        QCOMPARE(stored[kSongListLimit - 2].state, 4u);
        QCOMPARE(stored[kSongListLimit - 1].state, 0u);
        // 1 * 100 / 50000 is 0 as a whole number, so the summary says 100 percent done while one
        // song is left.
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("1018"))->text(),
                 QStringLiteral("残 1 / 50000件中 (消化率100%)"));
    }

    // An empty `opened` means that nothing may be opened. PlaySuppressed becomes 1 only when a
    // song is opened during continuous play; a refused row leaves it at 0 even then. The path is
    // passed on as stored, doubled slashes included, not as the row shows it.
    void doubleClickOpensPlayableSongs_data() {
        QTest::addColumn<int>("view");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("continuous");
        QTest::addColumn<QByteArray>("opened");
        QTest::addColumn<int>("suppressed");
        // Rows in order: header, Waiting, Transferred, Missing, PathTooLong, Excluded, 7.
        // Sorted rows: header, Waiting, Transferred, Missing, PathTooLong, Excluded, 7.
        QTest::newRow("waiting") << 0 << 1 << 0 << QByteArray("//music//a.mp3") << 0;
        QTest::newRow("transferred, continuous play")
            << 0 << 2 << 1 << QByteArray("//music//ロック//b.mp3") << 1;
        QTest::newRow("excluded") << 0 << 5 << 0 << QByteArray("plain/e.mp3") << 0;
        // A state the program does not know opens like a waiting song; only states 2 and 3 and the
        // header are refused.
        QTest::newRow("other state") << 0 << 6 << 1 << QByteArray("//f.mp3") << 1;
        QTest::newRow("missing") << 0 << 3 << 1 << QByteArray() << 0;
        QTest::newRow("path too long") << 0 << 4 << 1 << QByteArray() << 0;
        QTest::newRow("header") << 0 << 0 << 1 << QByteArray() << 0;
        QTest::newRow("sorted header") << 1 << 0 << 1 << QByteArray() << 0;
        QTest::newRow("sorted excluded") << 1 << 5 << 0 << QByteArray("plain/e.mp3") << 0;
    }

    void doubleClickOpensPlayableSongs() {
        QFETCH(int, view);
        QFETCH(int, row);
        QFETCH(int, continuous);
        QFETCH(QByteArray, opened);
        QFETCH(int, suppressed);
        WriteList(kEveryState);
        play_.ContinuousPlay = continuous;
        PlayList dialog(nullptr, services_, *session_, &play_);
        QVERIFY(Open(dialog));
        if (view == 1) {
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("1001")),
                              Qt::LeftButton);
        }
        SongListView* list = List(&dialog, view == 0 ? "1004" : "1005");
        // Taken after the view was switched, so the position is that of the row in the visible
        // list.
        const QPoint at = list->visualRect(list->Model()->index(row)).center();
        // A real double click starts with a single one, so that is sent first; both go to the
        // viewport, which is the widget that receives a list's mouse events.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(list->CurrentRow(), row);

        if (opened.isEmpty()) {
            QVERIFY(opened_.empty());
        } else {
            // Exactly one: the single click before the double click must not open the song as
            // well.
            QCOMPARE(opened_.size(), std::size_t{1});
            QCOMPARE(opened_[0], opened);
        }
        QCOMPARE(play_.PlaySuppressed, suppressed);
    }
};

// The moc include has to follow because a class with Q_OBJECT is defined in this source file and
// not in a header.
TUNVALE_UI_TEST_MAIN(PlayListTest)
#include "play_list_test.moc"
