// A stick that someone else prepared: settings, song lists and links made to break the
// program or to make it write elsewhere. Every command of tunvale-cli runs over each of them;
// none may crash or hang, and nothing outside the stick (the working folder with its qMp3)
// may change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stick.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

// A sandbox whose stick holds a plain song list, to be spoilt by one case.
class PreparedStick {
  public:
    std::string Stick(const std::string& name) const { return box_.stick() + "/" + name; }

    // Two songs in the music folder, a song list on the stick naming them, and settings that
    // name the music folder for the rescan.
    void PlainStick() {
        WriteAll(Stick("korvex.ini"), "[Section1]\nROOTDIR=" + box_.music() + "\n");
        std::vector<SongRecord> records;
        for (int i = 0; i < 2; ++i) {
            const std::string path =
                box_.Write("music/song" + std::to_string(i) + ".mp3", SongBytes(1000, i));
            records.push_back(Record(Stored(path), 1000));
        }
        WriteAll(Stick("qPlayLst.dat"), ListBytes(records));
    }

    // Everything in the sandbox but the stick.
    std::map<std::string, std::string> Outside() const {
        std::map<std::string, std::string> entries = Snapshot(box_.root());
        std::erase_if(entries, [&](const auto& entry) {
            return entry.first == box_.stick() || entry.first.starts_with(box_.stick() + "/");
        });
        return entries;
    }

    // Runs every command over the stick in turn. Each must end by itself, without a signal
    // and without a usage error; the outputs are returned by command.
    std::map<std::string, CliRun> RunEverything() {
        const std::vector<std::vector<std::string>> commands = {
            {"status"},
            {"list", "--sorted"},
            {"fill", "--capacity", "30"},
            {"fill", "--capacity", "30", "--album"},
            {"exclude", "1"},
            {"reset", "1"},
            {"reset", "--all"},
            {"add", box_.music()},
            {"maintain"},
            {"create", box_.music()},
            {"length", Stick("qPlayLst.dat")},
        };
        std::map<std::string, CliRun> runs;
        for (const auto& args : commands) {
            std::string name;
            for (const std::string& arg : args) {
                name += (name.empty() ? "" : " ") + arg;
            }
            const CliRun run = RunCli(box_.stick(), args, 20);
            EXPECT_FALSE(run.hung) << "'" << name << "' did not end";
            EXPECT_EQ(run.signal, 0) << "'" << name << "' was killed:\n" << run.err;
            EXPECT_TRUE(run.status == 0 || run.status == 1)
                << "'" << name << "' ended with " << run.status << ":\n"
                << run.err;
            runs[name] = run;
        }
        return runs;
    }

    // Every entry of qMp3 is a file under a final name, or was there before. (Where qMp3 is
    // a link, what it leads to lies outside and is compared whole.)
    void ExpectOnlyFinalNamesInQMp3(const std::vector<std::string>& kept) const {
        if (fs::is_symlink(Stick("qMp3"))) {
            return;
        }
        for (const std::string& name : NamesIn(Stick("qMp3"))) {
            if (std::find(kept.begin(), kept.end(), name) != kept.end()) {
                continue;
            }
            const bool final = name.size() >= 5 && name[4] == '.' &&
                               std::all_of(name.begin(), name.begin() + 4,
                                           [](char c) { return c >= '0' && c <= '9'; });
            EXPECT_TRUE(final && fs::is_regular_file(fs::symlink_status(Stick("qMp3/" + name))))
                << "qMp3 holds " << name;
        }
    }

    Sandbox box_;
};

struct Case {
    const char* name;
    std::function<void(PreparedStick&)> prepare;
    std::vector<std::string> kept = {};  // entries of qMp3 the case made itself
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparedStick stick;
        stick.PlainStick();
        c.prepare(stick);
        const auto outside = stick.Outside();

        stick.RunEverything();

        EXPECT_EQ(stick.Outside(), outside);
        stick.ExpectOnlyFinalNamesInQMp3(c.kept);
        const std::string saved = ReadAll(stick.Stick("qPlayLst.dat"));
        EXPECT_TRUE(saved.empty() || saved.size() == kSongListBytes) << saved.size();
    }
}

std::string IniText(const std::string& body) {
    return "[Section1]\n" + body;
}

