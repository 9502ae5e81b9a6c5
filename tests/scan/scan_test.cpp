/*
 * Runs the folder scan on real folder trees and on made-up listings and compares the resulting
 * song records with the expected ones. The fixture keeps one session: Open makes it, Choose sets
 * the folder, Run starts the scan with the fixture's mode, and Scan also decodes the images
 * through Records. Opening a session discards the earlier one with its images and settings, so
 * whatever a test adjusts has to be set after Open. The create-mode tests reuse all this with
 * another mode and look at the list file too, and the last test runs the worker on a thread of its
 * own.
 */
#include "scan/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "support/pass_through_file_system.h"
#include "support/test_session.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

namespace fs = std::filesystem;
using testing::WorkFolder;

// The defaulted comparison lets whole vectors be compared at once, so order, state and size are
// checked together.
struct Found {
    std::string path;
    SongState state;
    std::uint32_t size;
    bool operator==(const Found&) const = default;
};

// The test library finds this by argument-dependent lookup, so it must stay in the namespace of
// Found; without it a failure would print raw bytes.
void PrintTo(const Found& found, std::ostream* out) {
    *out << "{\"" << found.path << "\", state " << static_cast<int>(found.state) << ", size "
         << found.size << "}";
}

// "/a/b" becomes "//a//b". Nothing is appended at the end, so callers add the two separators
// between folder and name themselves.
std::string Doubled(const std::string& path) {
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '/') {
            out += '/';
        }
    }
    return out;
}

// The used records of an image, checking on the way that every record after them is all
// zero and that no record carries a transfer number.
std::vector<Found> Records(const SongImage& image) {
    std::vector<Found> found;
    std::size_t i = 0;
    // Stops at the first unused record. A gap in the list therefore shows as a used record in the
    // zero check below.
    for (; i < image.size() && IsUsed(image[i]); ++i) {
        const SongRecord& record = image[i];
        EXPECT_EQ(record.number, 0) << "record " << i;
        const std::size_t length = strnlen(record.path, kPathFieldBytes);
        EXPECT_LT(length, kPathFieldBytes) << "record " << i << " has no terminator";
        // Bytes behind the terminator are invisible in the path as text, but they end up in the
        // list file; remains of an earlier list would show here.
        for (std::size_t b = length; b < kPathFieldBytes; ++b) {
            EXPECT_EQ(record.path[b], 0) << "record " << i << " byte " << b;
        }
        found.push_back({std::string(record.path, length), record.state, record.size});
    }
    const SongRecord zero{};
    for (; i < image.size(); ++i) {
        // The whole record is compared, so a single stale byte in any field is caught.
        EXPECT_EQ(std::memcmp(&image[i], &zero, sizeof zero), 0) << "unused record " << i;
    }
    return found;
}

