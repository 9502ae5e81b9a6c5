// tunvale-cli driven as a user would: the real program in a temporary stick folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "settings/ini_file.h"
#include "store/song_list.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

namespace fs = std::filesystem;
using testing::WorkFolder;

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs `program` (a tunvale-cli) in the current folder with standard output and error caught in
// files; `prefix` runs it through another program (as another user, say).
CliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& prefix = "") {
    std::string command = prefix + Quote(program);
    for (const std::string& arg : args) {
        command += " " + Quote(arg);
    }
    command += " >.cli-out 2>.cli-err </dev/null";
    const int raw = std::system(command.c_str());
    CliResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = WorkFolder::ReadFile(".cli-out");
    result.err = WorkFolder::ReadFile(".cli-err");
    fs::remove(".cli-out");
    fs::remove(".cli-err");
    return result;
}

// Runs the program under test as RunProgram does.
CliResult RunCli(const std::vector<std::string>& args, const std::string& prefix = "") {
    return RunProgram(TUNVALE_CLI_PATH, args, prefix);
}

// Starts the program under test in a process of its own with `args`, its input and output on
// /dev/null and the environment variables `environment` set; its process id.
pid_t StartCli(const std::vector<std::string>& args,
               const std::vector<std::pair<const char*, std::string>>& environment) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        for (const auto& [name, value] : environment) {
            ::setenv(name, value.c_str(), 1);
        }
        std::vector<char*> argv{const_cast<char*>(TUNVALE_CLI_PATH)};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(TUNVALE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    return child;
}

SongRecord Song(const std::string& path, std::uint32_t size, SongState state = SongState::Waiting,
                std::uint16_t number = 0) {
    SongRecord record{};
    record.state = state;
    record.number = number;
    std::strncpy(record.path, path.c_str(), kPathFieldBytes - 1);
    record.size = size;
    return record;
}

void WriteList(const std::vector<SongRecord>& songs, const char* name = "qPlayLst.dat") {
    static SongImage image;
    ZeroImage(image);
    std::copy(songs.begin(), songs.end(), image.begin());
    ASSERT_EQ(WriteSongList(RealFiles(), name, image), 0);
}

SongImage& ReadList(const char* name = "qPlayLst.dat") {
    static SongImage image;
    ZeroImage(image);
    EXPECT_EQ(ReadSongList(RealFiles(), name, image), static_cast<long>(kSongListBytes));
    return image;
}

std::string Setting(const char* key) {
    return IniFile::Load(RealFiles(), "korvex.ini").Get("Section1", key).value_or("<missing>");
}