TEST(HostileSettings, NothingCrashesHangsOrWritesOutsideTheStick) {
    RunCases({
        {"very long lines",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"), IniText("PLAY=" + std::string(1 << 20, 'p') +
                                                     ".dat\nROOTDIR=" + std::string(2 << 20, 'r') +
                                                     "\nKAKUCYO=" + std::string(300, 'm') +
                                                     "\nADIR=" + std::string(100000, 'a') + "\n;" +
                                                     std::string(4 << 20, 'c') + "\n"));
         }},
        {"nothing but binary bytes",
         [](PreparedStick& s) { WriteAll(s.Stick("korvex.ini"), SongBytes(65536, 7)); }},
        {"binary bytes inside the values",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"),
                      IniText(std::string("PLAY=q\0/../../x.dat\nKAKUCYO=mp\0003\n", 33) +
                              "COMBODEF=\xff\xfe" + "3\nROOTDIR=\x81\x5c\x81\x5c/..\n"));
         }},
        {"no section",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"), "PLAY=../x.dat\nCOMBODEF=5\nALBUM=1\n");
         }},
        {"another section only",
         [](PreparedStick& s) { WriteAll(s.Stick("korvex.ini"), "[Other]\nPLAY=../x.dat\n"); }},
        {"an unclosed section and the section twice",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"),
                      "[Section1\nPLAY=../a.dat\n[Section1]\nPLAY=../b.dat\n");
         }},
        {"PLAY naming a parent folder's file",
         [](PreparedStick& s) { WriteAll(s.Stick("korvex.ini"), IniText("PLAY=../x.dat\n")); }},
        {"PLAY naming an absolute path",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"), IniText("PLAY=" + s.box_.root() + "/outside/x.dat\n"));
         }},
        {"PLAY leaving through qMp3",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"), IniText("PLAY=qMp3/../../x.dat\n"));
         }},
        {"PLAY naming no file",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"), IniText("PLAY=..\nCOMBODEF=x\n"));
         }},
        {"PLAY naming the working folder",
         [](PreparedStick& s) { WriteAll(s.Stick("korvex.ini"), IniText("PLAY=.\n")); }},
        {"PLAY empty",
         [](PreparedStick& s) { WriteAll(s.Stick("korvex.ini"), IniText("PLAY=\n")); }},
        {"PLAY naming the transfer folder",
         [](PreparedStick& s) { WriteAll(s.Stick("korvex.ini"), IniText("PLAY=qMp3\n")); }},
        {"PLAY naming the settings file",
         [](PreparedStick& s) { WriteAll(s.Stick("korvex.ini"), IniText("PLAY=korvex.ini\n")); }},
        {"huge and negative integers",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"),
                      IniText("COMBODEF=99999999999999999999999\nSTARTUP=-99999999999\n"
                              "ALBUM=4294967297\nAUTOMNT=-2147483649\n"));
         }},
        {"integers just past the ends",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"),
                      IniText("COMBODEF=-2147483648\nALBUM=2147483648\nAUTOMNT=-1\n"));
         }},
        {"capacity item past the end, album mode on",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"), IniText("COMBODEF=7\nALBUM=1\nADIR=\xff\xfe\n"));
         }},
        {"SAKI, ROOTDIR and KAKUCYO pointing elsewhere",
         [](PreparedStick& s) {
             WriteAll(s.Stick("korvex.ini"),
                      IniText("SAKI=../evil\nROOTDIR=../music\nKAKUCYO=../../x\n"));
         }},
    });
}

// The settings file says PLAY is elsewhere: the song list on the stick is used instead, and
// no file of the name given is ever made.
TEST(HostileSettings, APlayOutsideTheStickFallsBackToTheListOnTheStick) {
    const char* plays[] = {"../x.dat", "qMp3/../../x.dat", "/ABS/outside/x.dat"};
    for (const char* play : plays) {
        SCOPED_TRACE(play);
        PreparedStick s;
        s.PlainStick();
        std::string name = play;
        if (name.starts_with("/ABS")) {
            name = s.box_.root() + name.substr(4);
        }
        WriteAll(s.Stick("korvex.ini"), IniText("PLAY=" + name + "\n"));

        const CliRun run = RunCli(s.box_.stick(), {"fill", "--capacity", "30"});

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("2 曲伝送しました。"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(s.box_.root() + "/x.dat"));
        EXPECT_FALSE(fs::exists(s.box_.root() + "/outside/x.dat"));
        EXPECT_NE(ReadAll(s.Stick("korvex.ini")).find("\nPLAY=qPlayLst.dat\n"), std::string::npos);
    }
}

