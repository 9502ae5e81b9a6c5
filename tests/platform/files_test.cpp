#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/held_folder.h"
#include "platform/random.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using tunvale::testing::WorkFolder;

// A path of exactly `bytes` bytes to a file inside a folder named by 200 letters.
std::string NameOfLength(std::size_t bytes) {
    return std::string(200, 'd') + "/" + std::string(bytes - 201, 'f');
}

TEST(WriteOpenTest, OnlyExistingWritableFilesWithShortNamesPass) {
    WorkFolder work;
    work.WriteFile("korvex.ini", "[Section1]\n");
    work.WriteFile("readonly.ini", "");
    ASSERT_EQ(::chmod("readonly.ini", 0444), 0);
    work.WriteFile("writeonly.ini", "");
    ASSERT_EQ(::chmod("writeonly.ini", 0200), 0);
    ASSERT_EQ(::mkdir("folder", 0777), 0);
    ASSERT_EQ(::mkfifo("fifo", 0666), 0);
    ASSERT_EQ(::symlink("korvex.ini", "link.ini"), 0);
    ASSERT_EQ(::symlink("gone.ini", "dangling.ini"), 0);
    work.WriteFile(NameOfLength(259), "x");
    work.WriteFile(NameOfLength(260), "x");

    const struct {
        std::string name;
        bool passes;
    } cases[] = {
        {"korvex.ini", true},       {"writeonly.ini", true},
        {"link.ini", true},         {NameOfLength(259), true},
        {NameOfLength(260), false}, {"missing.ini", false},
        {"readonly.ini", false},                      // also for root, who could open it
        {"folder", false},          {"fifo", false},  // no reader: must neither pass nor hang
        {"dangling.ini", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WriteOpenTest(AT_FDCWD, c.name.c_str()), c.passes)
            << c.name.size() << " " << c.name;
    }
    EXPECT_NE(::access("missing.ini", F_OK), 0) << "the test must never create the file";
}

TEST(Folders, EnterAndMake) {
    WorkFolder work;
    work.WriteFile("song.mp3", "x");
    ASSERT_EQ(::mkdir("qMp3", 0777), 0);
    ASSERT_EQ(::symlink("qMp3", "link"), 0);
    const struct {
        std::string name;
        bool enters;
    } enterCases[] = {
        {"qMp3", true}, {"link", true}, {"qMp3//", true}, {"song.mp3", false}, {"missing", false},
    };
    for (const auto& c : enterCases) {
        EXPECT_EQ(CanEnterFolder(AT_FDCWD, c.name.c_str()), c.enters) << c.name;
    }

    EXPECT_TRUE(MakeFolder(AT_FDCWD, "new"));
    EXPECT_TRUE(CanEnterFolder(AT_FDCWD, "new"));
    EXPECT_FALSE(MakeFolder(AT_FDCWD, "new"));
    EXPECT_FALSE(MakeFolder(AT_FDCWD, "song.mp3"));
    EXPECT_FALSE(MakeFolder(AT_FDCWD, "missing/new"));
    ASSERT_EQ(::mkdir(std::string(200, 'd').c_str(), 0777), 0);
    EXPECT_FALSE(MakeFolder(AT_FDCWD, NameOfLength(260).c_str()));
    EXPECT_TRUE(MakeFolder(AT_FDCWD, NameOfLength(259).c_str()));
}

// Every check takes a relative name from the folder it is given, not from the current folder.
TEST(Folders, ChecksTakeNamesFromTheirFolder) {
    WorkFolder work;
    work.WriteFile("stick/korvex.ini", "[Section1]\n");
    ASSERT_EQ(::mkdir("stick/qMp3", 0777), 0);
    const FolderHandle stick(OpenFolder("stick"));
    ASSERT_GE(stick.get(), 0);
    for (const int folder : {stick.get(), AT_FDCWD}) {
        const bool inStick = folder == stick.get();
        SCOPED_TRACE(inStick ? "stick" : "current folder");
        EXPECT_EQ(WriteOpenTest(folder, "korvex.ini"), inStick);
        EXPECT_EQ(CanEnterFolder(folder, "qMp3"), inStick);
        EXPECT_EQ(FreeBytes(folder, "qMp3").has_value(), inStick);
    }
    EXPECT_TRUE(MakeFolder(stick.get(), "new"));
    EXPECT_TRUE(std::filesystem::is_directory("stick/new"));
    EXPECT_FALSE(std::filesystem::exists("new"));
}

