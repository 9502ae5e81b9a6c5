// Transfer runs over lists larger than the fixed size, capacities past 2 GiB, and the target
// names a run must not take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/random.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "support/pass_through_file_system.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"
#include "transfer_fixture.h"

namespace tunvale {
namespace {

namespace fs = std::filesystem;
using testing::RunBounded;
using testing::Song;
using testing::TransferFixture;

// Every source exists and every copy succeeds without touching the disk; the song list itself
// is read and saved for real. The copies are kept in order.
class FakedCopies : public PassThroughFileSystem {
  public:
    FakedCopies() = default;
    FakedCopies(const FakedCopies&) = delete;
    FakedCopies& operator=(const FakedCopies&) = delete;

    bool Exists(const char*) override { return true; }
    bool NameTaken(const char* path) override { return targets.count(path) != 0; }
    bool CopyNoOverwrite(const char* from, const char* to) override {
        targets.insert(to);
        copies.emplace_back(from, to);
        return true;
    }
    // qMp3 holds the copies made so far.
    bool ListFolder(const char* path, std::vector<FolderEntry>& entries) override {
        if (std::strcmp(path, kTransferFolder) != 0) {
            return PassThroughFileSystem::ListFolder(path, entries);
        }
        ++transferFolderListings;
        entries.clear();
        for (const std::string& target : targets) {
            FolderEntry entry;
            entry.name = target.substr(std::strlen(kTransferFolder) + 1);
            entries.push_back(entry);
        }
        return true;
    }