// Line ends of CR CR LF (a file that went through two conversions) end the value as a plain
// CR LF does.
TEST(HostileSettings, StrayCarriageReturnsEndTheValue) {
    PreparedStick s;
    s.PlainStick();
    WriteAll(s.Stick("list.dat"), ReadAll(s.Stick("qPlayLst.dat")));
    WriteAll(s.Stick("korvex.ini"), "[Section1]\r\r\nPLAY=list.dat\r\r\nALBUM=0\r\r\n");

    const CliRun run = RunCli(s.box_.stick(), {"status"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "残 2 / 2件中 (消化率0%)\n");
}

// Settings files that are no plain files: reading them must not wait for ever.
TEST(HostileSettings, ASettingsFileThatIsNoPlainFileIsNotWaitedFor) {
    PreparedStick s;
    s.PlainStick();
    fs::remove(s.Stick("korvex.ini"));
    ASSERT_EQ(::mkfifo(s.Stick("korvex.ini").c_str(), 0644), 0);

    const CliRun run = RunCli(s.box_.stick(), {"status"}, 5);

    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0) << run.err;
}

// A settings file of gigabytes (sparse, so it takes no room) is no settings file: reading it
// must neither take all memory nor end the program.
TEST(HostileSettings, AGiantSettingsFileDoesNotExhaustMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address space limit does not mix with the sanitizers' shadow memory";
#endif
    PreparedStick s;
    s.PlainStick();
    WriteAll(s.Stick("korvex.ini"), "[Section1]\nPLAY=qPlayLst.dat\n");
    fs::resize_file(s.Stick("korvex.ini"), std::uintmax_t{3} << 30);

    const CliRun run = RunCli(s.box_.stick(), {"status"}, 20, std::size_t{1} << 30);

    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.err;
}

std::string WithRecords(const std::vector<SongRecord>& records) {
    return ListBytes(records);
}

// A record whose path field holds 260 bytes and no NUL.
SongRecord Unterminated(const std::string& start, char fill, const std::string& end) {
    SongRecord record = Record("", 500);
    std::string path = start + std::string(kPathFieldBytes - start.size() - end.size(), fill) + end;
    std::memcpy(record.path, path.data(), kPathFieldBytes);
    return record;
}

TEST(HostileSongList, NothingCrashesHangsOrWritesOutsideTheStick) {
    RunCases({
        {"paths without a NUL",
         [](PreparedStick& s) {
             const std::string song = Stored(s.box_.music() + "/song0.mp3");
             WriteAll(s.Stick("qPlayLst.dat"),
                      WithRecords({Unterminated("//", 'a', ".mp3"), Unterminated("", 'x', ""),
                                   Unterminated(song + ".", 'e', ""),
                                   Unterminated("/", '/', "x.mp3"), Record(song, 1000)}));
         }},
        {"states and numbers out of range",
         [](PreparedStick& s) {
             const std::string song = Stored(s.box_.music() + "/song0.mp3");
             WriteAll(
                 s.Stick("qPlayLst.dat"),
                 WithRecords({Record(song, 1000, static_cast<SongState>(5), 10000),
                              Record(song, 1000, static_cast<SongState>(0xFFFF), 65535),
                              Record(song, 0xFFFFFFFFu, SongState::Waiting, 0),
                              Record(song, 1000, SongState::Waiting, 9999), Record(song, 1000)}));
         }},
        {"records after an empty slot, and bytes after the NUL",
         [](PreparedStick& s) {
             const std::string song = Stored(s.box_.music() + "/song0.mp3");
             SongRecord junk = Record(song, 1000);
             std::memset(junk.path + song.size() + 1, 'j', 20);
             SongRecord empty = Record("", 77, static_cast<SongState>(3), 42);
             WriteAll(s.Stick("qPlayLst.dat"),
                      WithRecords({junk, empty, Record(song, 1000), empty, Record(song, 1000)}));
         }},
        {"a list of no bytes", [](PreparedStick& s) { WriteAll(s.Stick("qPlayLst.dat"), ""); }},
        {"a list cut inside a record",
         [](PreparedStick& s) {
             WriteAll(s.Stick("qPlayLst.dat"), ReadAll(s.Stick("qPlayLst.dat")).substr(0, 300));
         }},
        {"a list longer than 4000 records",
         [](PreparedStick& s) {
             WriteAll(s.Stick("qPlayLst.dat"),
                      ReadAll(s.Stick("qPlayLst.dat")) + SongBytes(1 << 20, 3));
         }},
        {"a full list of 4000 songs",
         [](PreparedStick& s) {
             // Each claims 10 MB, so that a run copies three of them and is soon over.
             const std::string song = Stored(s.box_.music() + "/song0.mp3");
             WriteAll(s.Stick("qPlayLst.dat"), WithRecords(std::vector<SongRecord>(
                                                   kSongListRecords, Record(song, 10 << 20))));
         }},
        {"nothing but random bytes",
         [](PreparedStick& s) { WriteAll(s.Stick("qPlayLst.dat"), SongBytes(kSongListBytes, 5)); }},
        {"a list that is a folder",
         [](PreparedStick& s) {
             fs::remove(s.Stick("qPlayLst.dat"));
             fs::create_directory(s.Stick("qPlayLst.dat"));
         }},
        {"a list that is a named pipe",
         [](PreparedStick& s) {
             fs::remove(s.Stick("qPlayLst.dat"));
             ASSERT_EQ(::mkfifo(s.Stick("qPlayLst.dat").c_str(), 0644), 0);
         }},
        {"a list that is a link to a device",
         [](PreparedStick& s) {
             fs::remove(s.Stick("qPlayLst.dat"));
             fs::create_symlink("/dev/zero", s.Stick("qPlayLst.dat"));
         }},
    });
}