// The handle closes its folder once, whichever handle it was moved to last.
TEST(Folders, AHandleClosesItsFolderOnce) {
    WorkFolder work;
    work.WriteFile("song.mp3", "x");
    EXPECT_EQ(OpenFolder("song.mp3"), -1);
    EXPECT_EQ(OpenFolder("missing"), -1);
    FolderHandle first(OpenFolder("."));
    const int fd = first.get();
    ASSERT_GE(fd, 0);
    {
        FolderHandle second(std::move(first));
        EXPECT_EQ(first.get(), -1);
        FolderHandle third;
        third = std::move(second);
        EXPECT_EQ(third.get(), fd);
        EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "left open";
}

TEST(FreeBytes, AnsweredForAnExistingPathOnly) {
    WorkFolder work;
    const auto free = FreeBytes(AT_FDCWD, ".");
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(FreeBytes(AT_FDCWD, "missing/folder").has_value());
}

// The blocks kept for root are no room for a run: only the blocks available to the user count,
// in fragments of f_frsize (not f_bsize), and a file system past 4 GiB of them does not wrap.
TEST(FreeBytes, CountsOnlyTheBlocksTheUserMayWrite) {
    const struct {
        fsblkcnt_t bfree;
        fsblkcnt_t bavail;
        unsigned long bsize;
        unsigned long frsize;
        std::uint64_t bytes;
    } cases[] = {
        {1000, 950, 4096, 4096, 950u * 4096u},   // ext4 with its reserve
        {1000, 0, 4096, 4096, 0},                // only root's reserve is left
        {1000, 1000, 65536, 512, 1000u * 512u},  // exFAT-like: fragment size counts
        {fsblkcnt_t{1} << 33, fsblkcnt_t{1} << 32, 4096, 4096, std::uint64_t{1} << 44},
    };
    for (const auto& c : cases) {
        struct statvfs info {};
        info.f_bfree = c.bfree;
        info.f_bavail = c.bavail;
        info.f_bsize = c.bsize;
        info.f_frsize = c.frsize;
        EXPECT_EQ(UserFreeBytes(info), c.bytes) << c.bfree << " " << c.bavail;
    }

    // The real folder's answer is statvfs's f_bavail (on ext4 with its reserve far below
    // f_bfree), allowing for others writing meanwhile.
    WorkFolder work;
    struct statvfs info {};
    ASSERT_EQ(::statvfs(".", &info), 0);
    const auto free = FreeBytes(AT_FDCWD, ".");
    ASSERT_TRUE(free.has_value());
    const std::uint64_t available = std::uint64_t{info.f_bavail} * info.f_frsize;
    constexpr std::uint64_t kSlack = std::uint64_t{64} << 20;
    EXPECT_LE(*free, available + kSlack);
    EXPECT_GE(*free + kSlack, available);
}

// A session's seed is fixed when it is made (tests) or else the clock's, draw by draw.
TEST(DrawSeed, IsTheClockUnlessTheSessionFixesIt) {
    for (const std::uint32_t fixed : {12345u, 0u}) {
        const HeldFolder folder(FolderHandle(OpenFolder(".")), ".", nullptr, fixed);
        EXPECT_EQ(folder.DrawSeed(), fixed);
    }
    const HeldFolder folder(FolderHandle(OpenFolder(".")), ".", nullptr, std::nullopt);
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    const std::uint32_t seed = folder.DrawSeed();
    const std::uint32_t clock = ClockSeed();
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    EXPECT_GE(seed, before);
    EXPECT_LE(seed, after);
    EXPECT_GE(clock, before);
    EXPECT_LE(clock, after);
}

}  // namespace
}  // namespace tunvale
