// The file services under the tricks a prepared stick can play: links that lead a write out of
// the folder holding them, and named pipes or devices where a file is expected.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "platform/file_system.h"
#include "stick.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

// Runs `call`, stopping the test program if it waits for more than ten seconds.
template <typename Call>
auto Bounded(Call call) {
    // The async policy forces a separate thread. A deferred call would make wait_for report
    // deferred at once, which is not ready, and so abort a healthy run.
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Aborting is the only way out here: the destructor of a future from std::async waits for
        // its thread, so returning or throwing would hang on the stuck call.
        std::fprintf(stderr, "a file service waited for ever\n");
        std::abort();
    }
    return result.get();
}

class LinksAndPipes : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        // Relative paths in the tests, and the "sub" made below, resolve from the stick's folder,
        // so "../outside" is one step out of it.
        fs::current_path(box_.stick());
        box_.Write("stick/song.mp3", "song");
        box_.Write("stick/lists/list.dat", "old list");
        box_.Write("outside/x.dat", "not the stick's");
        fs::create_directory("sub");
    }
    // The working directory belongs to the whole process, so it is put back for whatever test runs
    // next.
    void TearDown() override { fs::current_path(previous_); }

    Sandbox box_;
    fs::path previous_;
    FileSystem& files_ = RealFiles();
};

TEST_F(LinksAndPipes, ASaveFollowsALinkOnlyWithinItsFolder) {
    // Row order matters: links stay in place between rows, and chain.dat leads through the up.dat
    // made two rows earlier. The target of dangling.dat does not exist, so a save that followed it
    // would show up as a new file in the snapshot.
    const struct {
        const char* link;
        std::string to;
        bool saved;
    } cases[] = {
        {"inside.dat", "lists/list.dat", true},
        {"up.dat", "../outside/x.dat", false},
        {"absolute.dat", box_.root() + "/outside/x.dat", false},
        {"chain.dat", "up.dat", false},  // inside at first, then out
        {"dangling.dat", "../outside/new.dat", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.to, c.link);
        const auto outside = Snapshot(box_.root() + "/outside");

        EXPECT_EQ(files_.SaveWholeFile(c.link, "new list", 8), c.saved);

        EXPECT_EQ(Snapshot(box_.root() + "/outside"), outside);
        // Saved or refused, the link must survive; a save that swapped a plain file in for it
        // would fail here.
        EXPECT_TRUE(fs::is_symlink(c.link));
        if (c.saved) {
            EXPECT_EQ(ReadAll(c.link), "new list");
        }
    }
}

TEST_F(LinksAndPipes, ACopyGoesIntoALinkedFolderOnlyWithinTheWorkingFolder) {
    // "away again" needs the earlier "linked" row: linked leads to sub, the first ".." returns to
    // the stick and the second leaves it.
    const struct {
        const char* folder;
        const char* to;  // what the folder is a link to; nullptr for a real folder
        bool copied;
    } cases[] = {
        {"real", nullptr, true},
        {"linked", "sub", true},
        {"here", ".", true},
        {"away", "../outside", false},
        {"away again", "linked/../../outside", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        if (c.to == nullptr) {
            fs::create_directory(c.folder);
        } else {
            fs::create_directory_symlink(c.to, c.folder);
        }
        const std::string target = std::string(c.folder) + "/0001.mp3";
        const auto outside = Snapshot(box_.root() + "/outside");

        EXPECT_EQ(files_.CopyNoOverwrite("song.mp3", target.c_str()), c.copied);

        EXPECT_EQ(Snapshot(box_.root() + "/outside"), outside);
        // A refused copy must leave nothing to read under the target name, seen through the same
        // link.
        EXPECT_EQ(ReadAll(target), c.copied ? "song" : "");
        fs::remove(target);
    }
}

TEST_F(LinksAndPipes, PipesAndDevicesAreNeitherReadNorCopiedNorWaitedFor) {
    ASSERT_EQ(::mkfifo("pipe.dat", 0644), 0);
    fs::create_directory("qMp3");
    // Opening a pipe with no writer normally blocks, /dev/zero never ends, and /dev/null ends at
    // once like an empty file, so -1 must set it apart from a read of 0 bytes.
    for (const char* path : {"pipe.dat", "/dev/zero", "/dev/null", "sub"}) {
        SCOPED_TRACE(path);
        char buffer[16];
        EXPECT_EQ(Bounded([&] { return files_.ReadUpTo(path, buffer, sizeof buffer); }), -1);
        EXPECT_FALSE(Bounded([&] { return files_.CopyNoOverwrite(path, "qMp3/0001.mp3"); }));
        EXPECT_TRUE(NamesIn("qMp3").empty());
    }
}

}  // namespace
}  // namespace tunvale::testing
