// The real programs on the file systems of real sticks: tunvale-cli with its working folder on a
// FAT32 or exFAT image, the music on the ordinary file system as on a user's machine. Every
// result is read again after the stick was unmounted and mounted anew, so it comes from the
// image and not from a cache.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stick.h"
#include "stick_mount.h"
#include "store/song_list.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

class StickSuite : public ::testing::TestWithParam<StickKind> {
  protected:
    void SetUp() override {
        mount_ = std::make_unique<StickMount>(GetParam(), box_.root() + "/stick.img", box_.stick());
        if (!mount_->mounted()) {
            GTEST_SKIP() << "stick file system " << StickKindName(GetParam())
                         << " not tested: " << mount_->error();
        }
        // On a stick that takes them, the working folder has a Japanese name too.
        work_ = box_.stick() + (TakesJapaneseNames(GetParam()) ? "/音楽スティック" : "/PLAYER");
        ASSERT_TRUE(fs::create_directory(work_));
    }
    void TearDown() override { mount_.reset(); }

    // A song of the music folder: `bytes` bytes that no other song has.
    std::string AddSong(const std::string& relative, std::size_t bytes) {
        const std::string contents = SongBytes(bytes, ++seed_);
        const std::string path = box_.Write("music/" + relative, contents);
        songs_[Stored(path)] = contents;
        return path;
    }

    CliRun Cli(const std::vector<std::string>& args) {
        CliRun run = RunCli(work_, args, 120);
        EXPECT_FALSE(run.hung) << args.front() << " hung";
        return run;
    }
    std::string List() { return ReadAll(work_ + "/qPlayLst.dat"); }
    std::string Settings() { return ReadAll(work_ + "/korvex.ini"); }
    bool Remount() { return mount_->Remount(); }

    // Names in qMp3, which must be exactly 0001 ... count, each with its song's extension.
    void ExpectNumbered(int count) {
        const std::vector<std::string> names = NamesIn(work_ + "/qMp3");
        ASSERT_EQ(static_cast<int>(names.size()), count);
        for (int i = 0; i < count; ++i) {
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "%04d.", i + 1);
            EXPECT_EQ(names[static_cast<std::size_t>(i)].compare(0, 5, prefix), 0)
                << names[static_cast<std::size_t>(i)];
        }
    }

    Sandbox box_;
    std::unique_ptr<StickMount> mount_;
    std::string work_;
    std::map<std::string, std::string> songs_;
    unsigned seed_ = 0;
};

