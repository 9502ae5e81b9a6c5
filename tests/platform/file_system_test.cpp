/*
 * Exercises the file operations on real files in a fresh work folder: copying, reading, saving,
 * staged batches, listing and settling of cut-off saves. Most tests go through RealFiles with
 * paths relative to that folder; others build a file system on an open folder descriptor with
 * MakeFolderFiles, which also accepts a sync function, so a disk error can be made to strike at a
 * chosen step. Besides the result of a call, the tests compare the full set of names in the
 * folder, because a temporary file left behind is a failure even when the contents are right.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

namespace fs = std::filesystem;
using tunvale::testing::WorkFolder;

// Every name in a folder, hidden ones included.
std::set<std::string> NamesIn(const std::string& folder) {
    // A set, so the order in which the file system hands out names does not matter. "." and ".."
    // are not among them, and a folder that does not exist throws.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

mode_t CurrentUmask() {
    // The mask can only be read by setting another, so it is zero for a moment and then put back.
    // It belongs to the whole process: a file made by another thread in between would get too wide
    // a mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

mode_t ModeOf(const std::string& path) {
    // Zeroed first, so after a failed stat the mode comes back as 0 and not as stack contents. The
    // mask 07777 keeps the permission bits and drops the file type.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // i * 131 alone repeats every 256 bytes, which would hide blocks that were swapped or
        // written twice. The slow second term shifts the pattern: byte 0 is 0, but byte 4096 is 0
        // + 4096 / 4093 = 1.
        bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    }
    return bytes;
}

// Each test gets its own work folder, and the relative paths below are taken from it.
class FileSystemTest : public ::testing::Test {
  protected:
    WorkFolder work_;
    FileSystem& files_ = RealFiles();
};

TEST_F(FileSystemTest, ExistsFollowsStat) {
    work_.WriteFile("dir/song.mp3", "x");
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
    EXPECT_TRUE(files_.Exists("dir/song.mp3"));
    EXPECT_TRUE(files_.Exists("dir"));
    EXPECT_TRUE(files_.Exists("dir//song.mp3"));
    EXPECT_FALSE(files_.Exists("dir/other.mp3"));
    // The link itself is there, but what counts is whether it leads to something.
    EXPECT_FALSE(files_.Exists("dangling"));
}

TEST_F(FileSystemTest, CopyIsByteIdenticalAndLeavesOnlyTheTarget) {
    // Nothing at all, a few bytes, and 3145745 bytes, a size that is no multiple of a block, so
    // the last piece of the copy is a short one.
    const std::string contents[] = {"", "hello", PatternBytes(3 * 1024 * 1024 + 17)};
    ASSERT_EQ(::mkdir("qMp3", 0777), 0);
    int number = 0;
    for (const auto& content : contents) {
        const std::string source = work_.WriteFile("music/song.mp3", content);
        const std::string target = "qMp3/000" + std::to_string(++number) + ".mp3";
        ASSERT_TRUE(files_.CopyNoOverwrite(source.c_str(), target.c_str())) << content.size();
        EXPECT_EQ(WorkFolder::ReadFile(target), content);
        // The mode comes from the umask and not from the source: with 022 it is 0644. A temporary
        // file made with a private mode would show here if that mode were kept.
        EXPECT_EQ(ModeOf(target), 0666 & ~CurrentUmask());
    }
    EXPECT_EQ(NamesIn("qMp3"), (std::set<std::string>{"0001.mp3", "0002.mp3", "0003.mp3"}));
}

TEST_F(FileSystemTest, CopyNeverOverwritesAnExistingTarget) {
    work_.WriteFile("song.mp3", "new song");
    work_.WriteFile("qMp3/0001.mp3", "old song");
    // A folder holding the name counts as taken, just as a file does.
    ASSERT_EQ(::mkdir("qMp3/0002.mp3", 0777), 0);
    EXPECT_FALSE(files_.CopyNoOverwrite("song.mp3", "qMp3/0001.mp3"));
    EXPECT_FALSE(files_.CopyNoOverwrite("song.mp3", "qMp3/0002.mp3"));
    EXPECT_EQ(WorkFolder::ReadFile("qMp3/0001.mp3"), "old song");
    EXPECT_EQ(NamesIn("qMp3"), (std::set<std::string>{"0001.mp3", "0002.mp3"}));
}

TEST_F(FileSystemTest, FailedCopyLeavesNothingBehind) {
    work_.WriteFile("song.mp3", "song");
    ASSERT_EQ(::mkdir("qMp3", 0777), 0);
    ASSERT_EQ(::mkdir("album", 0777), 0);
    ASSERT_EQ(::symlink("gone.mp3", "dangling.mp3"), 0);
    const struct {
        const char* from;
        const char* to;
    } cases[] = {
        {"missing.mp3", "qMp3/0001.mp3"},  {"dangling.mp3", "qMp3/0001.mp3"},
        {"album", "qMp3/0001.mp3"},  // a folder is not copied
        {"song.mp3", "qMp3/sub/0001.mp3"}, {"song.mp3", "nowhere/0001.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(files_.CopyNoOverwrite(c.from, c.to)) << c.from << " -> " << c.to;
    }
    EXPECT_TRUE(NamesIn("qMp3").empty());
    // The folder "nowhere" must not have been created for the sake of the copy.
    EXPECT_EQ(NamesIn("."), (std::set<std::string>{"song.mp3", "qMp3", "album", "dangling.mp3"}));
}

// A kernel attribute file claims a whole page but yields a few bytes, like a song that
// shrinks while it is copied: that is a failed copy, not a shorter one.
TEST_F(FileSystemTest, SourceYieldingFewerBytesThanItsSizeIsAFailedCopy) {
    const char* source = "/sys/devices/system/cpu/online";
    struct stat st {};
    ASSERT_EQ(::stat(source, &st), 0);
    // Makes sure the file really claims more than it yields, since otherwise the refusal below
    // would prove nothing.
    ASSERT_GT(static_cast<std::size_t>(st.st_size), WorkFolder::ReadFile(source).size());
    EXPECT_FALSE(files_.CopyNoOverwrite(source, "0001.mp3"));
    EXPECT_TRUE(NamesIn(".").empty());
}

TEST_F(FileSystemTest, CopyOfALinkCopiesTheFileItLeadsTo) {
    work_.WriteFile("music/song.mp3", "song");
    ASSERT_EQ(::symlink("music/song.mp3", "link.mp3"), 0);
    ASSERT_TRUE(files_.CopyNoOverwrite("link.mp3", "copy.mp3"));
    struct stat st {};
    // lstat looks at the copy itself; stat would call a copied link a regular file too.
    ASSERT_EQ(::lstat("copy.mp3", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(WorkFolder::ReadFile("copy.mp3"), "song");
}

TEST_F(FileSystemTest, ReadUpToReadsAtMostTheCapacity) {
    work_.WriteFile("five", "hello");
    work_.WriteFile("empty", "");
    ASSERT_EQ(::mkdir("folder", 0777), 0);
    const struct {
        const char* path;
        std::size_t capacity;
        long expected;
        std::string bytes;
    } cases[] = {
        {"five", 3, 3, "hel"}, {"five", 10, 5, "hello"}, {"five", 0, 0, ""},
        {"empty", 10, 0, ""},  {"missing", 10, -1, ""},  {"folder", 10, -1, ""},
    };
    for (const auto& c : cases) {
        // Four marker bytes follow the capacity, and a read that goes too far overwrites them.
        // This also covers a capacity of 0, which is a successful read of nothing and not an
        // error.
        std::string buffer(c.capacity + 4, '#');
        EXPECT_EQ(files_.ReadUpTo(c.path, buffer.data(), c.capacity), c.expected) << c.path;
        // After a failure, -1 is no length to cut the buffer by, and what the buffer holds is left
        // open.
        if (c.expected >= 0) {
            EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(c.expected)), c.bytes);
        }
        EXPECT_EQ(buffer.substr(c.capacity), "####") << "read past the capacity";
    }
}

// A signal that cuts a waiting read short, and bytes that come in pieces: all of them are read.
TEST(ReadFullyTest, GoesOnAfterASignalAndShortReads) {
    struct sigaction wake {};
    wake.sa_handler = [](int) {};  // no SA_RESTART: the waiting read ends with EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &wake, &old), 0);
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    // Taken before the writer starts, so the signal goes to the thread that waits in the read.
    // Sent to the process as a whole, it could land on the writer instead.
    const pthread_t reader = ::pthread_self();
    std::thread writer([&] {
        // Gives the reader time to block in its read; a signal that came earlier would interrupt
        // nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(::write(ends[1], "hel", 3), 3);
        // Keeps the two writes apart, so the reader gets "hel" first and has to ask again for the
        // rest.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(::write(ends[1], "lo", 2), 2);
        ::close(ends[1]);
    });
    char buffer[8] = {};
    // Asks for 8 bytes where 5 will come: 3, then 2, then the end of the pipe once the writer
    // closes it. Without that close this call would wait forever.
    const long got = ReadFully(ends[0], buffer, sizeof buffer);
    // Comes before the old handler is restored, because a SIGUSR1 arriving after that would meet
    // the default action and end the process.
    writer.join();
    ::close(ends[0]);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
}

// A read at an offset stops at the end of the file and leaves the descriptor's own offset.
TEST_F(FileSystemTest, ReadFullyAtLeavesTheOffset) {
    work_.WriteFile("words", "hello world");
    const int fd = ::open("words", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[16] = {};
    // "hello world" has 11 bytes, so 5 are left from offset 6, although 16 are asked for.
    EXPECT_EQ(ReadFullyAt(fd, 6, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);
}

TEST_F(FileSystemTest, SaveReplacesTheWholeFileAndKeepsItsMode) {
    const std::string big = PatternBytes(1072000);
    work_.WriteFile("list.dat", "old contents that are longer");
    // A mode that a new file would hardly get from the umask, so finding it again shows it was
    // carried over from the old file.
    ASSERT_EQ(::chmod("list.dat", 0640), 0);
    ASSERT_TRUE(files_.SaveWholeFile("list.dat", big.data(), big.size()));
    EXPECT_EQ(WorkFolder::ReadFile("list.dat"), big);
    EXPECT_EQ(ModeOf("list.dat"), 0640u);

    ASSERT_TRUE(files_.SaveWholeFile("fresh.ini", "a=1\n", 4));
    EXPECT_EQ(WorkFolder::ReadFile("fresh.ini"), "a=1\n");
    EXPECT_EQ(ModeOf("fresh.ini"), 0666 & ~CurrentUmask());
    // Saving no bytes leaves an empty file in place; it neither fails nor removes the name.
    ASSERT_TRUE(files_.SaveWholeFile("fresh.ini", "", 0));
    EXPECT_EQ(WorkFolder::ReadFile("fresh.ini"), "");
    EXPECT_EQ(NamesIn("."), (std::set<std::string>{"list.dat", "fresh.ini"}));
}

TEST_F(FileSystemTest, SaveThroughALinkReplacesTheFileItLeadsTo) {
    work_.WriteFile("lists/list.dat", "old");
    ASSERT_EQ(::symlink("lists/list.dat", "link.dat"), 0);
    ASSERT_TRUE(files_.SaveWholeFile("link.dat", "new", 3));
    struct stat st {};
    ASSERT_EQ(::lstat("link.dat", &st), 0);
    // A rename straight onto "link.dat" would have replaced the link by a plain file and left the
    // real list old.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(WorkFolder::ReadFile("lists/list.dat"), "new");
    EXPECT_EQ(NamesIn("lists"), (std::set<std::string>{"list.dat"}));
}

TEST_F(FileSystemTest, RefusedSaveLeavesTheOldFileWhole) {
    work_.WriteFile("readonly.dat", "old");
    // A rename needs write permission on the folder only, so it could replace a read-only file
    // without complaint. The save has to respect the file's own mode and refuse.
    ASSERT_EQ(::chmod("readonly.dat", 0444), 0);
    ASSERT_EQ(::mkdir("folder.dat", 0777), 0);
    const char* cases[] = {"readonly.dat", "folder.dat", "missing/list.dat"};
    for (const char* path : cases) {
        EXPECT_FALSE(files_.SaveWholeFile(path, "new", 3)) << path;
    }
    EXPECT_EQ(WorkFolder::ReadFile("readonly.dat"), "old");
    EXPECT_EQ(ModeOf("readonly.dat"), 0444u);
    EXPECT_EQ(NamesIn("."), (std::set<std::string>{"readonly.dat", "folder.dat"}));
    // Moving a temporary file onto a folder's path must not end with the file inside that folder.
    EXPECT_TRUE(NamesIn("folder.dat").empty());
}

TEST_F(FileSystemTest, SaveInAFolderThatIsNotWritableFails) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write into any folder, so a read-only folder cannot refuse";
    }
    work_.WriteFile("locked/list.dat", "old");
    // The list itself stays writable, but no new name can be made beside it. The save must fail
    // then and not fall back to writing over the old file in place.
    ASSERT_EQ(::chmod("locked", 0555), 0);
    EXPECT_FALSE(files_.SaveWholeFile("locked/list.dat", "new", 3));
    EXPECT_EQ(WorkFolder::ReadFile("locked/list.dat"), "old");
    EXPECT_EQ(NamesIn("locked"), (std::set<std::string>{"list.dat"}));
}

// Syncs counted, and failing from a chosen one on as a disk answering EIO would.
std::atomic<int> g_syncs{0};
// Counted from 1, and every later sync fails as well. At its initial 0 every sync would fail, so
// each test sets it before use; 1000 is more than these tests ever reach.
std::atomic<int> g_firstFailingSync{0};

// Has the shape of fsync so that it can be handed to MakeFolderFiles in its place. With a first
// failing sync of 2, call 1 really syncs, while call 2 and those after it set EIO and return -1.
int CountedSync(int fd) {
    if (++g_syncs >= g_firstFailingSync.load()) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

// The save's first sync is its temporary file's, before the rename; every later one (the file
// again on FAT, the folder) comes after it. Once the rename is done the new file is what every
// reader gets, so the save is reported done; before it, the old file stays.
TEST_F(FileSystemTest, ASaveIsDoneOnceItsRenameIsDone) {
    // The syncs, in order: the new file, the folder once the old file is aside, the folder
    // once the new one is in.
    const struct {
        const char* name;
        int firstFailingSync;
        bool saved;
        std::set<std::string> names;
    } cases[] = {
        {"no sync fails", 1000, true, {"list.dat"}},
        {"the temporary file's sync fails", 1, false, {"list.dat"}},
        {"the old file cannot be put aside durably: it goes back", 2, false, {"list.dat"}},
        // The old file stays aside until the new name is known to be on the disk; the next
        // start removes it.
        {"a sync after the rename fails", 3, true, {"list.dat", ".list.dat.tunvale-old-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may leave its put-aside file here, which would spoil the names compared
        // below. NamesIn returns a finished set, so removing files during the loop is harmless.
        for (const std::string& name : NamesIn(".")) {
            std::filesystem::remove(name);
        }
        work_.WriteFile("list.dat", "old");
        g_syncs = 0;
        g_firstFailingSync = c.firstFailingSync;
        const bool saved =
            MakeFolderFiles(AT_FDCWD, CountedSync)->SaveWholeFile("list.dat", "new", 3);
        EXPECT_EQ(saved, c.saved);
        // Without this, a save that made fewer syncs than expected would never meet its failure
        // and could pass for the wrong reason. A save with no failure makes at least three.
        EXPECT_GE(g_syncs.load(), std::min(c.firstFailingSync, 3)) << "the failing sync was made";
        EXPECT_EQ(WorkFolder::ReadFile("list.dat"), c.saved ? "new" : "old");
        // The old file put aside carries the save's random letters.
        std::set<std::string> names;
        for (const std::string& name : NamesIn(".")) {
            // The fixed part, ".list.dat.tunvale-old-", is 22 characters long; cutting there drops
            // the random letters, so the name can be compared.
            names.insert(name.rfind(".list.dat.tunvale-old-", 0) == 0 ? name.substr(0, 22) : name);
        }
        EXPECT_EQ(names, c.names);
    }
    // Bytes that would not change are not written: no sync, no temporary file.
    g_syncs = 0;
    g_firstFailingSync = 1000;
    work_.WriteFile("list.dat", "same");
    // Together with the sync count this shows that the file was left alone: one rewritten with
    // equal bytes would have the same contents but a newer time.
    const auto written = std::filesystem::last_write_time("list.dat");
    EXPECT_TRUE(MakeFolderFiles(AT_FDCWD, CountedSync)->SaveWholeFile("list.dat", "same", 4));
    EXPECT_EQ(g_syncs.load(), 0);
    EXPECT_EQ(std::filesystem::last_write_time("list.dat"), written);
}

// A batch of three staged copies: each file's sync, then the renames in order, then the
// folder's sync. A final name holds a whole copy or is not there; a copy that cannot be placed
// leaves nothing, and the number placed counts from the first.
TEST_F(FileSystemTest, StagedCopiesArePlacedInOrderOrNotAtAll) {
    const struct {
        const char* name;
        // Three files and one folder make four syncs. Number 2 strikes before any file has its
        // final name; number 4 strikes after the renames, so names already given have to be taken
        // away again.
        int firstFailingSync;
        bool secondTargetTaken;
        std::size_t placed;
    } cases[] = {
        {"every sync succeeds", 1000, false, 3},
        {"the second file's sync fails", 2, false, 0},  // the folder's sync fails too
        {"the folder's sync fails", 4, false, 0},
        {"the second name is taken meanwhile", 1000, true, 1},
    };
    const std::string bytes = PatternBytes(300000);
    work_.WriteFile("song", bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that the names found at the end come from this batch
        // alone.
        fs::remove_all("out");
        fs::create_directory("out");
        g_syncs = 0;
        g_firstFailingSync = c.firstFailingSync;
        auto files = MakeFolderFiles(AT_FDCWD, CountedSync);
        std::vector<StagedCopy> copies(3);
        for (int i = 0; i < 3; ++i) {
            const std::string target = "out/000" + std::to_string(i + 1) + ".mp3";
            // Must succeed even where a file's sync is set to fail: such a failure is reported by
            // PlaceCopies, not here.
            ASSERT_TRUE(
                files->StageCopy("song", target.c_str(), copies[static_cast<std::size_t>(i)]));
        }
        // The three names are temporary ones, already in the target folder, so that placing a copy
        // takes only a rename and moves no data.
        EXPECT_EQ(NamesIn("out").size(), 3u) << "nothing is placed while staged";
        EXPECT_FALSE(fs::exists("out/0001.mp3"));
        if (c.secondTargetTaken) {
            // Made only after staging, so the clash can be noticed no earlier than at the rename.
            work_.WriteFile("out/0002.mp3", "mine");
        }

        // With the second name taken the result is 1: the third copy is not placed either,
        // although its name is free. That keeps the number a count from the first.
        EXPECT_EQ(files->PlaceCopies(copies), c.placed);

        std::set<std::string> expected;
        for (std::size_t i = 0; i < c.placed; ++i) {
            const std::string name = "000" + std::to_string(i + 1) + ".mp3";
            expected.insert(name);
            EXPECT_EQ(WorkFolder::ReadFile("out/" + name), bytes);
        }
        if (c.secondTargetTaken) {
            expected.insert("0002.mp3");
            EXPECT_EQ(WorkFolder::ReadFile("out/0002.mp3"), "mine");
        }
        // Also proves that the temporary files of the copies that were not placed are gone.
        EXPECT_EQ(NamesIn("out"), expected);
    }
}

// Letters fold to lower case, which shows at "_" and "[": both lie between "Z" and "a" in ASCII,
// so folding to upper case would put them after the letters. Names equal after folding fall back
// to their raw bytes, which sets "B.mp3" before "b.mp3" and gives two different names a fixed
// order. High bytes have to compare as unsigned, since 0x83 as a signed char is negative and would
// come before "Z".
TEST(FolderNameLess, FoldsAsciiLettersThenComparesBytes) {
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"a", "B", true},          {"B", "a", false}, {"B.mp3", "b.mp3", true},
        {"b.mp3", "B.mp3", false}, {"a", "a", false}, {"a", "ab", true},
        {"AB", "a", false},        {"_x", "a", true}, {"[", "A", true},
        {"Z", "\x83\x41", true},  // high bytes after ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST_F(FileSystemTest, ListFolderSortsAndFollowsLinks) {
    work_.WriteFile("music/B.mp3", "bb");
    work_.WriteFile("music/a.mp3", "a");
    work_.WriteFile("music/b.mp3", "");
    work_.WriteFile("music/_x", "xxx");
    work_.WriteFile("music/\xE9\x9F\xB3.mp3", "1234");
    work_.WriteFile("music/C/inside.mp3", "c");
    work_.WriteFile("music/.hidden", "h");
    ASSERT_EQ(::symlink("C", "music/link"), 0);
    // Leads nowhere, and is missing from the names expected below: an entry that cannot be
    // followed is left out without failing the listing.
    ASSERT_EQ(::symlink("gone", "music/dangling"), 0);

    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The identity that both "C" and the link to it must show, since an entry describes what a
    // link leads to.
    ASSERT_TRUE(files_.FolderIdentity("music/C", device, inode));

    for (const char* path : {"music", "music/", "music//", "./music"}) {
        // Filled beforehand, to show that a listing replaces what the vector held and does not add
        // to it.
        std::vector<FolderEntry> entries{{"stale", false, 1, 1, 1}};
        ASSERT_TRUE(files_.ListFolder(path, entries)) << path;
        std::vector<std::string> names;
        for (const auto& entry : entries) {
            names.push_back(entry.name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{".hidden", "_x", "a.mp3", "B.mp3", "b.mp3", "C",
                                                   "link", "\xE9\x9F\xB3.mp3"}))
            << path;
        // Stops the test before the fixed positions below are used on a shorter list.
        ASSERT_EQ(entries.size(), 8u);
        EXPECT_FALSE(entries[3].isFolder);
        EXPECT_EQ(entries[3].size, 2u);
        EXPECT_EQ(entries[7].size, 4u);
        // Positions 5 and 6 are "C" and "link". Same device and inode means the same folder, which
        // is how a caller can notice that two paths lead to one place. Folders report size 0.
        for (int folder : {5, 6}) {
            EXPECT_TRUE(entries[folder].isFolder) << entries[folder].name;
            EXPECT_EQ(entries[folder].size, 0u);
            EXPECT_EQ(entries[folder].device, device);
            EXPECT_EQ(entries[folder].inode, inode);
        }
    }
}

TEST_F(FileSystemTest, ListingOrIdentityOfWhatIsNoFolderFails) {
    work_.WriteFile("song.mp3", "x");
    // One path has nothing behind it and the other a regular file; both must fail and leave the
    // list empty.
    for (const char* path : {"missing", "song.mp3"}) {
        std::vector<FolderEntry> entries;
        EXPECT_FALSE(files_.ListFolder(path, entries)) << path;
        EXPECT_TRUE(entries.empty());
    }
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    EXPECT_FALSE(files_.FolderIdentity("missing", device, inode));
}

TEST_F(FileSystemTest, FolderIdentityFollowsLinks) {
    ASSERT_EQ(::mkdir("real", 0777), 0);
    ASSERT_EQ(::symlink("real", "link"), 0);
    std::uint64_t device[2] = {};
    std::uint64_t inode[2] = {};
    ASSERT_TRUE(files_.FolderIdentity("real", device[0], inode[0]));
    ASSERT_TRUE(files_.FolderIdentity("link//", device[1], inode[1]));
    EXPECT_EQ(device[0], device[1]);
    EXPECT_EQ(inode[0], inode[1]);
    struct stat st {};
    ASSERT_EQ(::stat(".", &st), 0);
    // Rules out an answer that is equal for both names only because it describes the current
    // folder.
    EXPECT_NE(inode[0], static_cast<std::uint64_t>(st.st_ino));
}

// Each folder's file system takes every relative path from its own open folder, never from the
// process's current folder: two sticks side by side, each with its own korvex.ini, while the
// current folder holds a third.
TEST_F(FileSystemTest, AFolderFileSystemWorksInItsOwnFolderOnly) {
    work_.WriteFile("korvex.ini", "current");
    work_.WriteFile("A/korvex.ini", "stick A");
    work_.WriteFile("B/korvex.ini", "stick B");
    // The same name leads inside the current folder but out of stick A.
    ASSERT_EQ(::symlink("A/korvex.ini", "link.ini"), 0);
    // Taken from the current folder, "link.ini" leads to a file inside it; taken from stick A, it
    // climbs out. The refusal further down therefore also shows which folder the path was taken
    // from.
    ASSERT_EQ(::symlink("../B/korvex.ini", "A/link.ini"), 0);
    // MakeFolderFiles is given the bare descriptor, so these handles have to stay open for as long
    // as the file systems made from them are used.
    const FolderHandle folders[] = {FolderHandle(OpenFolder("A")), FolderHandle(OpenFolder("B"))};
    const std::string names[] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const int folder = folders[i].get();
        ASSERT_GE(folder, 0);
        const auto files = MakeFolderFiles(folder);
        const std::string own = "stick " + names[i];
        std::string contents;
        EXPECT_TRUE(files->ReadWholeFile("korvex.ini", contents, 100));
        EXPECT_EQ(contents, own);
        EXPECT_EQ(files->FileSize("korvex.ini"), static_cast<long long>(own.size()));
        ASSERT_TRUE(MakeFolder(folder, "qMp3"));
        EXPECT_TRUE(files->IsPlainFolder("qMp3"));
        // Copied before the save, so the copy must keep "stick A" while the settings file goes on
        // to "saved A". Swapping the two lines would break the size check here and the contents
        // checked after the loop.
        EXPECT_TRUE(files->CopyNoOverwrite("korvex.ini", "qMp3/0001.mp3"));
        EXPECT_TRUE(files->SaveWholeFile("korvex.ini", ("saved " + names[i]).data(), 7));
        std::vector<FolderEntry> entries;
        ASSERT_TRUE(files->ListFolder("qMp3", entries));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "0001.mp3");
        EXPECT_EQ(entries[0].size, own.size());
    }
    EXPECT_FALSE(MakeFolderFiles(folders[0].get())->SaveWholeFile("link.ini", "out", 3))
        << "a link of stick A that leads out of it";
    EXPECT_EQ(WorkFolder::ReadFile("B/korvex.ini"), "saved B");
    EXPECT_EQ(WorkFolder::ReadFile("A/korvex.ini"), "saved A");
    EXPECT_EQ(WorkFolder::ReadFile("A/qMp3/0001.mp3"), "stick A");
    EXPECT_EQ(WorkFolder::ReadFile("B/qMp3/0001.mp3"), "stick B");
    EXPECT_EQ(NamesIn("A"), (std::set<std::string>{"korvex.ini", "link.ini", "qMp3"}));
    EXPECT_EQ(NamesIn("."), (std::set<std::string>{"korvex.ini", "link.ini", "A", "B"}));

    // Three files bear this name; only stick A's may go.
    EXPECT_TRUE(MakeFolderFiles(folders[0].get())->RemoveFile("korvex.ini"));
    EXPECT_FALSE(fs::exists("A/korvex.ini"));
    EXPECT_EQ(WorkFolder::ReadFile("B/korvex.ini"), "saved B");
    EXPECT_EQ(WorkFolder::ReadFile("korvex.ini"), "current");
}

// The session holds its folder, not the folder's name: renamed while open, and another folder
// made under the old name, it is still the one every path is taken from, links included.
TEST_F(FileSystemTest, AnOpenFolderIsKeptWhenItIsRenamed) {
    work_.WriteFile("stick/korvex.ini", "old");
    work_.WriteFile("stick/lists/list.dat", "list");
    ASSERT_EQ(::symlink("lists/list.dat", "stick/link.dat"), 0);
    // Climbs out and comes back in by the folder's name. After the rename that name belongs to
    // another folder, so following this link would write into the wrong one.
    ASSERT_EQ(::symlink("../stick/korvex.ini", "stick/out.ini"), 0);
    const FolderHandle stick(OpenFolder("stick"));
    ASSERT_GE(stick.get(), 0);
    const auto files = MakeFolderFiles(stick.get());
    // Happens after the descriptor was opened and the file system made, so from here on the path
    // "stick" and the open folder are two different things.
    ASSERT_EQ(::rename("stick", "moved"), 0);
    work_.WriteFile("stick/korvex.ini", "impostor");

    std::string contents;
    EXPECT_TRUE(files->ReadWholeFile("korvex.ini", contents, 100));
    EXPECT_EQ(contents, "old");
    EXPECT_TRUE(files->SaveWholeFile("korvex.ini", "new", 3));
    EXPECT_TRUE(files->SaveWholeFile("link.dat", "new list", 8));
    EXPECT_FALSE(files->SaveWholeFile("out.ini", "out", 3)) << "leads out of the folder";
    ASSERT_TRUE(MakeFolder(stick.get(), "qMp3"));
    // Comes after the save, so the copy must hold "new": reads, too, get the file the save put in
    // place.
    EXPECT_TRUE(files->CopyNoOverwrite("korvex.ini", "qMp3/0001.mp3"));

    EXPECT_EQ(WorkFolder::ReadFile("moved/korvex.ini"), "new");
    EXPECT_EQ(WorkFolder::ReadFile("moved/lists/list.dat"), "new list");
    EXPECT_TRUE(fs::is_symlink("moved/link.dat"));
    EXPECT_EQ(WorkFolder::ReadFile("moved/qMp3/0001.mp3"), "new");
    EXPECT_EQ(WorkFolder::ReadFile("stick/korvex.ini"), "impostor");
    // Neither "qMp3" nor a temporary file was made by way of the old name.
    EXPECT_EQ(NamesIn("stick"), std::set<std::string>{"korvex.ini"});
}

// Checks of a settled save: whole when it starts as a settings file does, intact when it reads.
bool StartsAsSettings(const std::string& bytes) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that does not scan the rest. Empty contents fail it.
    return bytes.rfind("[Section1]", 0) == 0;
}

// Only whether the read succeeds counts; the bytes are thrown away.
bool Readable(FileSystem& files, const char* path) {
    std::string bytes;
    return files.ReadWholeFile(path, bytes, 100);
}

// A cut-off save is settled in the folder it is asked for; the current folder's own file and
// leftover stay as they are.
TEST_F(FileSystemTest, SavesAreSettledInTheFolderAskedFor) {
    work_.WriteFile("korvex.ini", "current");
    // Starts as settings do, so it would be accepted if the current folder were settled by
    // mistake; only the choice of folder keeps it from replacing "current".
    work_.WriteFile(".korvex.ini.tunvale-new-Zz9Yy8", "[Section1]\ncurrent leftover\n");
    work_.WriteFile("stick/.korvex.ini.tunvale-new-Q1w2E3", "[Section1]\nADIR=a\n");
    const FolderHandle stick(OpenFolder("stick"));
    ASSERT_GE(stick.get(), 0);
    // The stick has no korvex.ini, just a complete leftover, which therefore gets the final name.
    // Its temporary name must be gone afterwards.
    SettleInterruptedSaves(stick.get(), "korvex.ini", {100, StartsAsSettings, Readable});
    EXPECT_EQ(WorkFolder::ReadFile("stick/korvex.ini"), "[Section1]\nADIR=a\n");
    EXPECT_EQ(NamesIn("stick"), std::set<std::string>{"korvex.ini"});
    EXPECT_EQ(WorkFolder::ReadFile("korvex.ini"), "current");
    EXPECT_EQ(NamesIn("."),
              (std::set<std::string>{"korvex.ini", ".korvex.ini.tunvale-new-Zz9Yy8", "stick"}));
}

}  // namespace
}  // namespace tunvale
