/*
 * Runs the settings through real files in a work folder: they are loaded into a session, changed,
 * saved and loaded again, and the tests compare file contents, names, times and modes with what
 * each step has to leave. A save merges its keys into the lines already there and reports FileKept
 * when it leaves the path as it was. A load changes no file; putting leftovers of an interrupted
 * save in place or removing them is the settle's work, so a start settles first and loads
 * afterwards.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/song_list.h"
#include "support/pass_through_file_system.h"
#include "support/test_session.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using testing::WorkFolder;

// The exact bytes of a first save: the ten keys in the order they are written. The final newline
// matters where this text serves as a leftover, because settings cut inside a line are not taken.
constexpr const char* kDefaultsFile =
    "[Section1]\n"
    "ROOTDIR=\n"
    "KAKUCYO=mp3\n"
    "MUSICDIR=\n"
    "PLAY=qPlayLst.dat\n"
    "SAKI=qMp3\n"
    "ADIR=\n"
    "COMBODEF=3\n"
    "STARTUP=0\n"
    "ALBUM=0\n"
    "AUTOMNT=0\n";

// The folder is declared before the session, so it is there when the session is made and goes
// after it. Tests mix paths relative to the working folder with folder_.path(), and both must mean
// the same place.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Something other than the defaults, so that a load must set every field.
        ASSERT_NE(session, nullptr);
        SetText(session->settings.musicFolder, "stale");
        SetText(session->settings.lastChosenFolder, "stale");
        SetText(session->settings.currentAlbum, "stale");
        SetText(session->settings.extension, "stale");
        session->settings.capacityItem = 99;
        session->settings.playAtStart = 99;
    }
    // Replaces the session's settings as a whole, so a key missing from the contents comes back as
    // its default and not as the value of the previous case.
    void LoadFrom(const std::string& contents) {
        folder_.WriteFile(kSettingsFileName, contents);
        session->settings = LoadSettings(session->folder.Files());
    }
    WorkFolder folder_;
    std::unique_ptr<app::Session> session = testing::MakeSession();
};

TEST_F(SettingsTest, AFirstStartTakesTheDefaultsAndWritesEveryKeyInOrder) {
    session->settings = LoadSettings(session->folder.Files());
    EXPECT_STREQ(session->settings.musicFolder, "");
    EXPECT_STREQ(session->settings.extension, "mp3");
    EXPECT_STREQ(session->settings.lastChosenFolder, "");
    EXPECT_STREQ(session->settings.songListName, "qPlayLst.dat");
    EXPECT_STREQ(session->settings.transferFolderName, "qMp3");
    EXPECT_STREQ(session->settings.currentAlbum, "");
    EXPECT_EQ(session->settings.capacityItem, 3);
    EXPECT_EQ(session->settings.playAtStart, 0);
    EXPECT_EQ(session->settings.albumMode, 0);
    EXPECT_EQ(session->settings.rescanAtStart, 0);
    EXPECT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::Saved);
    EXPECT_EQ(WorkFolder::ReadFile(kSettingsFileName), kDefaultsFile);
}

// Covers values that a careless write or read would change: text that is not ASCII, a path with
// doubled slashes, negative numbers and the smallest int.
TEST_F(SettingsTest, SavedValuesReadBackTheSame) {
    session = testing::MakeSession();
    SetText(session->settings.musicFolder, "/home/a/音楽");
    SetText(session->settings.extension, "ogg");
    // The second byte of the first character is 0x5c, the backslash. A reader that took it for an
    // escape, or converted the text to UTF-8, would change the path.
    SetText(session->settings.lastChosenFolder,
            "/media/\x83\x5c\x83\x74\x83\x67");  // CP932 bytes as they are
    SetText(session->settings.songListName, "my list.dat");
    SetText(session->settings.currentAlbum, "//m//Album");
    session->settings.capacityItem = -1;
    session->settings.playAtStart = 2;
    session->settings.albumMode = 1;
    session->settings.rescanAtStart = INT_MIN;
    const Settings saved = session->settings;
    ASSERT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::Saved);
    EXPECT_NE(WorkFolder::ReadFile(kSettingsFileName).find("\nCOMBODEF=-1\n"), std::string::npos);
    session = testing::MakeSession();
    session->settings = LoadSettings(session->folder.Files());
    // Compares whole structs, including the bytes after each text's NUL and the fields not set
    // above. That works because SetText fills the rest of a field with zeros; a plain string copy
    // could leave old bytes there and fail here.
    EXPECT_EQ(std::memcmp(&session->settings, &saved, sizeof saved), 0);
}

// The keys for further formats are optional: one is written when its value differs from the
// default or when the file already has it. Until then the file stays as it was with ten keys.
TEST_F(SettingsTest, TheFormatKeysAreWrittenOnlyOnceSet) {
    session->settings = LoadSettings(session->folder.Files());
    EXPECT_STREQ(session->settings.moreExtensions, "");
    EXPECT_STREQ(session->settings.playerFormats, "");
    EXPECT_EQ(session->settings.mp3Quality, 2);
    EXPECT_EQ(session->settings.withCover, 1);
    ASSERT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::Saved);
    ASSERT_EQ(WorkFolder::ReadFile(kSettingsFileName), kDefaultsFile);

    // Set, they follow the ten keys and read back the same.
    SetText(session->settings.moreExtensions, "m4a flac");
    // 0 differs from the default 2, so MP3Q gets a line, while withCover still has its default 1
    // and gets none.
    session->settings.mp3Quality = 0;
    ASSERT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::Saved);
    EXPECT_EQ(WorkFolder::ReadFile(kSettingsFileName),
              std::string(kDefaultsFile) + "KAKUCYO2=m4a flac\nMP3Q=0\n");
    session = testing::MakeSession();
    session->settings = LoadSettings(session->folder.Files());
    EXPECT_STREQ(session->settings.moreExtensions, "m4a flac");
    EXPECT_EQ(session->settings.mp3Quality, 0);
    EXPECT_EQ(session->settings.withCover, 1);

    // A key the file has is kept up to date, also back at its default.
    SetText(session->settings.moreExtensions, "");
    // The file still says MP3Q=0. If a value back at its default were skipped, the next load would
    // bring the 0 back, so the line becomes MP3Q=2.
    session->settings.mp3Quality = 2;
    ASSERT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::Saved);
    EXPECT_EQ(WorkFolder::ReadFile(kSettingsFileName),
              std::string(kDefaultsFile) + "KAKUCYO2=\nMP3Q=2\n");
}

// PLAY and COMBODEF are updated where they stand and the eight missing keys follow in their usual
// order. The PLAY line under [other] shows that a key is matched within its section, and the
// [section1] header keeps its spelling.
TEST_F(SettingsTest, ASaveKeepsOtherLinesAndAddsMissingKeys) {
    LoadFrom(
        "; my notes\r\n"
        "[other]\r\n"
        "PLAY=not ours\r\n"
        "[section1]\r\n"
        "play = mine.dat\r\n"
        "EXTRA=kept\r\n"
        "COMBODEF=5\r\n");
    EXPECT_STREQ(session->settings.songListName, "mine.dat");
    EXPECT_EQ(session->settings.capacityItem, 5);
    EXPECT_STREQ(session->settings.extension, "mp3");
    ASSERT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::Saved);
    // A file written with CR LF keeps them, on the lines it had and on those added.
    EXPECT_EQ(WorkFolder::ReadFile(kSettingsFileName),
              "; my notes\r\n"
              "[other]\r\n"
              "PLAY=not ours\r\n"
              "[section1]\r\n"
              "PLAY=mine.dat\r\n"
              "EXTRA=kept\r\n"
              "COMBODEF=5\r\n"
              "ROOTDIR=\r\n"
              "KAKUCYO=mp3\r\n"
              "MUSICDIR=\r\n"
              "SAKI=qMp3\r\n"
              "ADIR=\r\n"
              "STARTUP=0\r\n"
              "ALBUM=0\r\n"
              "AUTOMNT=0\r\n");
    // Saved again unchanged, it is not written at all.
    const auto written = std::filesystem::last_write_time(kSettingsFileName);
    // Gives the clock time to move on, so that a second write would show as a later modification
    // time; without the wait an unneeded write could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::Saved);
    EXPECT_EQ(std::filesystem::last_write_time(kSettingsFileName), written);
}

// Reading takes an optional sign and decimal digits and stops at the first other character: 42abc
// gives 42, and 0x10 stops at the x and gives 0. A number out of range becomes the nearest limit,
// so 2147483648, one above INT_MAX, reads as INT_MAX.
TEST_F(SettingsTest, IntegersReadLikeTheProfileFunction) {
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"2", 2},
        {"-1", -1},
        {"+7", 7},
        {"  42abc", 42},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"0x10", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text goes to four keys, so they all have to follow one rule. An empty COMBODEF
        // reads as 0, unlike a missing one, which gives the default 3.
        LoadFrom(std::string("[Section1]\nCOMBODEF=") + c.text + "\nSTARTUP=" + c.text +
                 "\nALBUM=" + c.text + "\nAUTOMNT=" + c.text + "\n");
        EXPECT_EQ(session->settings.capacityItem, c.expected);
        EXPECT_EQ(session->settings.playAtStart, c.expected);
        EXPECT_EQ(session->settings.albumMode, c.expected);
        EXPECT_EQ(session->settings.rescanAtStart, c.expected);
    }
}

// A value with a slash, or one that is just . or .., falls back to the default name. Two leading
// dots alone do no harm, so ..list.dat is kept, and an empty value stays empty.
TEST_F(SettingsTest, PlayMustNameAFileOfTheWorkingFolder) {
    struct Case {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"../x", "qPlayLst.dat"},         {"/etc/passwd", "qPlayLst.dat"},
        {"sub/list.dat", "qPlayLst.dat"}, {".", "qPlayLst.dat"},
        {"..", "qPlayLst.dat"},           {"..list.dat", "..list.dat"},
        {"my list.DAT", "my list.DAT"},   {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        LoadFrom(std::string("[Section1]\nPLAY=") + c.value + "\n");
        EXPECT_STREQ(session->settings.songListName, c.expected);
    }
}

TEST_F(SettingsTest, HostileFilesLoadWithoutHarm) {
    const std::string longValue(100'000, 'v');
    // ROOTDIR fills musicFolder and MUSICDIR fills lastChosenFolder, which the key names do not
    // suggest. The garbage line needs its length of 11, 3 NULs, 7 letters and a newline, since it
    // would otherwise end at the first NUL.
    LoadFrom("[Section1]\nROOTDIR=" + longValue + "\nKAKUCYO=\x01\xff\x80z\n" +
             std::string("\0\0\0garbage\n", 11) + "MUSICDIR=" + std::string(259, 'm') +
             "x\nCOMBODEF=-99999999999\n");
    EXPECT_EQ(std::string(session->settings.musicFolder), longValue.substr(0, 259));
    EXPECT_STREQ(session->settings.extension, "\x01\xff\x80z");
    // MUSICDIR holds 259 letters and an x, 260 bytes in all, one more than a field keeps. The x is
    // cut, which tests the limit exactly.
    EXPECT_EQ(std::string(session->settings.lastChosenFolder), std::string(259, 'm'));
    EXPECT_EQ(session->settings.capacityItem, INT_MIN);
    EXPECT_STREQ(session->settings.songListName, "qPlayLst.dat");
}

TEST_F(SettingsTest, AnUnwritableFileLeavesTheValuesInMemory) {
    // A folder under the settings' name can be neither read nor replaced by a file, also when the
    // tests run as root, whom file modes would not stop.
    ASSERT_TRUE(std::filesystem::create_directory(kSettingsFileName));
    session->settings = LoadSettings(session->folder.Files());
    EXPECT_STREQ(session->settings.songListName, "qPlayLst.dat");
    SetText(session->settings.currentAlbum, "//m//a");
    EXPECT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::FileKept);
    EXPECT_TRUE(std::filesystem::is_directory(kSettingsFileName));
    EXPECT_STREQ(session->settings.currentAlbum, "//m//a");
}

// The first bytes of a file, read without reading all of it.
std::string Head(const char* path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    // A file shorter than asked gives a shorter string, and one that cannot be opened an empty
    // one, so the padding zeros never pass for content.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

TEST_F(SettingsTest, ASaveKeepsAFileTheLoadCouldNotRead) {
    const std::string mine = "[Section1]\nPLAY=mine.dat\nNOTES=kept\n";
    // Over 16 MiB reads as missing; its lines must not give way to the ten keys.
    folder_.WriteFile(kSettingsFileName, mine);
    // 16 << 20 is 16777216, so this is one byte over the limit. Growing the file with resize_file
    // pads it with zeros after the real lines and saves building a 16 MiB string.
    const auto bigSize = static_cast<std::uintmax_t>((16 << 20) + 1);
    std::filesystem::resize_file(kSettingsFileName, bigSize);
    session->settings = LoadSettings(session->folder.Files());
    EXPECT_STREQ(session->settings.songListName, "qPlayLst.dat");
    SetText(session->settings.currentAlbum, "//m//a");
    EXPECT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::FileKept);
    EXPECT_EQ(std::filesystem::file_size(kSettingsFileName), bigSize);
    // Size and first lines together show that the file was left alone: a save of the ten keys
    // would have changed both.
    EXPECT_EQ(Head(kSettingsFileName, mine.size()), mine);
    EXPECT_STREQ(session->settings.currentAlbum, "//m//a");
    std::filesystem::remove(kSettingsFileName);

    // A named pipe is never opened for reading nor replaced.
    ASSERT_EQ(::mkfifo(kSettingsFileName, 0600), 0);
    session->settings = LoadSettings(session->folder.Files());
    EXPECT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::FileKept);
    EXPECT_TRUE(std::filesystem::is_fifo(kSettingsFileName));
    std::filesystem::remove(kSettingsFileName);

    // An empty file holds nothing to lose: it gets the ten keys.
    folder_.WriteFile(kSettingsFileName, "");
    session->settings = LoadSettings(session->folder.Files());
    EXPECT_EQ(SaveSettings(session->folder.Files(), session->settings), SettingsSave::Saved);
    EXPECT_EQ(WorkFolder::ReadFile(kSettingsFileName), kDefaultsFile);
}

TEST_F(SettingsTest, ASaveKeepsAFileItMayWriteButNotRead) {
    const std::string mine = "[Section1]\nPLAY=mine.dat\nNOTES=kept\n";
    folder_.WriteFile(kSettingsFileName, mine);
    // Write permission without read permission: the save could overwrite the file, but nobody
    // knows what lines would be lost.
    ASSERT_EQ(::chmod(kSettingsFileName, 0222), 0);
    // Root reads every file, so root loads and saves as an ordinary user in a child process.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        // The child needs write access to the folder. Without it a save could fail for that reason
        // alone, and the file would survive without the rule under test.
        ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: once setuid has given up root, setgid would be refused.
        if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        // The child makes its own session after it has changed user, so nothing opened as root is
        // carried into the load and the save.
        session = testing::MakeSession();
        session->settings = LoadSettings(session->folder.Files());
        // The default name shows that the file was not read; mine.dat here would mean that the
        // mode did not hold the child back, and the test would prove nothing.
        const bool loadedDefaults =
            std::strcmp(session->settings.songListName, "qPlayLst.dat") == 0;
        // The result is not checked in the child; the parent judges by the file's contents. The
        // child leaves through _exit, so that it does not run the fixture's cleanup on the folder
        // the parent still uses.
        SaveSettings(session->folder.Files(), session->settings);
        ::_exit(loadedDefaults ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: could not become an ordinary user, 3: file read";
    // Without root the parent could not read the file either, so it gets its read permission back
    // before the comparison.
    ASSERT_EQ(::chmod(kSettingsFileName, 0644), 0);
    EXPECT_EQ(WorkFolder::ReadFile(kSettingsFileName), mine);
}

// A settle as a start makes it, then the load.
void SettleAndLoad(app::Session& session) {
    // The order counts: a load after the settle sees the file just put in place, while a load
    // before it would give the defaults.
    SettleLeftoverSaves(session.folder);
    session.settings = LoadSettings(session.folder.Files());
}

// A pulled stick can cut a save short between its steps and leave the temporary file beside
// the settings or the song list. The next start takes a whole one when the file itself is
// gone or cannot be read, and removes the rest; a file that can be read is never replaced by a
// leftover, however large it is or whatever its last line.
TEST_F(SettingsTest, WhatAnInterruptedSaveLeftIsTakenWhenWholeAndRemoved) {
    namespace fs = std::filesystem;
    const std::string wholeList(kSongListBytes, 'L');
    const std::string oldList(kSongListBytes, 'O');
    // Both are whole numbers of records, which a list needs to count as whole. They differ in
    // length and letter, so the result shows which one survived.
    const std::string largeList(4100 * kSongRecordSize, 'B');
    const std::string largerList(4200 * kSongRecordSize, 'C');
    const std::string noFinalNewline = "[Section1]\nCOMBODEF=5";
    // after is the complete folder, not a selection: a file of before that is missing from after
    // must have been removed.
    struct Case {
        const char* name;
        std::map<std::string, std::string> before;  // files of the stick folder
        std::map<std::string, std::string> after;
        // The leftovers carry the file's own modification time, as a second name of it would;
        // otherwise they are a minute older.
        bool sameTime = false;
    };
    const std::string settings = std::string(kDefaultsFile);
    const std::string oldSettings = "[Section1]\nCOMBODEF=6\n";
    // A leftover is named by a dot, the file's name, .tunvale-, the step and six characters. The
    // step is save while it is being written, new once it is complete and old for the previous
    // file put aside; the settle decides by it.
    const std::string newList = ".qPlayLst.dat.tunvale-new-a1B2c3";
    const std::string newIni = ".korvex.ini.tunvale-new-Zz9yY8";
    // A file that can be read stays, even settings without a final newline. Otherwise a whole new
    // leftover is taken, and failing that an old one: with a new list of 5 bytes and a whole old
    // list, the old list returns. A save leftover is never taken, even at full size. The text
    // "1024 bytes" is itself 10 bytes long, too short for a list. Names that do not fit the
    // pattern, such as tunvale-part, stay untouched.
    const std::vector<Case> cases = {
        {"the list's rename was cut short: the whole new file becomes the list",
         {{newList, wholeList}},
         {{"qPlayLst.dat", wholeList}}},
        {"a new list still being written is never taken: it may not all be on the disk",
         {{".qPlayLst.dat.tunvale-save-a1B2c3", wholeList}},
         {}},
        {"the list is there and whole: a leftover is only removed",
         {{"qPlayLst.dat", oldList}, {newList, wholeList}},
         {{"qPlayLst.dat", oldList}}},
        {"a leftover of the list's size, time and bytes may name its clusters too: it stays",
         {{"qPlayLst.dat", oldList}, {".qPlayLst.dat.tunvale-old-a1B2c3", oldList}},
         {{"qPlayLst.dat", oldList}, {".qPlayLst.dat.tunvale-old-a1B2c3", oldList}},
         true},
        {"of the list's size and time but other bytes: another file, removed",
         {{"qPlayLst.dat", oldList}, {".qPlayLst.dat.tunvale-old-a1B2c3", wholeList}},
         {{"qPlayLst.dat", oldList}},
         true},
        {"nor is a file still being written one, whatever its time",
         {{"qPlayLst.dat", oldList}, {".qPlayLst.dat.tunvale-save-a1B2c3", wholeList}},
         {{"qPlayLst.dat", oldList}},
         true},
        {"the list was cut short while its clusters were freed: the leftover replaces it",
         {{"qPlayLst.dat", "1024 bytes"}, {newList, wholeList}},
         {{"qPlayLst.dat", wholeList}}},
        {"a leftover of the wrong size is no list", {{newList, "short"}}, {}},
        {"nor is one with a cut record past the fixed size", {{newList, wholeList + "cut"}}, {}},
        {"a list of 4100 songs is kept over an older fixed-size leftover",
         {{"qPlayLst.dat", largeList}, {newList, wholeList}},
         {{"qPlayLst.dat", largeList}}},
        {"a list of 4100 songs is kept and its own leftover removed",
         {{"qPlayLst.dat", largeList}, {newList, largerList}},
         {{"qPlayLst.dat", largeList}}},
        {"the rename of a list of 4100 songs was cut short",
         {{newList, largeList}},
         {{"qPlayLst.dat", largeList}}},
        {"a list with stray bytes past the fixed size is kept",
         {{"qPlayLst.dat", oldList + "junk"}, {newList, wholeList}},
         {{"qPlayLst.dat", oldList + "junk"}}},
        {"settings without a final newline are kept",
         {{"korvex.ini", noFinalNewline}, {newIni, settings}},
         {{"korvex.ini", noFinalNewline}}},
        {"empty settings hold nothing to keep",
         {{"korvex.ini", ""}, {newIni, settings}},
         {{"korvex.ini", settings}}},
        {"the settings' rename was cut short", {{newIni, settings}}, {{"korvex.ini", settings}}},
        {"the old settings were put aside and the new ones never came: the old ones return",
         {{".korvex.ini.tunvale-save-Zz9yY8", settings},
          {".korvex.ini.tunvale-old-Zz9yY8", oldSettings}},
         {{"korvex.ini", oldSettings}}},
        {"the new settings beside the old ones put aside: the new ones win",
         {{newIni, settings}, {".korvex.ini.tunvale-old-Zz9yY8", oldSettings}},
         {{"korvex.ini", settings}}},
        {"the settings in place: the old ones put aside are removed",
         {{"korvex.ini", settings}, {".korvex.ini.tunvale-old-Zz9yY8", oldSettings}},
         {{"korvex.ini", settings}}},
        {"the old list put aside returns when no new one is whole",
         {{newList, "short"}, {".qPlayLst.dat.tunvale-old-a1B2c3", oldList}},
         {{"qPlayLst.dat", oldList}}},
        {"settings cut inside a line are not taken", {{newIni, "[Section1]\nROOTD"}}, {}},
        {"other files of the folder stay",
         {{"korvex.ini", settings},
          {".korvex.ini.other", "x"},
          {".korvex.ini.tunvale-part-1", "z"},
          {"notes.tunvale-save-1", "y"}},
         {{"korvex.ini", settings},
          {".korvex.ini.other", "x"},
          {".korvex.ini.tunvale-part-1", "z"},
          {"notes.tunvale-save-1", "y"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder and one session, so whatever an earlier case left has to go
        // before the next files are written.
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            fs::remove_all(entry.path());
        }
        // One reading of the clock serves all files of a case. Two readings would differ slightly,
        // and the cases with sameTime need equal times.
        const auto now = fs::file_time_type::clock::now();
        for (const auto& [name, bytes] : c.before) {
            folder_.WriteFile(name, bytes);
            const bool leftover = name.find(".tunvale-") != std::string::npos;
            // The time is set by hand after writing, since files written one after the other would
            // get times of their own.
            fs::last_write_time(name,
                                leftover && !c.sameTime ? now - std::chrono::minutes(1) : now);
        }
        SettleAndLoad(*session);
        // Files as name -> size and first bytes, so that a failure stays readable.
        const auto brief = [](const std::string& bytes) {
            // Twelve bytes reach just past "[Section1]" and its newline to the first letter of the
            // first key, so the default settings show an R and the old ones a C. A shorter text is
            // given whole: "short" becomes 5:short.
            return std::to_string(bytes.size()) + ":" + bytes.substr(0, 12);
        };
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            after[entry.path().filename().string()] =
                brief(WorkFolder::ReadFile(entry.path().string()));
        }
        std::map<std::string, std::string> expected;
        for (const auto& [name, bytes] : c.after) {
            expected[name] = brief(bytes);
        }
        // Comparing the maps whole catches a leftover that stayed and a file that vanished, not
        // just wrong contents.
        EXPECT_EQ(after, expected);
    }
}

// exfat-fuse answers EIO when the list to be removed has a broken cluster chain, and removes its
// entry all the same: the start still puts the whole temporary save in place.
TEST_F(SettingsTest, ADamagedListWhoseRemovalReportsAnErrorIsStillReplaced) {
    // Stands between the session and the real files and changes two answers for the song list:
    // reading it fails, and its first removal reports an error although the file is gone. Other
    // paths pass through unchanged.
    class RemovalFailsOnce : public PassThroughFileSystem {
      public:
        bool ReadWholeFile(const char* path, std::string& contents, std::size_t most) override {
            if (std::string(path) == "qPlayLst.dat") {
                contents.clear();
                return false;  // as a read of the broken chain gives EIO
            }
            return PassThroughFileSystem::ReadWholeFile(path, contents, most);
        }
        bool RemoveFile(const char* path) override {
            const bool removed = PassThroughFileSystem::RemoveFile(path);
            // The file has already been removed by the line above. The counter moves just for the
            // list's own path, so its first removal answers false and later ones give the real
            // result.
            return std::string(path) == "qPlayLst.dat" && failures_++ == 0 ? false : removed;
        }

      private:
        int failures_ = 0;
    } files;
    const std::string wholeList(kSongListBytes, 'N');
    folder_.WriteFile("qPlayLst.dat", std::string(kSongListBytes, 'O'));
    folder_.WriteFile(".qPlayLst.dat.tunvale-new-Q1w2E3", wholeList);
    // The session lives until the end of this statement, long enough for both steps, and files
    // outlives it.
    SettleAndLoad(*testing::MakeSession(&files));
    // Read directly from the folder, as the file system above would refuse the list. The
    // comparison is inside EXPECT_TRUE so that a failure does not print two whole lists.
    EXPECT_TRUE(WorkFolder::ReadFile("qPlayLst.dat") == wholeList) << "the damaged list stayed";
    EXPECT_FALSE(std::filesystem::exists(".qPlayLst.dat.tunvale-new-Q1w2E3"));
}

// Names of leftovers whose name order is not their age: the newest whole one is taken.
TEST_F(SettingsTest, OfSeveralLeftoversTheNewestWholeOneIsTaken) {
    namespace fs = std::filesystem;
    const auto save = [](const char* letters) {
        return std::string(".korvex.ini.tunvale-new-") + letters;
    };
    // Each leftover carries its own letters as ADIR, so currentAlbum tells after the load which
    // one was taken.
    const auto text = [](const char* letters) {
        return std::string("[Section1]\nADIR=") + letters + "\n";
    };
    struct Leftover {
        const char* letters;
        int age;  // seconds before now; FAT keeps times to 2 s
        bool whole;
    };
    struct Case {
        const char* name;
        std::vector<Leftover> leftovers;
        const char* taken;
    };
    // In the first case the newest is neither first nor last by name, so picking by name would
    // fail. In the second it is cut, and zzzzzz at 4 seconds comes before aaaaaa at 6. In the last
    // the times are equal; byte order would put Z before a, but Zzzzzz is last when case is
    // ignored.
    const Case cases[] = {
        {"the newest", {{"aaaaaa", 6, true}, {"mmmmmm", 2, true}, {"zzzzzz", 4, true}}, "mmmmmm"},
        {"the newest is cut inside a line",
         {{"aaaaaa", 6, true}, {"mmmmmm", 2, false}, {"zzzzzz", 4, true}},
         "zzzzzz"},
        {"the same time: the last by name", {{"aaaaaa", 2, true}, {"Zzzzzz", 2, true}}, "Zzzzzz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            fs::remove_all(entry.path());
        }
        const auto now = fs::file_time_type::clock::now();
        for (const Leftover& l : c.leftovers) {
            const std::string name = save(l.letters);
            // The missing final newline is what makes this one not whole. Were it taken all the
            // same, currentAlbum would read cut.
            folder_.WriteFile(name, l.whole ? text(l.letters) : "[Section1]\nADIR=cut");
            fs::last_write_time(name, now - std::chrono::seconds(l.age));
        }
        SettleAndLoad(*session);
        EXPECT_STREQ(session->settings.currentAlbum, c.taken);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            names.push_back(entry.path().filename().string());
        }
        // The leftovers that were not chosen must go as well, or a later start could find them and
        // take an older state.
        EXPECT_EQ(names, std::vector<std::string>{kSettingsFileName});
    }
}

// What a start puts in place keeps the mode of the file it stands for: the damaged file's while
// it is there, else the leftover's (a save gives its temporary file the mode it replaces).
TEST_F(SettingsTest, ARestoredFileKeepsTheOriginalsMode) {
    namespace fs = std::filesystem;
    const std::string list(kSongListBytes, 'L');
    struct Case {
        const char* name;
        const char* current;  // nullptr: missing
        mode_t currentMode;
        mode_t leftoverMode;
        mode_t expected;
    };
    // With no list there the leftover's 0640 stays. With a damaged list its 0600 wins over the
    // leftover's 0644, so a file its owner had closed to others does not become readable through a
    // repair.
    const Case cases[] = {
        {"missing", nullptr, 0, 0640, 0640},
        {"cut short", "1024 bytes", 0600, 0644, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            fs::remove_all(entry.path());
        }
        if (c.current != nullptr) {
            folder_.WriteFile("qPlayLst.dat", c.current);
            ASSERT_EQ(::chmod("qPlayLst.dat", c.currentMode), 0);
        }
        folder_.WriteFile(".qPlayLst.dat.tunvale-new-a1B2c3", list);
        // chmod sets the exact mode, whereas the mode at creation also depends on the umask of
        // whoever runs the tests.
        ASSERT_EQ(::chmod(".qPlayLst.dat.tunvale-new-a1B2c3", c.leftoverMode), 0);
        SettleLeftoverSaves(session->folder);
        // The contents come first: the damaged list already has mode 0600, so without this check
        // the second case would pass even if nothing had been replaced.
        ASSERT_TRUE(WorkFolder::ReadFile("qPlayLst.dat") == list);
        struct stat st {};
        ASSERT_EQ(::stat("qPlayLst.dat", &st), 0);
        // The mask drops the file type bits that st_mode also holds and leaves the permission
        // bits.
        EXPECT_EQ(st.st_mode & 07777, c.expected);
    }
}

// A leftover that is a link is never read, wherever it leads; the link itself goes, what it
// leads to stays. So does what is no regular file.
TEST_F(SettingsTest, ALeftoverThatIsNoPlainFileIsNeverTaken) {
    namespace fs = std::filesystem;
    // Lies beside the work folder, not in it, so the clearing below does not reach it and the test
    // has to remove it itself at the end.
    const std::string outside = folder_.path() + "-outside.ini";
    const std::string secret = "[Section1]\nROOTDIR=/home/someone/secret\n";
    {
        // The block closes the stream, so the text is on file before a settle or a comparison
        // reads it.
        std::ofstream out(outside, std::ios::binary);
        out << secret;
    }
    const std::string inside = std::string(kDefaultsFile);
    // Named as a complete new save, and both targets hold whole settings with a final newline. As
    // a plain file it would be taken, so being a link is the one thing that rules it out.
    const char* link = ".korvex.ini.tunvale-new-x1y2z3";
    const struct {
        const char* name;
        const char* current;  // nullptr: missing
        std::string target;
    } cases[] = {
        {"a link out of the folder, no settings", nullptr, outside},
        {"a link out of the folder, settings without a final newline", "[Section1]\nADIR=a",
         outside},
        {"a link inside the folder", nullptr, "kept.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            fs::remove_all(entry.path());
        }
        folder_.WriteFile("kept.ini", inside);
        if (c.current != nullptr) {
            folder_.WriteFile(kSettingsFileName, c.current);
        }
        // The relative target kept.ini is resolved from the link's own folder, so this link leads
        // to a real file.
        fs::create_symlink(c.target, link);
        SettleLeftoverSaves(session->folder);
        // symlink_status looks at the link itself. A plain exists would follow it and report on
        // the target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        if (c.current != nullptr) {
            EXPECT_EQ(WorkFolder::ReadFile(kSettingsFileName), c.current);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(kSettingsFileName)));
        }
        // Removing or rewriting through the link would show here: both targets must still have
        // their full contents.
        EXPECT_EQ(WorkFolder::ReadFile(outside), secret);
        EXPECT_EQ(WorkFolder::ReadFile("kept.ini"), inside);
    }
    fs::remove(outside);

    // A named pipe under a leftover's name is not waited for, a folder is left alone.
    ASSERT_EQ(::mkfifo(link, 0600), 0);
    // The folder is empty, so a settle that tried to remove it would succeed and be noticed below.
    ASSERT_TRUE(fs::create_directory(".korvex.ini.tunvale-save-folder"));
    SettleLeftoverSaves(session->folder);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::is_directory(".korvex.ini.tunvale-save-folder"));
}

// Reading the settings changes no file: only the settle does.
TEST_F(SettingsTest, ALoadLeavesLeftoversForTheSettle) {
    // Both files are absent and both leftovers whole, the state in which a settle would act. A
    // load that did so too would create korvex.ini or the list before the checks below.
    folder_.WriteFile(".korvex.ini.tunvale-new-Zz9yY8", kDefaultsFile);
    folder_.WriteFile(".qPlayLst.dat.tunvale-new-a1B2c3", std::string(kSongListBytes, 'L'));
    session->settings = LoadSettings(session->folder.Files());
    EXPECT_FALSE(std::filesystem::exists(kSettingsFileName));
    EXPECT_FALSE(std::filesystem::exists("qPlayLst.dat"));
    SettleLeftoverSaves(session->folder);
    EXPECT_EQ(WorkFolder::ReadFile(kSettingsFileName), kDefaultsFile);
    EXPECT_TRUE(std::filesystem::exists("qPlayLst.dat"));
}

TEST(SetTextTest, CutsTo259BytesAndZeroFills) {
    char field[kSettingTextBytes];
    // Filling the field with x first makes any byte that SetText leaves untouched visible; in a
    // zeroed field the check for zeros would prove nothing.
    std::memset(field, 'x', sizeof field);
    SetText(field, "ab");
    EXPECT_STREQ(field, "ab");
    // The search starts at index 2, right after "ab", and finding nothing but NUL up to the end
    // means the rest was cleared.
    EXPECT_EQ(std::string(field, sizeof field).find_first_not_of('\0', 2), std::string::npos);
    const std::string longText(400, 'l');
    SetText(field, longText.c_str());
    EXPECT_EQ(std::string(field), longText.substr(0, 259));
    // The field holds 259 letters, so the text from its second byte has 258. Source and target
    // share memory, and a copy that cleared the field first or ran in the wrong direction would
    // lose them.
    SetText(field, field + 1);  // overlapping
    EXPECT_EQ(std::string(field), longText.substr(0, 258));
    // A null pointer counts as empty text and clears the field instead of keeping the old one.
    SetText(field, nullptr);
    EXPECT_STREQ(field, "");
}

}  // namespace
}  // namespace tunvale