    std::set<std::string> targets;
    std::vector<std::pair<std::string, std::string>> copies;
    int transferFolderListings = 0;
};

class LargeListTest : public TransferFixture {
  protected:
    // The list index of a stored path "//m//<index>.mp3".
    static std::size_t IndexOf(const std::string& stored) { return std::stoul(stored.substr(5)); }
    void AddSongs(std::size_t count, std::uint32_t size) {
        for (std::size_t i = 0; i < count; ++i) {
            AddRecord("//m//" + std::to_string(i) + ".mp3", SongState::Waiting, 0, size);
        }
    }
};

// Past 32,768 waiting songs every song can be drawn from the first draw on, in proportion.
TEST_F(LargeListTest, EverySongOfALargeListIsReachableByTheDraw) {
    constexpr std::size_t kSongs = 40000;
    AddSongs(kSongs, 1);
    SaveList();
    session->run.capacityMb.store(30);
    FakedCopies files;
    UseFiles(files);
    ASSERT_EQ(TransferRandomSongs(session->ForRun()), 0);
    ASSERT_EQ(files.copies.size(), 9999u);  // every number used

    // While more than 35,000 wait, the songs past 32,768 are an eighth of the list (7232 of
    // 40,000, 18 %); a draw of 15 bits alone would never reach them.
    std::size_t tail = 0;
    for (std::size_t c = 0; c < 5000; ++c) {
        tail += IndexOf(files.copies[c].first) >= 32768 ? 1 : 0;
    }
    EXPECT_NEAR(static_cast<double>(tail) / 5000, 7232.0 / kSongs, 0.02) << tail;

    const SongImage& saved = Saved();
    ASSERT_EQ(saved.size(), kSongs);
    std::size_t transferred = 0;
    for (std::size_t i = 0; i < kSongs; ++i) {
        transferred += saved[i].state == SongState::Transferred ? 1 : 0;
    }
    EXPECT_EQ(transferred, 9999u);
}

// A list of more than 9999 songs is worked through to its last song. The first run uses up
// every number and says that none is left for the songs still waiting; so does a run while
// qMp3 still holds them all; once the user has emptied qMp3 the next run copies the rest from
// 0001 on, listing qMp3 once.
TEST_F(LargeListTest, AListPast9999SongsIsWorkedThroughToItsLastSong) {
    constexpr std::size_t kSongs = 10100;
    AddSongs(kSongs, 1);
    SaveList();
    session->run.capacityMb.store(30);
    FakedCopies files;
    UseFiles(files);

    const struct {
        const char* name;
        bool emptied;  // the user emptied qMp3 before the run
        std::size_t copied;
        TransferFailure failure;
    } runs[] = {
        {"first run", false, 9999, TransferFailure::NumbersExhausted},
        {"qMp3 still full", false, 0, TransferFailure::NumbersExhausted},
        {"qMp3 emptied", true, kSongs - 9999, TransferFailure::None},
        {"nothing left", false, 0, TransferFailure::None},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        if (run.emptied) {
            files.targets.clear();
        }
        files.copies.clear();
        files.transferFolderListings = 0;
        session->run.failure.store(TransferFailure::None);
        ASSERT_EQ(TransferRandomSongs(session->ForRun()), 0);
        EXPECT_EQ(files.copies.size(), run.copied);
        EXPECT_EQ(session->run.failure.load(), run.failure);
        EXPECT_LE(files.transferFolderListings, 1);
        for (std::size_t c = 0; c < files.copies.size(); ++c) {
            char target[32];
            std::snprintf(target, sizeof target, "qMp3/%04zu.mp3", c + 1);
            ASSERT_EQ(files.copies[c].second, target);
        }
    }

    const SongImage& saved = Saved();
    for (std::size_t i = 0; i < kSongs; ++i) {
        ASSERT_EQ(saved[i].state, SongState::Transferred) << i;
        ASSERT_GE(saved[i].number, 1);
        ASSERT_LE(saved[i].number, 9999);
    }
}

// Runs whose bytes pass what 32 bits hold: the capacity test, session->run.copiedBytes and the
// percentage.
TEST_F(LargeListTest, ARunPastFourGiBCountsItsBytesInSixtyFourBits) {
    constexpr std::uint32_t kSongBytes = 600u << 20;
    AddSongs(20, kSongBytes);
    SaveList();
    session->run.capacityMb.store(8192);
    FakedCopies files;
    UseFiles(files);
    ASSERT_EQ(TransferRandomSongs(session->ForRun()), 0);
    // 13 songs of 600 MB fit into 8192 MB, the 14th does not.
    EXPECT_EQ(files.copies.size(), 13u);
    EXPECT_EQ(session->run.copiedBytes.load(), std::int64_t{13} * kSongBytes);
    EXPECT_EQ(RunPercent(session->run.copiedBytes.load(), session->run.capacityMb.load()), 97);
    EXPECT_EQ(session->run.copiedCount.load(), 13);
}

// An album run over a list of 6000 songs resumes the album named by ADIR, also one past the
// first 4000 songs, and keeps it there when the next song does not fit.
TEST_F(LargeListTest, AnAlbumRunOverALargeListResumesAdir) {
    constexpr std::size_t kAlbums = 600;
    for (std::size_t a = 0; a < kAlbums; ++a) {
        for (int s = 0; s < 10; ++s) {
            const std::string stored =
                "//m//a" + std::to_string(a) + "//" + std::to_string(s) + ".mp3";
            const bool done = a == 550 && s < 2;
            AddRecord(stored, done ? SongState::Transferred : SongState::Waiting,
                      done ? static_cast<std::uint16_t>(s + 1) : 0, 300u << 10);
        }
    }
    SaveList();
    SetText(session->settings.currentAlbum, "//m//a550/");
    session->settings.albumMode = 1;
    session->run.capacityMb.store(1);  // three songs of 300 KiB fit
    FakedCopies files;
    UseFiles(files);
    ASSERT_EQ(TransferRandomAlbums(session->ForRun()), 0);
    ASSERT_EQ(files.copies.size(), 3u);
    const char* expected[] = {"//m//a550//2.mp3", "//m//a550//3.mp3", "//m//a550//4.mp3"};
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(files.copies[c].first, expected[c]);
        char target[32];
        std::snprintf(target, sizeof target, "qMp3/%04zu.mp3", c + 3);
        EXPECT_EQ(files.copies[c].second, target);
    }
    EXPECT_STREQ(session->settings.currentAlbum, "//m//a550/");
    const SongImage& saved = Saved();
    ASSERT_EQ(saved.size(), 6000u);
    EXPECT_EQ(saved[5504].state, SongState::Transferred);
    EXPECT_EQ(saved[5504].number, 5);
    EXPECT_EQ(saved[5505].state, SongState::Waiting);