// ftruncate sets the size without writing data, which makes files of 4 GiB and thousands of songs
// cheap. A failed assertion leaves only this helper, not the test that called it.
void MakeFile(const std::string& path, std::uint64_t size) {
    fs::create_directories(fs::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
    ::close(fd);
}

class ScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(work_.path().empty());
        // Set before Open, which chooses this folder for the scan.
        music_ = work_.path() + "/music";
        fs::create_directories(music_);
        Open(nullptr);
    }

    // A fresh session on the work folder, through `files` when given, set to scan the music
    // folder for mp3 songs.
    void Open(FileSystem* files) {
        // The new session is made before the old one is destroyed, so for a moment both exist. A
        // file system passed in is not owned here and has to outlive the scans that use it.
        session = testing::MakeSession(files);
        ASSERT_NE(session, nullptr);
        SetText(session->settings.extension, "mp3");
        SetText(session->settings.songListName, "qPlayLst.dat");
        Choose(music_);
    }

    // The folder is taken as typed, with single separators and none at the end; doubling and
    // appending them is the scan's work.
    void Choose(const std::string& folder) {
        ASSERT_LT(folder.size(), kScanFolderBytes);
        session->scan.folder = folder;
    }

    // The scan in the fixture's mode, for the extension KAKUCYO holds.
    int Run() {
        // Gives 1 when the scan succeeded and 0 when create mode could not write a new list. The
        // extension is read from the settings at each call, so a test can change it between runs.
        return RunScan(session->folder.Files(), session->lists, session->scan, mode_,
                       {session->settings.extension});
    }

    // A song below the music folder as the scan stores it.
    std::string Stored(const std::string& relative) const {
        // With the music folder "/w/music", "Sub/a.mp3" gives "//w//music//Sub//a.mp3".
        return Doubled(music_) + "//" + Doubled(relative);
    }

    // The default contents are 4 bytes long, which is the size expected of a song written without
    // contents.
    void Song(const std::string& relative, const std::string& contents = "song") {
        work_.WriteFile("music/" + relative, contents);
    }

    // Scans in add mode and returns what reached ScanImage (session->lists.list must hold the
    // same).
    std::vector<Found> Scan() {
        // A check that lets the function go on, because a fatal assertion cannot be used where a
        // value is returned.
        EXPECT_EQ(Run(), 1);
        std::vector<Found> found = Records(session->lists.scan);
        EXPECT_EQ(session->lists.scan.size(), session->lists.list.size());
        EXPECT_EQ(std::memcmp(session->lists.scan.data(), session->lists.list.data(),
                              session->lists.list.bytes()),
                  0);
        // The count must equal the number of used records, as it is published separately from the
        // images.
        EXPECT_EQ(session->lists.count.load(), found.size());
        return found;
    }

    // Declared first and so destroyed last: the session is gone before the folder it works in.
    WorkFolder work_;
    std::string music_;
    ScanMode mode_ = ScanMode::Add;
    std::unique_ptr<app::Session> session;
};

TEST_F(ScanTest, StoresDoubledPathsDepthFirstInSortedOrder) {
    // B.mp3 is expected between a.mp3 and Sub, so letter case does not decide the order; by plain
    // bytes both B and Sub would come before a.
    Song("a.mp3", "12345");
    Song("B.mp3", "1");
    Song("Sub/b.MP3", "12");
    // Deep is expected between b.MP3 and e.mp3: a folder is walked at its own place among the
    // files, not before or after them.
    Song("Sub/Deep/x.mp3", "123");
    Song("Sub/e.mp3");
    // An empty file still gets a record, with size 0.
    Song("t.mp3", "");
    Song("notes.txt");
    // A name is bytes: a newline and bytes that are not UTF-8 are kept as they are.
    const std::string odd = "\xff\xfe\nline.mp3";
    Song(odd, "xy");
    // Whatever a previous scan or list left behind is gone.
    std::memset(session->lists.list.data(), 0x5A, session->lists.list.bytes());
    // The fill makes each byte nonzero, so anything the scan fails to clear is caught by the zero
    // checks in Records.
    std::memset(session->lists.scan.data(), 0x5A, session->lists.scan.bytes());
    session->lists.count = 77;

    const std::vector<Found> expected = {
        {Stored("a.mp3"), SongState::Waiting, 5},
        {Stored("B.mp3"), SongState::Waiting, 1},
        {Stored("Sub/b.MP3"), SongState::Waiting, 2},
        {Stored("Sub/Deep/x.mp3"), SongState::Waiting, 3},
        {Stored("Sub/e.mp3"), SongState::Waiting, 4},
        {Stored("t.mp3"), SongState::Waiting, 0},
        {Stored(odd), SongState::Waiting, 2},
    };
    EXPECT_EQ(Scan(), expected);
    // Run calls RunScan directly, so the result keeps the 2 it started with, the value the worker
    // test treats as not finished.
    EXPECT_EQ(session->scan.result.load(), 2) << "only the worker reports";
}

// The walk as the listings see it: which folders it asks for and what it stores.
class ListingFake : public PassThroughFileSystem {
  public:
    // The keys must be spelled as the walk asks for them, with doubled separators and two at the
    // end.
    std::map<std::string, std::vector<FolderEntry>> folders;
    std::vector<std::string> listed;