// Song paths and extensions made to lead a copy out of qMp3, or to block it.
TEST(HostileSongList, SongPathsCannotLeadACopyOutOfQMp3OrBlockTheRun) {
    RunCases({
        {"an extension that climbs out of qMp3",
         [](PreparedStick& s) {
             // The last '.' lies in a folder name: the extension would be "b//..//..//x".
             s.box_.Write("music/a.b/x", "song");
             fs::create_directories(s.Stick("qMp3/0001.b"));
             const std::string climb = Stored(s.box_.music() + "/a.b/../../outside/x");
             s.box_.Write("outside/x", "song");
             WriteAll(
                 s.Stick("qPlayLst.dat"),
                 WithRecords({Record(Stored(s.box_.music() + "/a.b/x"), 4), Record(climb, 4)}));
         },
         {"0001.b"}},
        {"an extension with a line break and one too long for a name",
         [](PreparedStick& s) {
             s.box_.Write("music/s.m\np3", "song");
             const std::string longName = "s." + std::string(250, 'e');
             s.box_.Write("music/" + longName, "song");
             WriteAll(s.Stick("qPlayLst.dat"),
                      WithRecords({Record(Stored(s.box_.music() + "/s.m\np3"), 4),
                                   Record(Stored(s.box_.music() + "/" + longName), 4)}));
         }},
        {"sources that are no plain files",
         [](PreparedStick& s) {
             ASSERT_EQ(::mkfifo((s.box_.music() + "/pipe.mp3").c_str(), 0644), 0);
             WriteAll(s.Stick("qPlayLst.dat"),
                      WithRecords({Record(Stored(s.box_.music() + "/pipe.mp3"), 4),
                                   Record("/dev/zero", 4), Record(Stored(s.box_.music()), 4),
                                   Record("//dev//null.mp3", 4)}));
         }},
        {"a target name already taken by a link out of qMp3",
         [](PreparedStick& s) {
             fs::create_directory(s.Stick("qMp3"));
             fs::create_symlink("../../outside/sentinel.txt", s.Stick("qMp3/0001.mp3"));
             fs::create_symlink("../../outside", s.Stick("qMp3/0002.mp3"));
             fs::create_symlink("../../outside/new.mp3", s.Stick("qMp3/0003.mp3"));
         },
         {"0001.mp3", "0002.mp3", "0003.mp3"}},
    });
}

// Links on the stick that lead out of it: the song list, the settings file and qMp3 itself.
TEST(HostileLinks, WritesNeverFollowALinkOutOfTheStick) {
    RunCases({
        {"the song list is a link to a file outside",
         [](PreparedStick& s) {
             fs::rename(s.Stick("qPlayLst.dat"), s.box_.root() + "/outside/list.dat");
             fs::create_symlink("../outside/list.dat", s.Stick("qPlayLst.dat"));
         }},
        {"the settings file is a link to a file outside",
         [](PreparedStick& s) {
             s.box_.Write("outside/settings.ini", "[Section1]\nCOMBODEF=0\n");
             fs::remove(s.Stick("korvex.ini"));
             fs::create_symlink(s.box_.root() + "/outside/settings.ini", s.Stick("korvex.ini"));
         }},
        {"qMp3 is a link to a folder outside",
         [](PreparedStick& s) {
             fs::create_directory(s.box_.root() + "/outside/folder");
             fs::create_symlink("../outside/folder", s.Stick("qMp3"));
         }},
        {"qMp3 is a link to the working folder itself",
         [](PreparedStick& s) { fs::create_symlink(".", s.Stick("qMp3")); }},
    });
}