    // The next run goes on with the same album.
    files.copies.clear();
    ASSERT_EQ(TransferRandomAlbums(session->ForRun()), 0);
    ASSERT_EQ(files.copies.size(), 3u);
    EXPECT_EQ(files.copies[0].first, "//m//a550//5.mp3");
    EXPECT_STREQ(session->settings.currentAlbum, "//m//a550/");
}

// A link that leads nowhere under the next number is a taken name: the run skips it instead
// of failing its copy there on every run.
TEST_F(LargeListTest, ADanglingLinkUnderTheNextNumberIsSkipped) {
    const std::size_t a = Add(Song("a.mp3"));
    const std::size_t b = Add(Song("b.mp3"));
    SaveList();
    ASSERT_EQ(::symlink("nowhere.mp3", "qMp3/0001.mp3"), 0);
    ASSERT_EQ(RunBounded(TransferRandomSongs, *session), 0);
    const SongImage& saved = Saved();
    EXPECT_EQ(saved[a].state, SongState::Transferred);
    EXPECT_EQ(saved[b].state, SongState::Transferred);
    std::set<std::uint16_t> numbers = {saved[a].number, saved[b].number};
    EXPECT_EQ(numbers, (std::set<std::uint16_t>{2, 3}));
    ExpectCopied(a, saved[a].number, "mp3");
    ExpectCopied(b, saved[b].number, "mp3");
    EXPECT_TRUE(fs::is_symlink("qMp3/0001.mp3"));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TUNVALE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TUNVALE_SANITIZED 1
#endif
#endif

// A real run of more than 2 GiB of small files: the right songs copied and recorded, and the
// percentage right at the end. Minutes of disk traffic under a sanitizer prove nothing more,
// so it runs in the plain build.
TEST_F(LargeListTest, ARealRunOfMoreThanTwoGiBOfSmallFiles) {
#ifdef TUNVALE_SANITIZED
    GTEST_SKIP() << "the run of more than 2 GiB runs in the plain build only";
#endif
    constexpr std::size_t kSongs = 2200;
    constexpr std::uint32_t kSongBytes = 1u << 20;
    std::string content(kSongBytes, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 131 + 7);
    }
    fs::create_directories("music/big");
    for (std::size_t i = 0; i < kSongs; ++i) {
        std::snprintf(content.data(), 16, "song %08zu", i);
        const std::string name = "music/big/" + std::to_string(i) + ".mp3";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(kSongBytes));
        ::close(fd);
        AddRecord(Stored("big/" + std::to_string(i) + ".mp3"), SongState::Waiting, 0, kSongBytes);
    }
    SaveList();
    session->run.capacityMb.store(2300);
    ASSERT_EQ(TransferRandomSongs(session->ForRun()), 0);

    EXPECT_EQ(session->run.copiedCount.load(), static_cast<std::int32_t>(kSongs));
    EXPECT_EQ(session->run.copiedBytes.load(), std::int64_t{kSongs} * kSongBytes);
    EXPECT_GT(session->run.copiedBytes.load(), std::int64_t{1} << 31);
    // 2200 MiB of 2300 MB at 10240 bytes per MB per percent.
    EXPECT_EQ(RunPercent(session->run.copiedBytes.load(), session->run.capacityMb.load()), 97);

    const SongImage& saved = Saved();
    std::set<std::uint16_t> numbers;
    char head[16];
    for (std::size_t i = 0; i < kSongs; ++i) {
        ASSERT_EQ(saved[i].state, SongState::Transferred) << i;
        numbers.insert(saved[i].number);
        char target[32];
        std::snprintf(target, sizeof target, "qMp3/%04d.mp3", static_cast<int>(saved[i].number));
        ASSERT_EQ(fs::file_size(target), kSongBytes) << target;
        std::FILE* copy = std::fopen(target, "rb");
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(std::fread(head, 1, sizeof head, copy), sizeof head);
        std::fclose(copy);
        char want[16];
        std::snprintf(want, sizeof want, "song %08zu", i);
        ASSERT_EQ(std::string(head, std::strlen(want)), want) << target;
    }
    EXPECT_EQ(numbers.size(), kSongs);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), kSongs);
}

}  // namespace
}  // namespace tunvale