    bool ListFolder(const char* path, std::vector<FolderEntry>& entries) override {
        // Recorded before the lookup, so requests that fail are seen as well.
        listed.emplace_back(path);
        const auto it = folders.find(path);
        if (it == folders.end()) {
            return false;
        }
        entries = it->second;
        return true;
    }
    // Every known folder gets the same pair 1 and 1, while the listings give their entries pairs
    // of their own, such as 1 and 2 for Rock. A walk that told folders apart by asking only here
    // would take them all for one.
    bool FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) override {
        if (folders.count(path) == 0) {
            return false;
        }
        device = 1;
        inode = 1;
        return true;
    }
};

TEST_F(ScanTest, StartPathDoublesEverySeparatorAndAppendsTwo) {
    struct Case {
        const char* chosen;
        const char* start;
    };
    // The root is the edge case: its one separator is doubled and two more are appended, which
    // makes four. A relative name stays relative.
    const Case cases[] = {
        {"/home/a/Music", "//home//a//Music//"},
        {"/", "////"},
        {"Music", "Music//"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        ListingFake fake;
        const std::string start = c.start;
        // Rock stands before c.mp3 in the listing and in the expected result: the scan keeps the
        // order a listing hands it and does not sort again.
        fake.folders[start] = {{"Rock", true, 0, 1, 2}, {"c.mp3", false, 9, 1, 3}};
        fake.folders[start + "Rock//"] = {{"b.mp3", false, 7, 1, 4}};
        Open(&fake);
        Choose(c.chosen);

        const std::vector<Found> expected = {
            {start + "Rock//b.mp3", SongState::Waiting, 7},
            {start + "c.mp3", SongState::Waiting, 9},
        };
        EXPECT_EQ(Scan(), expected);
        // The exact list of requests shows that each folder is asked for once and that c.mp3 is
        // not asked for.
        EXPECT_EQ(fake.listed, (std::vector<std::string>{start, start + "Rock//"}));
        // Replaces the session while `fake`, which lives only for this pass of the loop, still
        // exists.
        Open(nullptr);
    }
}

TEST_F(ScanTest, FolderThatCannotBeListedContributesNothing) {
    ListingFake fake;
    const std::string start = "//m//";
    fake.folders[start] = {{"a", true, 0, 1, 2}, {"b.mp3", false, 1, 1, 3}, {"c", true, 0, 1, 4}};
    fake.folders[start + "c//"] = {{"d.mp3", false, 2, 1, 5}};  // "a" cannot be listed
    Open(&fake);
    Choose("/m");

    const std::vector<Found> expected = {
        {start + "b.mp3", SongState::Waiting, 1},
        {start + "c//d.mp3", SongState::Waiting, 2},
    };
    // Scan also expects success, so a folder that fails does not fail the whole run, and its
    // neighbours b.mp3 and c are still taken.
    EXPECT_EQ(Scan(), expected);
}

// By the rule for start paths an empty name would turn into "//", which is the root folder. It has
// to be caught before the first listing, hence the check that nothing was asked for.
TEST_F(ScanTest, EmptyFolderNameScansNothing) {
    ListingFake fake;
    Open(&fake);
    Choose("");
    EXPECT_EQ(Scan(), std::vector<Found>{});
    EXPECT_EQ(fake.listed, std::vector<std::string>{});
}

TEST_F(ScanTest, ExtensionIsTheTextAfterTheLastDotWithLettersLowered) {
    struct Case {
        const char* name;
        bool matches;
    };
    // ".mp3" has nothing before its only dot and does not match, while "..mp3" does, because its
    // last dot has a character before it. The trailing space in "song.mp3 " belongs to the
    // extension and makes it another one.
    const Case cases[] = {
        {"SONG.MP3", true},      {"Song.Mp3", true},   {"my.song.mp3", true}, {"..mp3", true},
        {"song.mp3.bak", false}, {"mp3", false},       {".mp3", false},       {"song.mp", false},
        {"song.mp3 ", false},    {"song.mp34", false}, {"song.", false},      {"songmp3", false},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        Song(c.name);
        if (c.matches) {
            expected.push_back(Stored(c.name));
        }
    }
    fs::create_directories(music_ + "/folder.mp3");  // a folder is never a song
    // The table is not in walk order, so the expected paths are sorted with the comparison for
    // folder names.
    std::sort(expected.begin(), expected.end(),
              [](const std::string& a, const std::string& b) { return FolderNameLess(a, b); });

    std::vector<std::string> paths;
    for (const Found& found : Scan()) {
        paths.push_back(found.path);
    }
    EXPECT_EQ(paths, expected);
}

TEST_F(ScanTest, LowersOnlyWholeCharactersOfTheCodePage) {
    // 0x83 0x41 is one CP932 character whose second byte looks like 'A'.
    struct Case {
        CodePage page;
        const char* wanted;
        const char* name;
        bool matches;
    };
    // In the second row a byte-wise lowering would turn 0x41 into 0x61 and match wrongly. In UTF-8
    // that byte is a plain 'A' and is lowered, so there 0x61 is the one that matches. The last row
    // shows that only the file's extension is lowered: the wanted text is used as given.
    const Case cases[] = {
        {CodePage::Cp932, "\x83\x41", "x.\x83\x41", true},
        {CodePage::Cp932, "\x83\x61", "x.\x83\x41", false},
        {CodePage::Cp932, "m\x83\x41", "x.M\x83\x41", true},
        {CodePage::Utf8, "\x83\x61", "x.\x83\x41", true},
        {CodePage::Utf8, "\x83\x41", "x.\x83\x41", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        // Each case gets a folder of its own, so songs of earlier cases are out of the scan's
        // reach.
        const std::string folder = "case" + std::to_string(index++);
        Song(folder + "/" + c.name);
        Choose(music_ + "/" + folder);
        session->scan.page = c.page;
        SetText(session->settings.extension, c.wanted);
        const std::vector<Found> found = Scan();
        if (c.matches) {
            ASSERT_EQ(found.size(), 1u);
            // The stored path keeps the original bytes; lowering serves the comparison only.
            EXPECT_EQ(found[0].path, Doubled(music_ + "/" + folder) + "//" + c.name);
        } else {
            EXPECT_EQ(found, std::vector<Found>{});
        }
    }
}

TEST_F(ScanTest, TransferFolderIsSkippedAtAnyDepthInAnyCase) {
    Song("qMp3/a.mp3");
    Song("QMP3/b.mp3");
    Song("Sub/qmp3/c.mp3");
    Song("Sub/Deeper/QmP3/d.mp3");
    Song("qMp3 old/e.mp3");
    Song("qMp3x/f.mp3");
    Song("Sub/g.mp3");
    Song("qMp3.mp3");

    std::vector<std::string> paths;
    for (const Found& found : Scan()) {
        paths.push_back(found.path);
    }
    // Only a folder with exactly this name is skipped: "qMp3 old" and "qMp3x" are walked, and the
    // file qMp3.mp3 is a song. A space sorts before a dot and a dot before x, which gives this
    // order.
    EXPECT_EQ(paths, (std::vector<std::string>{Stored("qMp3 old/e.mp3"), Stored("qMp3.mp3"),
                                               Stored("qMp3x/f.mp3"), Stored("Sub/g.mp3")}));
}

TEST_F(ScanTest, PathsOverTheFieldAreCutTo259BytesAndMarked) {
    // Deep folders bring the stored path near the limit; the file names take it across.
    const std::string deep = std::string(100, 'd') + "/" + std::string(60, 'e');
    // The sum depends on where the work folder lies. It must be between 145 and 253, so that the
    // longest case needs a name of at most 255 bytes and the shortest still has room for one; the
    // assertions in the loop check this.
    const std::size_t folderLength = Stored(deep + "/").size();
    struct Case {
        std::size_t pathLength;
        SongState state;
    };
    const Case cases[] = {
        {258, SongState::Waiting},     {259, SongState::Waiting},     {260, SongState::PathTooLong},
        {261, SongState::PathTooLong}, {400, SongState::PathTooLong},
    };
    std::vector<Found> expected;
    char letter = 'a';
    for (const Case& c : cases) {
        ASSERT_GT(c.pathLength, folderLength + 4);
        const std::size_t nameLength = c.pathLength - folderLength;
        ASSERT_LE(nameLength, 255u);
        // Four bytes go to ".mp3". A new letter for each case makes the sorted order equal to the
        // order of the table.
        const std::string name = std::string(nameLength - 4, letter++) + ".mp3";
        Song(deep + "/" + name, "abc");
        const std::string full = Stored(deep + "/" + name);
        ASSERT_EQ(full.size(), c.pathLength);
        // With a field of 260 bytes, paths of 258 and 259 bytes stay whole and one of 260 loses
        // its last byte. The song is still found although its extension is cut, because the match
        // uses the full name, and its size is kept.
        expected.push_back({full.substr(0, kPathFieldBytes - 1), c.state, 3});
    }
    EXPECT_EQ(Scan(), expected);
}

TEST_F(ScanTest, SizeIsTheLow32BitsOfTheFileSize) {
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint32_t stored;
    };
    // The size wraps at 4 GiB: 4294967301 is stored as 5 and exactly 4294967296 as 0, while
    // 4294967295 is the largest that is kept as it is.
    const Case cases[] = {
        {"a.mp3", 0, 0},
        {"b.mp3", 4096, 4096},
        {"c.mp3", 0xFFFFFFFFull, 0xFFFFFFFFu},
        {"d.mp3", (1ull << 32) + 5, 5},  // sparse: no data is written
        {"e.mp3", 1ull << 32, 0},
    };
    std::vector<Found> expected;
    for (const Case& c : cases) {
        MakeFile(music_ + "/" + c.name, c.size);
        expected.push_back({Stored(c.name), SongState::Waiting, c.stored});
    }
    EXPECT_EQ(Scan(), expected);
}

TEST_F(ScanTest, StopsAtTheLimitInWalkOrderAndCountsWhatItLeavesOut) {
    // Folders of 500 songs each: first exactly the limit, then one song more after them at the
    // top, then a folder more between them and that song.
    constexpr int kPerFolder = 500;
    // The limit has to be a multiple of 500, or the first step would not fill the list exactly.
    constexpr int kFolders = static_cast<int>(kSongListLimit) / kPerFolder;
    const std::string top = work_.path() + "/tree";
    std::vector<std::string> walkOrder;
    char name[32];
    auto addFolder = [&](int f) {
        for (int s = 0; s < kPerFolder; ++s) {
            // Zero padding makes the sorted order the order of creation, so walkOrder can be built
            // while the files are made.
            std::snprintf(name, sizeof name, "d%03d/s%03d.mp3", f, s);
            MakeFile(top + "/" + name, 1);
            walkOrder.push_back(Doubled(top) + "//" + Doubled(name));
        }
    };
    for (int f = 0; f < kFolders; ++f) {
        addFolder(f);
    }
    Choose(top);
    struct Step {
        const char* name;
        std::function<void()> grow;
        std::uint32_t leftOut;
    };
    // The steps build on each other and must run in this order. In the last one the new folder's
    // 500 songs and z.mp3 are all left out, which makes 501.
    const Step steps[] = {
        {"exactly the limit", [] {}, 0},
        {"one song after it", [&] { MakeFile(top + "/z.mp3", 1); }, 1},
        {"a folder more before that song", [&] { addFolder(kFolders); }, kPerFolder + 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.grow();
        // A value no step expects, so a scan that does not set the counter is noticed.
        session->scan.leftOut = 12345;
        std::vector<std::string> paths;
        for (const Found& found : Scan()) {
            paths.push_back(found.path);
        }
        // Fatal on purpose: the comparison below reads as many entries of walkOrder as there are
        // paths, and more paths would take it past the end.
        ASSERT_EQ(paths.size(), kSongListLimit);
        EXPECT_TRUE(std::equal(paths.begin(), paths.end(), walkOrder.begin()));
        EXPECT_EQ(session->scan.leftOut.load(), step.leftOut);
        // The image stops at the limit as well, however many songs were met.
        EXPECT_EQ(session->lists.scan.size(), kSongListLimit);
    }
}

TEST_F(ScanTest, LeavesNothingOutBelowTheLimit) {
    Song("a.mp3");
    session->scan.leftOut = 7;
    EXPECT_EQ(Scan().size(), 1u);
    EXPECT_EQ(session->scan.leftOut.load(), 0u);
    // One song still gives an image of the fixed number of records, so a small collection never
    // shrinks the list.
    EXPECT_EQ(session->lists.scan.size(), kSongListRecords);
}

TEST_F(ScanTest, LinksAreFollowedButEveryFolderIsEnteredOnce) {
    Song("A/a.mp3");
    Song("b.mp3");
    Song("Sub/s.mp3");
    work_.WriteFile("elsewhere/c.mp3", "c");
    fs::create_symlink("..", music_ + "/A/up");              // back to the music folder
    fs::create_symlink(music_ + "/Sub", music_ + "/Alias");  // met before Sub itself
    fs::create_symlink("../../elsewhere", music_ + "/Sub/link");
    fs::create_symlink("../Sub", music_ + "/Sub/self");  // a loop inside Sub

    std::vector<std::string> paths;
    for (const Found& found : Scan()) {
        paths.push_back(found.path);
    }
    // Sub is entered through Alias, which sorts before it, so its songs carry the Alias path and
    // Sub itself adds nothing later. A/up leads to the start folder and self to the folder being
    // walked; both were already entered, so neither loops.
    EXPECT_EQ(paths, (std::vector<std::string>{Stored("A/a.mp3"), Stored("Alias/link/c.mp3"),
                                               Stored("Alias/s.mp3"), Stored("b.mp3")}));
}

class ScanCreateTest : public ScanTest {
  protected:
    void SetUp() override {
        // Runs first because it makes the session that the lines below change.
        ScanTest::SetUp();
        mode_ = ScanMode::Create;
        session->scan.listName = "qPlayLst.dat";
    }
};

TEST_F(ScanCreateTest, WritesTheWholeListWithTheSongsFound) {
    struct Case {
        const char* folder;
        std::vector<std::string> songs;
    };
    // No songs and even a missing folder are not failures: the scan still succeeds and writes a
    // full-length list without a used record.
    const Case cases[] = {
        {"music", {"x.mp3", "Sub/y.mp3"}},
        {"music", {}},
        {"missing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.songs.size()));
        if (std::string(c.folder) == "music") {
            // Needed from the second pass on, because each pass removes the folder at its end.
            fs::create_directories(music_);
        }
        std::vector<Found> expected;
        for (const std::string& song : c.songs) {
            Song(song, "12");
            expected.push_back({Stored(song), SongState::Waiting, 2});
        }
        std::sort(expected.begin(), expected.end(),
                  [](const Found& a, const Found& b) { return FolderNameLess(a.path, b.path); });
        Choose(work_.path() + "/" + c.folder);
        // A mark in the other image; it must survive, as create mode fills only lists.list.
        std::memset(session->lists.scan.data(), 0x5A, session->lists.scan.bytes());

        ASSERT_EQ(Run(), 1);
        const std::string file = WorkFolder::ReadFile("qPlayLst.dat");
        ASSERT_EQ(file.size(), kSongListBytes);
        EXPECT_EQ(std::memcmp(file.data(), session->lists.list.data(), kSongListBytes), 0);
        EXPECT_EQ(Records(session->lists.list), expected);
        EXPECT_EQ(
            static_cast<unsigned char>(reinterpret_cast<char*>(session->lists.scan.data())[0]),
            0x5A)
            << "a create leaves session->lists.scan alone";

        // Create mode refuses to replace a list, so one left here would make the next case fail.
        fs::remove("qPlayLst.dat");
        fs::remove_all(music_);
    }
}

// A collection larger than the fixed list: one record per song, nothing left out.
TEST_F(ScanCreateTest, SixThousandSongsGiveSixThousandRecords) {
    std::vector<std::string> expected;
    char name[32];
    for (int f = 0; f < 60; ++f) {
        for (int s = 0; s < 100; ++s) {
            std::snprintf(name, sizeof name, "a%02d/s%02d.mp3", f, s);
            // The size is the folder's number, from 0 to 59.
            MakeFile(music_ + "/" + name, static_cast<std::uint64_t>(f));
            expected.push_back(Stored(name));
        }
    }
    session->scan.leftOut = 9;
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(session->scan.leftOut.load(), 0u);
    const std::string file = WorkFolder::ReadFile("qPlayLst.dat");
    // 6000 records of 268 bytes each; the file grows with the collection beyond the fixed length.
    ASSERT_EQ(file.size(), 1608000u);
    ASSERT_EQ(session->lists.list.size(), 6000u);
    EXPECT_EQ(std::memcmp(file.data(), session->lists.list.data(), file.size()), 0);
    std::vector<std::string> paths;
    for (const Found& found : Records(session->lists.list)) {
        paths.push_back(found.path);
    }
    EXPECT_EQ(paths, expected);
}

TEST_F(ScanCreateTest, NeverReplacesAnExistingList) {
    Song("x.mp3");
    // An empty file counts as an existing list too, so the refusal rests on the file being there
    // and not on what it holds.
    const std::string cases[] = {"", "an old list", std::string(kSongListBytes, '\x5A')};
    for (const std::string& contents : cases) {
        SCOPED_TRACE(contents.size());
        work_.WriteFile("qPlayLst.dat", contents);
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(WorkFolder::ReadFile("qPlayLst.dat"), contents);
    }
}

TEST_F(ScanCreateTest, NeverReplacesAListThatCannotBeRead) {
    class Unreadable : public PassThroughFileSystem {
      public:
        long ReadUpTo(const char*, void*, std::size_t) override { return -1; }
    } unreadable;
    Song("x.mp3");
    const std::string contents = "a list this user may not read";
    work_.WriteFile("qPlayLst.dat", contents);
    Open(&unreadable);
    EXPECT_EQ(Run(), 0);
    Open(nullptr);
    EXPECT_EQ(WorkFolder::ReadFile("qPlayLst.dat"), contents);
}

TEST_F(ScanCreateTest, FailsWhenTheListCannotBeWritten) {
    Song("x.mp3");
    session->scan.listName = "no-such-folder/qPlayLst.dat";
    EXPECT_EQ(Run(), 0);
    // The scan does not create the folder for the list; it reports failure and leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists("no-such-folder"));
}

TEST_F(ScanTest, WorkerPublishesItsResultAfterTheImages) {
    // The 400 songs keep the worker busy for a while, so the loop below has a chance to see the
    // count in between.
    for (int f = 0; f < 20; ++f) {
        for (int s = 0; s < 20; ++s) {
            Song("d" + std::to_string(f) + "/s" + std::to_string(s) + ".mp3");
        }
    }
    std::uint32_t seen = 0;
    std::thread worker([this] {
        ScanWorker(session->folder.Files(), session->lists, session->scan, mode_,
                   {session->settings.extension});
    });
    // Bounds the polling, so a worker that never publishes ends as a failed check and not as an
    // endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int result = 2;
    // Acquire makes the worker's earlier writes visible once a value other than 2 is seen. Until
    // then only the count may be read, not the images.
    while ((result = session->scan.result.load(std::memory_order_acquire)) == 2 &&
           std::chrono::steady_clock::now() < deadline) {
        const std::uint32_t now = session->lists.count.load();
        EXPECT_GE(now, seen) << "the count only grows during a scan";
        seen = now;
        std::this_thread::yield();
    }
    // Read before the join: only the acquire load orders these reads after the worker's
    // writes.
    EXPECT_EQ(result, 1);
    // After a timeout the worker may still be writing, and reading the images then would be a data
    // race.
    if (result != 2) {
        EXPECT_EQ(session->lists.count.load(), 400u);
        EXPECT_EQ(Records(session->lists.scan).size(), 400u);
        // These numbers are not padded: d10 to d19 sort between d1 and d2, so d9/s9.mp3 is the
        // last of the 400 songs, at index 399.
        EXPECT_EQ(std::string(session->lists.scan[399].path), Stored("d9/s9.mp3"));
    }
    // The checks above are all non-fatal for this reason: a return before the join would destroy a
    // running thread object, which ends the program.
    worker.join();
}

}  // namespace
}  // namespace tunvale