// A run clears what interrupted copies left in qMp3, but never behind a link out of the stick.
TEST(HostileLinks, LeftoverCleanupNeverFollowsALinkOutOfTheStick) {
    PreparedStick s;
    s.PlainStick();
    s.box_.Write("outside/folder/.tunvale-part-000000000000", "not ours");
    fs::create_symlink("../outside/folder", s.Stick("qMp3"));
    const auto outside = s.Outside();

    const CliRun run = RunCli(s.box_.stick(), {"fill", "--capacity", "30"});

    EXPECT_FALSE(run.hung);
    EXPECT_EQ(s.Outside(), outside);
}

// A stick holding, under the name of a cut-off settings save, a link to a file in the user's
// home: no start ever reads it, so it never becomes the stick's settings, whether they are
// missing or lack their final newline. The link itself is removed, what it leads to stays.
TEST(HostileLinks, ALeftoverSaveThatIsALinkIsNeverTaken) {
    const char* currents[] = {nullptr, "[Section1]\nCOMBODEF=2"};
    for (const char* current : currents) {
        SCOPED_TRACE(current == nullptr ? "no settings" : "settings without a final newline");
        PreparedStick s;
        s.PlainStick();
        const std::string secret = s.box_.Write("outside/home.ini", "[Section1]\nADIR=secret\n");
        const std::string list = s.box_.Write("outside/list.dat", ListBytes({}));
        fs::remove(s.Stick("korvex.ini"));
        if (current != nullptr) {
            WriteAll(s.Stick("korvex.ini"), current);
        }
        fs::remove(s.Stick("qPlayLst.dat"));
        fs::create_symlink(secret, s.Stick(".korvex.ini.tunvale-new-x1y2z3"));
        fs::create_symlink(list, s.Stick(".qPlayLst.dat.tunvale-new-x1y2z3"));
        const auto outside = s.Outside();

        const CliRun run = RunCli(s.box_.stick(), {"status"});

        EXPECT_FALSE(run.hung);
        EXPECT_EQ(s.Outside(), outside);
        EXPECT_EQ(ReadAll(s.Stick("korvex.ini")).find("secret"), std::string::npos);
        if (current != nullptr) {
            EXPECT_EQ(ReadAll(s.Stick("korvex.ini")), current);
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.Stick("qPlayLst.dat"))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.Stick(".korvex.ini.tunvale-new-x1y2z3"))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.Stick(".qPlayLst.dat.tunvale-new-x1y2z3"))));
    }
}

// A file of another file system mounted under the name of a cut-off save is no save of ours:
// it is neither read nor removed.
TEST(HostileLinks, ALeftoverSaveOnAnotherFileSystemIsNeverTaken) {
    PreparedStick s;
    s.PlainStick();
    fs::remove(s.Stick("korvex.ini"));
    fs::create_directory(s.box_.root() + "/other");
    TmpfsMount other(s.box_.root() + "/other", "1m");
    if (!other.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << other.error() << ")";
    }
    WriteAll(s.box_.root() + "/other/home.ini", "[Section1]\nADIR=secret\n");
    const std::string leftover = s.Stick(".korvex.ini.tunvale-new-b1n2d3");
    WriteAll(leftover, "");
    ASSERT_EQ(::mount((s.box_.root() + "/other/home.ini").c_str(), leftover.c_str(), nullptr,
                      MS_BIND, nullptr),
              0)
        << std::strerror(errno);

    const CliRun run = RunCli(s.box_.stick(), {"status"});

    EXPECT_FALSE(run.hung);
    EXPECT_EQ(ReadAll(s.Stick("korvex.ini")).find("secret"), std::string::npos);
    EXPECT_EQ(ReadAll(leftover), "[Section1]\nADIR=secret\n");
    ::umount2(leftover.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace tunvale::testing