// Create, fill, fill again after a reset, list edits, add and maintain, with the user's other
// settings lines kept through every save.
TEST_P(StickSuite, SongModeAndListEditsKeepEverythingWhole) {
    AddSong("ロック/一曲目.mp3", 300'000);
    AddSong("ロック/二曲目.MP3", 250'000);
    AddSong("jazz/take five.mp3", 420'000);
    AddSong("歌謡曲/夜明け.mp3", 180'000);
    AddSong("single.mp3", 90'000);
    const std::string userLines = "; mine\n[Other]\nkeep=これは残る\n";
    WriteAll(work_ + "/korvex.ini", userLines);

    CliRun run = Cli({"create", box_.music()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string created = List();
    ASSERT_EQ(created.size(), kSongListBytes);
    EXPECT_EQ(LeadingCount(ImageOf(created)), 5u);

    run = Cli({"fill", "--songs"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("5 曲伝送しました。"), std::string::npos) << run.out << run.err;
    ASSERT_TRUE(Remount());
    EXPECT_EQ(ExpectStickWhole(work_, created, songs_), 5);
    ExpectNumbered(5);

    // Two songs back to waiting: the second fill copies them again under numbers not taken.
    const std::vector<std::string> firstCopies = NamesIn(work_ + "/qMp3");
    ASSERT_EQ(Cli({"reset", "1", "3"}).status, 0);
    const std::string reset = List();
    run = Cli({"fill"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(Remount());
    EXPECT_EQ(ExpectStickWhole(work_, reset, songs_, firstCopies), 2);
    ExpectNumbered(7);
    for (const std::string& name : firstCopies) {  // the first copies are left as they were
        const std::string bytes = ReadAll(work_ + "/qMp3/" + name);
        EXPECT_TRUE(std::any_of(songs_.begin(), songs_.end(), [&](const auto& song) {
            return song.second == bytes;
        })) << name;
    }

    SongImage list = ImageOf(List());
    std::uint32_t second = 0;  // the entry of 二曲目, to be excluded
    while (second < LeadingCount(list) &&
           std::string(list[second].path).find("二曲目") == std::string::npos) {
        ++second;
    }
    ASSERT_LT(second, LeadingCount(list));
    const std::uint32_t other = second == 0 ? 1 : 0;
    ASSERT_EQ(Cli({"exclude", std::to_string(second + 1)}).status, 0);
    ASSERT_EQ(Cli({"reset", std::to_string(other + 1)}).status, 0);
    ASSERT_TRUE(Remount());
    list = ImageOf(List());
    EXPECT_EQ(list[second].state, SongState::Excluded);
    EXPECT_EQ(list[other].state, SongState::Waiting);
    EXPECT_EQ(list[other].number, 0);

    // More songs from a second folder; then a song deleted and one added in the music folder.
    const std::string more = box_.root() + "/追加の曲";
    box_.Write("追加の曲/新しい歌.mp3", SongBytes(1000, 99));
    run = Cli({"add", more});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LeadingCount(ImageOf(List())), 6u);
    fs::remove(box_.music() + "/single.mp3");
    AddSong("jazz/新譜.mp3", 5000);
    run = Cli({"maintain"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(Remount());
    list = ImageOf(List());
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < LeadingCount(list); ++i) {
        paths.emplace_back(list[i].path);
        if (paths.back().find("single.mp3") != std::string::npos) {
            ADD_FAILURE() << "the deleted song is still listed";
        }
    }
    EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](const std::string& p) {
        return p.find("新譜.mp3") != std::string::npos;
    }));
    // The excluded song keeps its state through the rescan.
    for (std::uint32_t i = 0; i < LeadingCount(list); ++i) {
        if (std::string(list[i].path).find("二曲目") != std::string::npos) {
            EXPECT_EQ(list[i].state, SongState::Excluded);
        }
    }

    const std::string settings = Settings();
    EXPECT_EQ(settings.compare(0, userLines.size(), userLines), 0) << settings;
    EXPECT_NE(settings.find("PLAY=qPlayLst.dat"), std::string::npos) << settings;
    for (const std::string& name : NamesIn(work_)) {
        EXPECT_EQ(name.find(".tunvale-"), std::string::npos) << name;
    }
}

// Album mode: every album is copied whole, its songs under consecutive numbers in folder order.
TEST_P(StickSuite, AlbumModeCopiesWholeAlbumsInOrder) {
    std::map<std::string, std::vector<std::string>> albums;
    for (const std::string album : {"アルバムA", "album b", "第三集"}) {
        for (int track = 1; track <= 3; ++track) {
            const std::string name = album + "/" + std::to_string(track) + " 曲.mp3";
            AddSong(name, 60'000 + static_cast<std::size_t>(track) * 1000);
            albums[album].push_back(Stored(box_.music() + "/" + name));
        }
    }
    CliRun run = Cli({"create", box_.music()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string created = List();

    run = Cli({"fill", "--album"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(Remount());
    EXPECT_EQ(ExpectStickWhole(work_, created, songs_), 9);
    ExpectNumbered(9);
    const SongImage list = ImageOf(List());
    for (const auto& [album, tracks] : albums) {
        std::vector<int> numbers;
        for (const std::string& track : tracks) {
            for (std::uint32_t i = 0; i < LeadingCount(list); ++i) {
                if (track == list[i].path) {
                    numbers.push_back(list[i].number);
                }
            }
        }
        ASSERT_EQ(numbers.size(), 3u) << album;
        EXPECT_EQ(numbers[1], numbers[0] + 1) << album;
        EXPECT_EQ(numbers[2], numbers[1] + 1) << album;
    }
}

// Names of one folder in the order the file system lists them: on FAT and exFAT the order of
// the entries on the disk, which a simple player plays.
std::vector<std::string> NamesInDiskOrder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// A player plays a folder in the order of its entries on the disk: the copies of a run must
// lie there in the order they were written, whatever slots the stick's earlier songs left free.
// Each case is a working folder of its own on one stick, read after a fresh mount.
TEST_P(StickSuite, NewCopiesLieOnTheDiskInTheOrderWritten) {
    constexpr int kSongs = 40;
    for (int i = 0; i < kSongs; ++i) {
        AddSong("order/" + std::to_string(i) + ".mp3", 1000 + static_cast<std::size_t>(i) * 37);
    }
    const std::string stick = work_;
    struct Case {
        const char* name;
        // What the user did after a first fill of every song, before the second fill.
        std::function<void()> between;
        int wrapsAfter;    // the second fill's first number; it goes on at 0001 past 9999
        bool wholeFolder;  // every name of qMp3, the earlier copies too, in number order
    };
    const auto emptyQMp3 = [this] {
        for (const std::string& name : NamesIn(work_ + "/qMp3")) {
            fs::remove(work_ + "/qMp3/" + name);
        }
    };
    const std::vector<Case> cases = {
        {"every song again", [] {}, 0, true},
        {"qMp3 emptied", emptyQMp3, 0, true},
        {"every second copy deleted",
         [this] {
             for (int n = 2; n <= kSongs; n += 2) {
                 char name[16];
                 std::snprintf(name, sizeof name, "/%04d.mp3", n);
                 fs::remove(work_ + "/qMp3" + name);
             }
         },
         0, true},
        {"qMp3 emptied, numbers past 9999",
         [&] {
             emptyQMp3();
             // The list's highest number is 9997: the fill goes on 9998, 9999, 0001, 0002 ...
             const SongImage image = ImageOf(List());
             std::vector<SongRecord> records(&image[0], &image[0] + LeadingCount(image));
             records[0].state = SongState::Transferred;
             records[0].number = 9997;
             // Written anew: fusefat cannot cut a file short.
             fs::remove(work_ + "/qPlayLst.dat");
             WriteAll(work_ + "/qPlayLst.dat", ListBytes(records));
         },
         9998, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        work_ = stick + "/" + std::to_string(&c - cases.data());
        ASSERT_TRUE(fs::create_directory(work_));
        CliRun run = Cli({"create", box_.music() + "/order"});
        ASSERT_EQ(run.status, 0) << run.err;
        run = Cli({"fill", "--capacity", "4096"});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(Cli({"reset", "--all"}).status, 0);
        c.between();
        const std::vector<std::string> before = NamesIn(work_ + "/qMp3");
        run = Cli({"fill", "--capacity", "30"});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(Remount());

        const std::vector<std::string> onDisk = NamesInDiskOrder(work_ + "/qMp3");
        std::vector<std::string> added;
        for (const std::string& name : onDisk) {
            if (std::find(before.begin(), before.end(), name) == before.end()) {
                added.push_back(name);
            }
        }
        EXPECT_EQ(static_cast<int>(added.size()), c.wrapsAfter > 0 ? kSongs - 1 : kSongs);
        // The order written: by number, the numbers from wrapsAfter up first.
        const auto written = [&](const std::string& a, const std::string& b) {
            const auto key = [&](const std::string& name) {
                const int n = std::atoi(name.c_str());
                return c.wrapsAfter > 0 && n >= c.wrapsAfter ? n - 10000 : n;
            };
            return key(a) < key(b);
        };
        std::vector<std::string> expected = added;
        std::sort(expected.begin(), expected.end(), written);
        EXPECT_EQ(added, expected);
        if (c.wholeFolder) {
            std::vector<std::string> sorted = onDisk;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(onDisk, sorted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sticks, StickSuite,
                         ::testing::Values(StickKind::FatFuse, StickKind::ExfatFuse,
                                           StickKind::VfatKernel, StickKind::ExfatKernel),
                         [](const ::testing::TestParamInfo<StickKind>& info) {
                             std::string name = StickKindName(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace tunvale::testing