class CliTest : public ::testing::Test {
  protected:
    WorkFolder folder_;
    std::string Absolute(const std::string& relative) { return folder_.path() + "/" + relative; }
};

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"--bogus", "status"},
        {"fill", "--capacity", "100"},
        {"fill", "--capacity"},
        {"fill", "--fast"},
        {"list", "--reverse"},
        {"reset"},
        {"exclude"},
        {"create"},
        {"length"},
        {"config", "ROTATE"},
    };
    for (const auto& args : cases) {
        const CliResult result = RunCli(args);
        EXPECT_EQ(result.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_TRUE(result.out.empty());
        EXPECT_FALSE(result.err.empty());
    }
    const CliResult help = RunCli({"-h"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"fill", "list", "status", "reset", "exclude", "create", "add",
                                "maintain", "length", "config", "--fresh", "--dry-run"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
}

TEST_F(CliTest, FillCopiesWaitingSongsUnderAscendingNumbers) {
    folder_.WriteFile("music/a.mp3", std::string(1000, 'a'));
    folder_.WriteFile("music/b.ogg", std::string(2000, 'b'));
    folder_.WriteFile("music/c.MP3", std::string(3000, 'c'));
    WriteList({Song(Absolute("music/a.mp3"), 1000), Song(Absolute("music/gone.mp3"), 10),
               Song(Absolute("music/b.ogg"), 2000), Song(Absolute("music/c.MP3"), 3000),
               Song(Absolute("music/x.mp3"), 5, SongState::Excluded)});

    const CliResult result = RunCli({"fill", "--capacity", "30"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("qMp3 ﾌｫﾙﾀﾞを作成しました。\n"), 0u);
    EXPECT_NE(result.out.find("3 曲伝送しました。\n"), std::string::npos);
    EXPECT_NE(result.err.find("1 曲伝送出来ませんでした。"), std::string::npos);

    // Every copy is byte-identical under the next number with the song's own extension.
    const SongImage& list = ReadList();
    for (int i : {0, 2, 3}) {
        ASSERT_EQ(list[i].state, SongState::Transferred) << i;
        const std::string source(list[i].path);
        const std::string extension = source.substr(source.rfind('.') + 1);
        char name[32];
        std::snprintf(name, sizeof name, "qMp3/%04d.%s", list[i].number, extension.c_str());
        EXPECT_EQ(WorkFolder::ReadFile(name), WorkFolder::ReadFile(source)) << name;
    }
    // The watcher prints the progress lines it sees (copies between two looks share one),
    // and always the last song's: its entry, the song count and its size.
    const int last = list[0].number == 3 ? 0 : list[2].number == 3 ? 2 : 3;
    char line[80];
    std::snprintf(line, sizeof line, "     %04d  /  %04d  |%10u\n", last + 1, 5, list[last].size);
    EXPECT_NE(result.out.find(line), std::string::npos) << line;
    // The numbers run 0001, 0002, 0003 whatever order the draw took.
    std::vector<int> numbers = {list[0].number, list[2].number, list[3].number};
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list[1].state, SongState::Missing);
    EXPECT_EQ(list[4].state, SongState::Excluded);
    EXPECT_EQ(Setting("SAKI"), "qMp3");

    // A second run finds nothing left and says so with 0; the list keeps its records.
    const CliResult again = RunCli({"fill"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("0 曲伝送しました。\n"), std::string::npos);
    EXPECT_TRUE(again.err.empty());
}

TEST_F(CliTest, FillWithoutASongListFails) {
    const CliResult result = RunCli({"fill"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("qPlayLst.dat"), std::string::npos);
    EXPECT_FALSE(fs::exists("qPlayLst.dat"));
}

TEST_F(CliTest, ListAndStatusShowTheSongList) {
    WriteList({Song("//m//b.mp3", 20, SongState::Transferred, 2), Song("//m//a.mp3", 10),
               Song("//m//c.mp3", 30, SongState::Excluded)});
    const CliResult list = RunCli({"list"});
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(list.out,
              "状態|伝送番号|ファイル容量|登録番号|ファイル名\n"
              "  1 |  0002  |         20 |  0001  | /m/b.mp3 \n"
              "  0 |  0000  |         10 |  0002  | /m/a.mp3 \n"
              "  4 |  0000  |         30 |  0003  | /m/c.mp3 \n");

    const CliResult sorted = RunCli({"list", "--sorted"});
    ASSERT_EQ(sorted.status, 0);
    EXPECT_EQ(sorted.out,
              "状態|伝送番号|ファイル容量|登録番号|ファイル名\n"
              "  0 |  0000  |         10 |  0002  | /m/a.mp3 \n"
              "  1 |  0002  |         20 |  0001  | /m/b.mp3 \n"
              "  4 |  0000  |         30 |  0003  | /m/c.mp3 \n");

    const CliResult status = RunCli({"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, "残 1 / 3件中 (消化率67%)\n");
}

TEST_F(CliTest, StatusReadsEmptyWhenNothingWaits) {
    WriteList({Song("//m//a.mp3", 10, SongState::Transferred, 1)});
    EXPECT_EQ(RunCli({"status"}).out, "Empty!\n");
    fs::remove("qPlayLst.dat");
    const CliResult missing = RunCli({"status"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.empty());
}

TEST_F(CliTest, ResetAndExcludeChangeTheNamedEntriesOnly) {
    WriteList({Song("//m//a.mp3", 1, SongState::Transferred, 7),
               Song("//m//b.mp3", 2, SongState::Missing), Song("//m//c.mp3", 3)});
    ASSERT_EQ(RunCli({"reset", "1", "2"}).out, "選択曲を未伝送にしました。\n");
    {
        const SongImage& list = ReadList();
        EXPECT_EQ(list[0].state, SongState::Waiting);
        EXPECT_EQ(list[0].number, 0);
        EXPECT_EQ(list[1].state, SongState::Waiting);
    }
    ASSERT_EQ(RunCli({"exclude", "3"}).status, 0);
    EXPECT_EQ(ReadList()[2].state, SongState::Excluded);

    // A number that names no song changes nothing at all, not even the valid ones before it.
    for (const char* wrong : {"4", "0", "x", "1x"}) {
        const CliResult result = RunCli({"exclude", "1", wrong});
        EXPECT_EQ(result.status, 1) << wrong;
        EXPECT_NE(result.err.find("選択曲を除外出来ませんでした。"), std::string::npos);
        EXPECT_EQ(ReadList()[0].state, SongState::Waiting) << wrong;
    }
}

TEST_F(CliTest, ResetAllClearsTheAlbumPosition) {
    folder_.WriteFile("korvex.ini", "[Section1]\nADIR=//m//album\nALBUM=1\n");
    WriteList({Song("//m//a.mp3", 1, SongState::Transferred, 3),
               Song("//m//b.mp3", 2, SongState::Excluded, 4)});
    const CliResult result = RunCli({"reset", "--all"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "全てを未伝送にしました。\n");
    const SongImage& list = ReadList();
    EXPECT_EQ(list[0].state, SongState::Waiting);
    EXPECT_EQ(list[1].state, SongState::Excluded);
    EXPECT_EQ(list[1].number, 0);
    EXPECT_EQ(Setting("ADIR"), "");
    EXPECT_EQ(Setting("ALBUM"), "1");
}

TEST_F(CliTest, CreateAddAndMaintainKeepEverySongsHistory) {
    folder_.WriteFile("music/rock/one.mp3", "1");
    folder_.WriteFile("music/rock/two.MP3", "22");
    folder_.WriteFile("music/notes.txt", "x");
    folder_.WriteFile("more/three.mp3", "333");

    CliResult result = RunCli({"create", "music", "--ext", "MP3 junk"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "ﾌﾟﾚｲﾘｽﾄを作成しました。\n");
    EXPECT_EQ(Setting("ROOTDIR"), Absolute("music"));
    EXPECT_EQ(Setting("MUSICDIR"), Absolute("music"));
    EXPECT_EQ(Setting("KAKUCYO"), "mp3");
    std::string stored = folder_.path();
    for (std::size_t at = 0; (at = stored.find('/', at)) != std::string::npos; at += 2) {
        stored.insert(at, "/");
    }
    EXPECT_EQ(std::string(ReadList()[0].path), stored + "//music//rock//one.mp3");

    result = RunCli({"create", "music"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("同一ファイル名が存在します。"), std::string::npos);
    EXPECT_EQ(RunCli({"create", "music", "--ext", ""}).status, 2);

    result = RunCli({"add", "more"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "ﾌﾟﾚｲﾘｽﾄ追加しました。\n");
    EXPECT_EQ(Setting("MUSICDIR"), Absolute("more"));

    ASSERT_EQ(RunCli({"fill", "--capacity", "30"}).status, 0);
    ASSERT_EQ(RunCli({"exclude", "2"}).status, 0);
    fs::remove("music/rock/one.mp3");
    folder_.WriteFile("music/new.mp3", "4444");

    result = RunCli({"maintain"});
    ASSERT_EQ(result.status, 0) << result.err;
    const SongImage& list = ReadList();
    // The rescan of ROOTDIR: new.mp3 (new, waiting) then two.MP3 with its history kept.
    EXPECT_EQ(std::string(list[0].path), stored + "//music//new.mp3");
    EXPECT_EQ(list[0].state, SongState::Waiting);
    EXPECT_EQ(std::string(list[1].path), stored + "//music//rock//two.MP3");
    EXPECT_EQ(list[1].state, SongState::Excluded);
    EXPECT_NE(list[1].number, 0);
    EXPECT_FALSE(IsUsed(list[2]));

    // A music folder that is gone keeps the list as it is.
    fs::remove_all("music");
    result = RunCli({"maintain"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::string(ReadList()[1].path), stored + "//music//rock//two.MP3");
}

// The stored extension is taken as the prompt takes a typed one: upper case is lowered and an
// empty one means mp3, so neither gives an empty list that would block every later create.
TEST_F(CliTest, TheStoredExtensionIsNormalisedBeforeEveryScan) {
    folder_.WriteFile("music/one.mp3", "1");
    folder_.WriteFile("music/two.MP3", "22");
    for (const char* extension : {"MP3", ""}) {
        SCOPED_TRACE(extension);
        fs::remove("qPlayLst.dat");
        folder_.WriteFile("korvex.ini", std::string("[Section1]\nKAKUCYO=") + extension + "\n");
        const CliResult result = RunCli({"create", "music"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(IsUsed(ReadList()[1]));
        EXPECT_EQ(Setting("KAKUCYO"), "mp3");
        folder_.WriteFile("korvex.ini", std::string("[Section1]\nKAKUCYO=") + extension +
                                            "\nROOTDIR=" + Absolute("music") + "\n");
        EXPECT_EQ(RunCli({"maintain"}).status, 0);
        EXPECT_TRUE(IsUsed(ReadList()[1]));
    }
}

// A typed folder that cannot be scanned is refused before anything is written: a scan of it
// would find nothing and make an empty list that looks like success. Root reads every folder,
// so as root the commands run as "nobody", with the work folders open to it.
TEST_F(CliTest, CreateAndAddRefuseAFolderThatCannotBeScanned) {
    std::string asUser;
    std::string notRun;
    if (::geteuid() == 0) {
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (std::system((asUser + "true").c_str()) != 0) {
            asUser.clear();
            notRun = "setpriv cannot run a program as nobody here";
        }
    }
    folder_.WriteFile("music/one.mp3", "1");
    folder_.WriteFile("locked/two.mp3", "22");
    folder_.WriteFile("new/.keep", "");
    fs::remove("new/.keep");
    ASSERT_EQ(RunCli({"create", "music"}).status, 0);
    const auto open = fs::perms::all;
    for (const char* path : {".", "new", "korvex.ini", "qPlayLst.dat"}) {
        fs::permissions(path, open);
    }
    fs::permissions("locked", fs::perms::none);
    const std::string settings = WorkFolder::ReadFile("korvex.ini");
    const std::string list = WorkFolder::ReadFile("qPlayLst.dat");

    const struct {
        const char* name;
        const char* folder;
        const char* message;
        bool needsOtherUser;
    } cases[] = {
        {"missing", "no/such/folder", "フォルダが見つかりません。", false},
        {"a file", "music/one.mp3", "フォルダではありません。", false},
        {"below a file", "music/one.mp3/x", "フォルダではありません。", false},
        {"unreadable", "locked", "フォルダを読み込めません。", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsOtherUser && ::geteuid() == 0 && asUser.empty()) {
            continue;
        }
        CliResult result = RunCli({"-C", "new", "create", Absolute(c.folder)}, asUser);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("ﾌﾟﾚｲﾘｽﾄ作成出来ませんでした。"), std::string::npos);
        EXPECT_TRUE(fs::is_empty("new")) << "no list and no settings";

        result = RunCli({"add", Absolute(c.folder)}, asUser);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("ﾌﾟﾚｲﾘｽﾄ追加失敗しました。"), std::string::npos);
        EXPECT_EQ(WorkFolder::ReadFile("korvex.ini"), settings);
        EXPECT_EQ(WorkFolder::ReadFile("qPlayLst.dat"), list);
    }
    fs::permissions("locked", fs::perms::owner_all);

    // A relative folder is taken from the -C folder, not from where the program was started.
    folder_.WriteFile("new/songs/three.mp3", "333");
    const CliResult result = RunCli({"-C", "new", "create", "songs"});
    EXPECT_EQ(result.status, 0) << result.err;
    fs::current_path("new");
    EXPECT_EQ(Setting("ROOTDIR"), Absolute("new/songs"));
    fs::current_path(folder_.path());

    if (!notRun.empty()) {
        GTEST_SKIP() << "an unreadable folder not tested (" << notRun
                     << "); the other cases passed";
    }
}

// A failed fill says why: a list it cannot save is not a list it cannot read.
TEST_F(CliTest, FillNamesWhyItFailed) {
    folder_.WriteFile("music/a.mp3", "song");
    WriteList({Song(Absolute("music/a.mp3"), 4)});
    fs::permissions("qPlayLst.dat", fs::perms::owner_read | fs::perms::group_read);
    CliResult result = RunCli({"fill"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("プレイリストを保存出来ませんでした。"), std::string::npos)
        << result.err;

    fs::remove("qPlayLst.dat");
    fs::create_directory("qPlayLst.dat");
    result = RunCli({"fill"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("プレイリストを読み込めませんでした。"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("保存"), std::string::npos) << result.err;
}

// Past 9999 a fill takes the numbers free in qMp3; when none is free it says so and fails,
// and goes on once the user has made room.
TEST_F(CliTest, FillWithNoFreeNumberSaysSoAndFails) {
    folder_.WriteFile("music/old.mp3", "old");
    folder_.WriteFile("music/a.mp3", "song a");
    folder_.WriteFile("music/b.mp3", "song b");
    WriteList({Song(Absolute("music/old.mp3"), 3, SongState::Transferred, 9999),
               Song(Absolute("music/a.mp3"), 6), Song(Absolute("music/b.mp3"), 6)});
    fs::create_directory("qMp3");
    char name[32];
    for (int n = 1; n <= 9999; ++n) {
        std::snprintf(name, sizeof name, "qMp3/%04d.mp3", n);
        std::fclose(std::fopen(name, "wb"));
    }
    const struct {
        const char* removed;  // the user's room before the run
        int status;
        const char* copied;
    } runs[] = {
        {nullptr, 1, "0 曲伝送しました。\n"},
        {"qMp3/0007.mp3", 1, "1 曲伝送しました。\n"},
        {"qMp3/0001.mp3", 0, "1 曲伝送しました。\n"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.removed == nullptr ? "full" : run.removed);
        if (run.removed != nullptr) {
            fs::remove(run.removed);
        }
        const CliResult result = RunCli({"fill"});
        EXPECT_EQ(result.status, run.status) << result.err;
        EXPECT_NE(result.out.find(run.copied), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("qMp3 に空き番号がありません。\n") != std::string::npos,
                  run.status == 1)
            << result.err;
    }
    const SongImage& list = ReadList();
    std::vector<int> numbers = {list[1].number, list[2].number};
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int>{1, 7}));
    EXPECT_EQ(list[1].state, SongState::Transferred);
    EXPECT_EQ(list[2].state, SongState::Transferred);
}

// The song list file as records, whatever its size, and its size in records.
std::vector<SongRecord> ReadRecords(std::size_t& fileRecords) {
    const std::string bytes = WorkFolder::ReadFile("qPlayLst.dat");
    EXPECT_EQ(bytes.size() % kSongRecordSize, 0u);
    fileRecords = bytes.size() / kSongRecordSize;
    std::vector<SongRecord> records(fileRecords);
    std::memcpy(records.data(), bytes.data(), records.size() * kSongRecordSize);
    while (!records.empty() && !IsUsed(records.back())) {
        records.pop_back();
    }
    return records;
}

// Sparse song files: the scan reads only names and sizes, a copy reads zeros.
void MakeSongs(const std::string& folder, int first, int count) {
    fs::create_directories(folder);
    char name[32];
    for (int i = first; i < first + count; ++i) {
        std::snprintf(name, sizeof name, "/s%05d.mp3", i);
        std::FILE* file = std::fopen((folder + name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        fs::resize_file(folder + name, 300 << 10);
    }
}

// A collection that grows past the fixed size of the list and shrinks back: create, fill,
// maintain, add and maintain again, each keeping what every song already went through, with
// the file exactly 1,072,000 bytes at 4000 songs or fewer and one record per song past them.
TEST_F(CliTest, MaintainAndAddAcrossTheFixedSizeKeepEverySongsHistory) {
    MakeSongs(Absolute("music/a"), 0, 3000);
    std::map<std::string, std::pair<SongState, std::uint16_t>> history;
    // After a fill the songs it copied have moved on; after any other step none has.
    auto check = [&](std::size_t songs, bool same = true) {
        std::size_t fileRecords = 0;
        const std::vector<SongRecord> records = ReadRecords(fileRecords);
        EXPECT_EQ(records.size(), songs);
        EXPECT_EQ(fileRecords, std::max(songs, kSongListRecords));
        for (const SongRecord& record : records) {
            const auto known = history.find(record.path);
            if (same && known != history.end()) {
                EXPECT_EQ(record.state, known->second.first) << record.path;
                EXPECT_EQ(record.number, known->second.second) << record.path;
            }
            history[record.path] = {record.state, record.number};
        }
    };
    auto transferred = [&] {
        int count = 0;
        for (const auto& [path, song] : history) {
            count += song.first == SongState::Transferred ? 1 : 0;
        }
        return count;
    };

    ASSERT_EQ(RunCli({"create", "music"}).status, 0);
    check(3000);
    ASSERT_EQ(RunCli({"fill", "--capacity", "30"}).status, 0);
    check(3000, false);
    const int firstRun = transferred();
    EXPECT_GT(firstRun, 50);

    MakeSongs(Absolute("music/b"), 3000, 2000);
    const CliResult grown = RunCli({"maintain"});
    ASSERT_EQ(grown.status, 0) << grown.err;
    check(5000);
    ASSERT_EQ(RunCli({"fill", "--capacity", "30"}).status, 0);
    check(5000, false);
    EXPECT_EQ(transferred(), 2 * firstRun);

    MakeSongs(Absolute("more"), 5000, 600);
    const CliResult added = RunCli({"add", "more"});
    ASSERT_EQ(added.status, 0) << added.err;
    check(5600);

    fs::remove_all(Absolute("music/b"));
    for (int i = 1000; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "music/a/s%05d.mp3", i);
        fs::remove(Absolute(name));
    }
    const CliResult shrunk = RunCli({"maintain"});
    ASSERT_EQ(shrunk.status, 0) << shrunk.err;
    check(1000);
}

// A collection past the list's limit: the list takes the first songs up to the limit and the
// user is told how many were left out; below the limit nothing is said.
TEST_F(CliTest, CreateSaysHowManySongsTheLimitLeftOut) {
    const int songs = static_cast<int>(kSongListLimit) + 2;
    for (int i = 0; i < songs; i += 10000) {
        MakeSongs(Absolute("music/d" + std::to_string(i / 10000)), i, std::min(10000, songs - i));
    }
    CliResult result = RunCli({"create", "music"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "曲数が上限の 50000 曲に達しました。2 曲は登録されていません。\n");
    std::size_t fileRecords = 0;
    EXPECT_EQ(ReadRecords(fileRecords).size(), kSongListLimit);

    fs::remove_all("music/d5");
    fs::remove_all("music/d4");
    result = RunCli({"maintain"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadRecords(fileRecords).size(), 40000u);
}

TEST_F(CliTest, LengthReportsEveryFile) {
    folder_.WriteFile("not-audio.mp3", "hello");
    const CliResult result = RunCli({"length", "not-audio.mp3", "missing.mp3"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "0\t0\tnot-audio.mp3\n-1\t0\tmissing.mp3\n");
}

// Every file below the working folder with its contents.
std::map<std::string, std::string> FolderContents() {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        contents[entry.path().string()] =
            entry.is_regular_file() ? WorkFolder::ReadFile(entry.path().string()) : "<folder>";
    }
    return contents;
}

std::string HeldMessage(pid_t holder) {
    return "他の Tunvale (pid " + std::to_string(holder) + ") がこのフォルダを使用中です。\n";
}

// Another process holds the folder (this test process, through a lock of its own): whatever
// changes the list, the settings or the stick is refused without touching anything, and
// what only reads goes on.
TEST_F(CliTest, ChangingCommandsRefuseWhileAnotherProcessHoldsTheFolder) {
    MakeSongs(Absolute("music"), 0, 3);
    ASSERT_EQ(RunCli({"create", "music"}).status, 0);
    ASSERT_EQ(RunCli({"fill", "--capacity", "30"}).status, 0);
    ASSERT_EQ(::mkdir("elsewhere", 0700), 0);
    FolderLock holder;
    ASSERT_EQ(holder.TryTake("."), FolderLockOutcome::kHeld);
    const auto before = FolderContents();

    const std::vector<std::vector<std::string>> changing = {
        {"fill"},
        {"fill", "--eject"},
        {"eject"},
        {"reset", "--all"},
        {"reset", "1"},
        {"exclude", "1"},
        {"create", "music"},
        {"add", "music"},
        {"maintain"},
        {"-C", folder_.path(), "exclude", "1"},
    };
    for (const auto& args : changing) {
        const bool elsewhere = args[0] == "-C";
        if (elsewhere) {
            ASSERT_EQ(::chdir("elsewhere"), 0);
        }
        const CliResult result = RunCli(args);
        if (elsewhere) {
            ASSERT_EQ(::chdir(".."), 0);
        }
        EXPECT_EQ(result.status, 1) << args[0] << " " << args.back();
        EXPECT_EQ(result.err, HeldMessage(::getpid())) << args[0] << " " << args.back();
        EXPECT_EQ(result.out, "") << args[0];
        EXPECT_EQ(FolderContents(), before) << args[0] << " " << args.back();
    }
    EXPECT_EQ(RunCli({"status"}).out, "Empty!\n");
    const CliResult list = RunCli({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("s00000.mp3"), std::string::npos);

    holder.Release();
    const CliResult freed = RunCli({"exclude", "1"});
    EXPECT_EQ(freed.status, 0) << freed.err;
    EXPECT_EQ(ReadList()[0].state, SongState::Excluded);
}

// A leftover save is settled only by the holder of the folder's lock: while another process
// holds the stick, the leftover may be its save in flight, and a reading command leaves it be.
TEST_F(CliTest, AReadingCommandSettlesALeftoverSaveOnlyWhenItCanTakeTheLock) {
    MakeSongs(Absolute("music"), 0, 3);
    ASSERT_EQ(RunCli({"create", "music"}).status, 0);
    const std::string list = WorkFolder::ReadFile("qPlayLst.dat");
    const std::string leftover = ".qPlayLst.dat.tunvale-new-a1b2c3";
    // A save whose rename was cut off: the whole new list under its temporary name only.
    folder_.WriteFile(leftover, list);
    ASSERT_EQ(::unlink("qPlayLst.dat"), 0);

    FolderLock holder;
    ASSERT_EQ(holder.TryTake("."), FolderLockOutcome::kHeld);
    EXPECT_EQ(RunCli({"status"}).status, 1);
    EXPECT_EQ(WorkFolder::ReadFile(leftover), list);
    EXPECT_FALSE(fs::exists("qPlayLst.dat"));

    holder.Release();
    const CliResult status = RunCli({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(WorkFolder::ReadFile("qPlayLst.dat"), list);
    EXPECT_FALSE(fs::exists(leftover));
}

// The process that holds the folder `name`'s lock, as the system's lock table names it.
pid_t LockHolder(const char* name) {
    struct stat folder {};
    std::ifstream table("/proc/locks");
    const std::string locks((std::istreambuf_iterator<char>(table)),
                            std::istreambuf_iterator<char>());
    return ::stat(name, &folder) == 0 ? FlockHolder(locks.c_str(), folder.st_dev, folder.st_ino)
                                      : 0;
}

// Two real tunvale-cli processes in two environments (another runtime and temporary folder,
// as a cron job beside the desktop has), the fill reaching the stick through a link: while the
// fill works on the stick (stopped in the middle of its run) a change is refused, naming the
// fill; once the fill is killed outright, the next change goes through.
TEST_F(CliTest, AChangeWaitsForTheFillThatHoldsTheStick) {
    constexpr int kSongs = 400;
    const std::string song(64 * 1024, 's');
    std::vector<SongRecord> songs;
    for (int i = 0; i < kSongs; ++i) {
        const std::string name = "music/" + std::to_string(i) + ".mp3";
        folder_.WriteFile(name, song);
        songs.push_back(Song(Absolute(name), static_cast<std::uint32_t>(song.size())));
    }
    WriteList(songs);
    ASSERT_EQ(::mkdir("runtime", 0700), 0);
    ASSERT_EQ(::symlink(folder_.path().c_str(), "link"), 0);
    const std::string runtime = Absolute("runtime");
    const std::string stick = Absolute("link");

    const pid_t fill = StartCli({"-C", stick, "fill", "--capacity", "32768"},
                                {{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", runtime}});
    ASSERT_GT(fill, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (LockHolder(".") != fill && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(fill, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(fill, &status, WUNTRACED), fill);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the fill ended before it could be stopped";

    const std::string listBefore = WorkFolder::ReadFile("qPlayLst.dat");
    const CliResult refused = RunCli({"exclude", "1"}, "env -u XDG_RUNTIME_DIR -u TMPDIR ");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, HeldMessage(fill));
    EXPECT_EQ(WorkFolder::ReadFile("qPlayLst.dat"), listBefore);
    EXPECT_EQ(RunCli({"status"}).status, 0);

    ::kill(fill, SIGKILL);
    ::waitpid(fill, nullptr, 0);
    const CliResult after = RunCli({"exclude", "1"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(ReadList()[0].state, SongState::Excluded);
}

// FLAC songs of `seconds` each under `folder`; false when ffmpeg cannot make them.
bool MakeFlacSongs(const std::string& folder, int count, int seconds) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i 'sine=frequency=" + std::to_string(300 + 40 * i) +
            ":duration=" + std::to_string(seconds) + "' -ac 2 -ar 44100 " +
            Quote(folder + "/" + std::to_string(i) + ".flac");
        if (std::system(command.c_str()) != 0) {
            return false;
        }
    }
    return true;
}

// Without the codec module a run that must encode says which module is missing and where it
// was looked for, and fails; it copies nothing, the MP3s of the list included, and changes no
// song's state.
TEST_F(CliTest, AConvertingFillWithoutTheCodecModuleSaysSoAndCopiesNothing) {
    if (!MakeFlacSongs(Absolute("music"), 2, 1)) {
        GTEST_SKIP() << "ffmpeg is needed to make the songs";
    }
    MakeSongs(Absolute("music"), 0, 3);
    ASSERT_EQ(RunCli({"create", "music", "--ext", "mp3,flac"}).status, 0);
    // The program alone, where no module lies beside it.
    fs::create_directories("alone/bin");
    fs::copy_file(TUNVALE_CLI_PATH, "alone/bin/tunvale-cli");
    const std::string list = WorkFolder::ReadFile("qPlayLst.dat");

    const std::string alone = Absolute("alone/bin/tunvale-cli");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"fill", "--convert"}, {"fill", "--album", "--convert"}}) {
        const CliResult result = RunProgram(alone, args);
        EXPECT_EQ(result.status, 1) << args.size();
        EXPECT_NE(result.err.find("変換モジュール libtunvale-codec.so がありません。"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(
            result.err.find("探した場所:\n  " + Absolute("alone/bin") + "/../lib/tunvale/modules"),
            std::string::npos)
            << result.err;
        EXPECT_NE(result.out.find("0 曲伝送しました。"), std::string::npos);
        EXPECT_TRUE(fs::is_empty("qMp3"));
        EXPECT_EQ(WorkFolder::ReadFile("qPlayLst.dat"), list);
    }
    // A run that encodes nothing does not need the module.
    EXPECT_EQ(RunProgram(alone, {"fill"}).status, 0);
    EXPECT_FALSE(fs::is_empty("qMp3"));
}

// Open descriptors of `pid` that name a file in `folder`.
int OpenFilesIn(pid_t pid, const std::string& folder) {
    int found = 0;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;
        const std::string target = fs::read_symlink(fd.path(), gone).string();
        found += target.rfind(folder + "/", 0) == 0 ? 1 : 0;
    }
    return found;
}

// A converting fill ended by Ctrl-C, SIGTERM or kill -9 while songs are being encoded leaves
// no encoded song in the temporary folder; the stick's partial copies go at the next start.
TEST_F(CliTest, AConvertingFillEndedBySignalLeavesNoEncodedSongBehind) {
    if (!MakeFlacSongs(Absolute("music"), 8, 20)) {
        GTEST_SKIP() << "ffmpeg is needed to make the songs";
    }
    ASSERT_EQ(RunCli({"create", "music", "--ext", "flac"}).status, 0);
    ASSERT_EQ(::mkdir("tmp", 0700), 0);
    const std::string tmp = Absolute("tmp");
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        const pid_t fill = StartCli({"fill", "--convert", "--capacity", "1920"}, {{"TMPDIR", tmp}});
        ASSERT_GT(fill, 0);
        // Cut while encoded songs wait in the temporary folder: the fill is stopped to look, as
        // a song's file may close between one look and the next.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool waiting = false;
        while (!waiting && std::chrono::steady_clock::now() < deadline) {
            if (OpenFilesIn(fill, tmp) > 0) {
                ::kill(fill, SIGSTOP);
                int stopped = 0;
                ::waitpid(fill, &stopped, WUNTRACED);
                waiting = OpenFilesIn(fill, tmp) > 0;
                if (!waiting) {
                    ::kill(fill, SIGCONT);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(waiting) << "no encoded song was seen waiting: " << signal;
        ::kill(fill, signal);
        ::kill(fill, SIGCONT);
        int status = 0;
        ASSERT_EQ(::waitpid(fill, &status, 0), fill);
        EXPECT_TRUE(WIFSIGNALED(status)) << signal;
        EXPECT_TRUE(fs::is_empty(tmp)) << signal;

        // The next run (one that encodes nothing) starts by clearing what the cut left.
        ASSERT_EQ(RunCli({"fill", "--capacity", "30"}).status, 0);
        for (const auto& entry : fs::directory_iterator("qMp3")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{4}\\.(mp3|flac)")))
                << "left on the stick: " << name;
        }
        ASSERT_EQ(RunCli({"reset", "--all"}).status, 0);
        fs::remove_all("qMp3");
    }
}

std::vector<std::string> TransferFolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("qMp3")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A stick filled again and again: the preview shows the fresh run and changes nothing, the run
// (asked for on the command line, or by ROTATE=1) leaves only its own songs and the user's files,
// and a link among the songs refuses it.
TEST_F(CliTest, AFreshFillLeavesOnlyItsOwnSongsAndItsPreviewChangesNothing) {
    for (const char* name : {"one", "two", "three"}) {
        folder_.WriteFile(std::string("music/") + name + ".mp3", name);
    }
    folder_.WriteFile("more/four.mp3", "4444");
    folder_.WriteFile("more/five.mp3", "55555");
    ASSERT_EQ(RunCli({"create", "music"}).status, 0);
    ASSERT_EQ(RunCli({"fill"}).status, 0);
    ASSERT_EQ(RunCli({"add", "more"}).status, 0);
    folder_.WriteFile("qMp3/notes.txt", "mine");

    const auto before = WorkFolder::Tree(".");
    const CliResult preview = RunCli({"fill", "--fresh", "--dry-run"});
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(WorkFolder::Tree("."), before);
    for (const char* line :
         {"消す: qMp3/0001.mp3\n", "消す: qMp3/0003.mp3\n", "合計 2 曲 9 バイト\n"}) {
        EXPECT_NE(preview.out.find(line), std::string::npos) << line << preview.out;
    }
    EXPECT_NE(preview.out.find("0004.mp3            "), std::string::npos) << preview.out;
    EXPECT_EQ(preview.out.find("notes.txt"), std::string::npos);

    ASSERT_EQ(RunCli({"config", "ROTATE", "1"}).status, 0);
    const CliResult fresh = RunCli({"fill"});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_NE(fresh.out.find("前回の曲を 3 曲消しました。\n"), std::string::npos) << fresh.out;
    EXPECT_EQ(TransferFolderNames(),
              (std::vector<std::string>{"0004.mp3", "0005.mp3", "notes.txt"}));
    const SongImage& list = ReadList();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list[i].state, SongState::Transferred) << i;
    }

    fs::create_symlink(Absolute("more/four.mp3"), "qMp3/0006.mp3");
    const CliResult refused = RunCli({"fill"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("qMp3 にリンクがあるので"), std::string::npos) << refused.err;
    EXPECT_EQ(TransferFolderNames(),
              (std::vector<std::string>{"0004.mp3", "0005.mp3", "0006.mp3", "notes.txt"}));
    EXPECT_EQ(WorkFolder::ReadFile("more/four.mp3"), "4444");
}

// config shows every key with its meaning and sets one as Setup checks it; the file keeps its
// other lines, sections and line ends.
TEST_F(CliTest, ConfigShowsTheSettingsAndSetsOneAsSetupWould) {
    folder_.WriteFile("korvex.ini",
                      "[Section1]\r\nROOTDIR=/m\r\n; mine\r\nCOMBODEF=2\r\n[Other]\r\nX=1\r\n");
    const CliResult shown = RunCli({"config"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("COMBODEF=2\t"), std::string::npos);
    EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 16);

    struct Change {
        const char* key;
        const char* value;
        int status;
        const char* stored;  // nullptr: the file is left as it was
    };
    const Change changes[] = {
        {"COMBODEF", "11", 0, "11"},
        {"COMBODEF", "-1", 0, "-1"},
        {"STARTUP", "1", 0, "1"},
        {"ALBUM", "1", 0, "1"},
        {"AUTOMNT", "1", 0, "1"},
        {"MP3Q", "0", 0, "0"},
        {"COVER", "0", 0, "0"},
        {"ROTATE", "1", 0, "1"},
        {"PLAYLIST", "1", 0, "1"},
        {"KAKUCYO2", "M4A, flac", 0, "m4a flac"},
        {"PLAYERFMT", "MP3 ogg", 0, "mp3 ogg"},
        {"PLAYERFMT", "", 0, ""},
        {"MP3Q", "10", 1, nullptr},
        {"COVER", "2", 1, nullptr},
        {"COMBODEF", "99", 1, nullptr},
        {"ROTATE", "yes", 1, nullptr},
        {"ROOTDIR", "/x", 1, nullptr},
        {"PLAY", "b.dat", 1, nullptr},
        {"NOPE", "1", 2, nullptr},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(std::string(change.key) + "=" + change.value);
        const std::string before = WorkFolder::ReadFile("korvex.ini");
        const CliResult result = RunCli({"config", change.key, change.value});
        EXPECT_EQ(result.status, change.status) << result.err;
        if (change.stored == nullptr) {
            EXPECT_FALSE(result.err.empty());
            EXPECT_EQ(WorkFolder::ReadFile("korvex.ini"), before);
            continue;
        }
        EXPECT_EQ(Setting(change.key), change.stored);
        EXPECT_NE(RunCli({"config"}).out.find(std::string(change.key) + "=" + change.stored + "\t"),
                  std::string::npos);
    }
    const std::string file = WorkFolder::ReadFile("korvex.ini");
    EXPECT_EQ(file.find("[Section1]\r\nROOTDIR=/m\r\n; mine\r\nCOMBODEF=-1\r\n"), 0u) << file;
    EXPECT_NE(file.find("[Other]\r\nX=1\r\n"), std::string::npos);
}

// With PLAYLIST=1 each run leaves qMp3/tunvale.m3u8: every song in number order with its length
// and the tags' artist and title, as a real player's playlist reader takes it.
TEST_F(CliTest, APlaylistListsTheSticksSongsForARealPlayer) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v mpg123 >/dev/null 2>&1") !=
        0) {
        GTEST_SKIP() << "ffmpeg and mpg123 are needed; scripts/deps installs them";
    }
    for (int i = 1; i <= 3; ++i) {
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i 'sine=frequency=" + std::to_string(300 * i) +
            ":duration=" + std::to_string(i + 1) + "' -metadata artist='歌手 " + std::to_string(i) +
            "' -metadata title='曲 " + std::to_string(i) + "' -c:a libmp3lame -q:a 6 music/s" +
            std::to_string(i) + ".mp3";
        fs::create_directories("music");
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    ASSERT_EQ(RunCli({"create", "music"}).status, 0);
    ASSERT_EQ(RunCli({"config", "PLAYLIST", "1"}).status, 0);
    ASSERT_EQ(RunCli({"fill"}).status, 0);
    const std::string playlist = WorkFolder::ReadFile("qMp3/tunvale.m3u8");
    ASSERT_EQ(playlist.rfind("#EXTM3U\n#EXTINF:", 0), 0u) << playlist;
    const SongImage& list = ReadList();
    for (int i = 0; i < 3; ++i) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "#EXTINF:%d,歌手 %d - 曲 %d\n%04d.mp3\n", i + 2, i + 1,
                      i + 1, list[i].number);
        EXPECT_NE(playlist.find(entry), std::string::npos) << entry << playlist;
    }
    // The player reads the songs in number order.
    const CliResult played = RunProgram("mpg123", {"-t", "--list", "qMp3/tunvale.m3u8"});
    std::vector<std::string> order;
    const std::regex stream("Playing MPEG stream \\d+ of 3: (\\d{4}\\.mp3)");
    for (std::sregex_iterator m(played.err.begin(), played.err.end(), stream), end; m != end; ++m) {
        order.push_back((*m)[1]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0001.mp3", "0002.mp3", "0003.mp3"})) << played.err;

    // A later run lists what qMp3 then holds; a dry run leaves the playlist as it is.
    ASSERT_EQ(RunCli({"reset", "--all"}).status, 0);
    ASSERT_EQ(RunCli({"fill", "--dry-run"}).status, 0);
    EXPECT_EQ(WorkFolder::ReadFile("qMp3/tunvale.m3u8"), playlist);
    ASSERT_EQ(RunCli({"fill", "--fresh"}).status, 0);
    const std::string fresh = WorkFolder::ReadFile("qMp3/tunvale.m3u8");
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 7) << fresh;
}

}  // namespace
}  // namespace tunvale
