// A music folder made to trip the scan: link loops, a folder nobody may read, names with line
// breaks, invalid UTF-8 and 255 bytes, a named pipe posing as a song. Every walk ends, every
// song is listed once, and the commands that scan, list and copy change nothing but the stick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "stick.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> OutsideOf(const Sandbox& box) {
    std::map<std::string, std::string> entries = Snapshot(box.root());
    std::erase_if(entries, [&](const auto& entry) {
        return entry.first == box.stick() || entry.first.starts_with(box.stick() + "/");
    });
    return entries;
}

// The records of the song list on the stick, as (state, path) sorted.
std::vector<std::pair<int, std::string>> ListedSongs(const std::string& stick) {
    const std::string bytes = ReadAll(stick + "/qPlayLst.dat");
    EXPECT_EQ(bytes.size(), kSongListBytes);
    std::vector<std::pair<int, std::string>> songs;
    for (const SongRecord& record : ImageOf(bytes)) {
        if (IsUsed(record)) {
            songs.emplace_back(static_cast<int>(record.state),
                               std::string(record.path, strnlen(record.path, kPathFieldBytes)));
        }
    }
    std::sort(songs.begin(), songs.end());
    return songs;
}

CliRun RunBounded(const Sandbox& box, const std::vector<std::string>& args) {
    CliRun run = RunCli(box.stick(), args, 20);
    EXPECT_FALSE(run.hung) << args[0] << " did not end";
    EXPECT_EQ(run.signal, 0) << args[0] << " was killed:\n" << run.err;
    return run;
}

TEST(HostileMusic, EveryWalkEndsAndListsEachSongOnce) {
    Sandbox box;
    const std::string music = box.music();
    std::vector<std::string> songs = {
        "album/a.mp3",
        "-rf.mp3",
        "back\\slash.mp3",
        "new\nline.mp3",
        "\xff\xfe not utf-8.mp3",
        std::string(251, 'n') + ".mp3",  // a 255-byte name
        std::string(255, 'f') + "/in a long folder.mp3",
        "locked/l.mp3",
        "outside link/o.mp3",
    };
    std::string deep;
    for (int i = 0; i < 40; ++i) {
        deep += "deep/";
    }
    songs.push_back(deep + "bottom.mp3");
    for (const std::string& song : songs) {
        if (song != "outside link/o.mp3") {
            box.Write("music/" + song, "song " + song);
        }
    }
    box.Write("outside/o.mp3", "a song beside the sentinel");
    fs::create_directory_symlink("..", music + "/album/up");
    fs::create_directory_symlink(".", music + "/self");
    fs::create_directory_symlink("../outside", music + "/outside link");
    fs::create_symlink("ring2", music + "/ring1");
    fs::create_symlink("ring1", music + "/ring2");
    box.Write("music/qMp3/skipped.mp3", "never listed");
    box.Write("music/QMP3/skipped too.mp3", "never listed");
    ASSERT_EQ(::mkfifo((music + "/pipe.mp3").c_str(), 0644), 0);
    songs.push_back("pipe.mp3");
    ASSERT_EQ(::chmod((music + "/locked").c_str(), 0), 0);
    // Root reads a folder of mode 000 all the same; anyone else finds nothing in it.
    if (::access((music + "/locked").c_str(), R_OK | X_OK) != 0) {
        songs.erase(std::find(songs.begin(), songs.end(), "locked/l.mp3"));
    }
    const auto outside = OutsideOf(box);

    CliRun run = RunBounded(box, {"create", music});
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::pair<int, std::string>> expected;
    for (const std::string& song : songs) {
        const std::string stored = Stored(music + "/" + song);
        if (stored.size() < kPathFieldBytes) {
            expected.emplace_back(static_cast<int>(SongState::Waiting), stored);
        } else {
            expected.emplace_back(static_cast<int>(SongState::PathTooLong),
                                  stored.substr(0, kPathFieldBytes - 1));
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListedSongs(box.stick()), expected);

    // Listing, copying, adding the folder again and rescanning it all end and keep away from
    // everything but the stick.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"},
                                               {"list", "--sorted"},
                                               {"status"},
                                               {"fill", "--capacity", "30"},
                                               {"fill", "--capacity", "30", "--album"},
                                               {"add", music},
                                               {"fill", "--capacity", "30"},
                                               {"maintain"},
                                               {"reset", "--all"},
                                               {"fill", "--capacity", "30"}}) {
        run = RunBounded(box, args);
        EXPECT_TRUE(run.status == 0 || run.status == 1) << args[0] << ": " << run.err;
    }
    EXPECT_EQ(OutsideOf(box), outside);
    for (const std::string& name : NamesIn(box.stick() + "/qMp3")) {
        EXPECT_TRUE(name.size() >= 5 && name[4] == '.' &&
                    fs::is_regular_file(fs::symlink_status(box.stick() + "/qMp3/" + name)))
            << name;
    }
    // The rescan kept one record per song.
    EXPECT_EQ(ListedSongs(box.stick()).size(), expected.size());
}

}  // namespace
}  // namespace tunvale::testing
