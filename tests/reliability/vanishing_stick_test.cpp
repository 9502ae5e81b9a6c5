// Faults that strike in the middle of a transfer run, between two copies or during one: qMp3
// or the whole stick goes away, the stick turns read-only or is unmounted, a song shrinks
// while it is copied. The run is the transfer worker itself, with the file system seam
// handing every call to the real file system and doing the harm at the chosen moment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "stick.h"
#include "support/fake_file_system.h"
#include "support/test_session.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

// The real file system, with `harm` done just before copy number `at` (from 1).
class HarmAtCopy : public FakeFileSystem {
  public:
    HarmAtCopy(int at, std::function<void()> harm) : at_(at), harm_(std::move(harm)) {}

    bool CopyNoOverwrite(const char* from, const char* to) override {
        if (++attempts_ == at_) {
            harm_();
        }
        return FakeFileSystem::CopyNoOverwrite(from, to);
    }

  private:
    int at_;
    std::function<void()> harm_;
    int attempts_ = 0;
};

// Everything in the sandbox but the stick.
std::map<std::string, std::string> Outside(const Sandbox& box) {
    std::map<std::string, std::string> entries = Snapshot(box.root());
    std::erase_if(entries, [&](const auto& entry) {
        return entry.first == box.stick() || entry.first.starts_with(box.stick() + "/");
    });
    return entries;
}

class VanishingStick : public ::testing::Test {
  protected:
    void SetUp() override { previous_ = fs::current_path(); }

    void TearDown() override {
        session.reset();
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        mount_.reset();
    }

    // Mounts a small tmpfs as the stick; false (and the test is to be skipped) when that is
    // not permitted.
    bool MountStick() {
        mount_ = std::make_unique<TmpfsMount>(box_.stick(), "8m");
        return mount_->mounted();
    }

    // Songs in the music folder, the song list naming them and qMp3 on the stick, which
    // becomes the working folder.
    void MakeStick(int count, std::size_t bytes) {
        list_ = MakeSongsOnStick(box_, count, bytes, songs_);
        fs::current_path(box_.stick());
    }

    // The worker as a transfer run starts it, on a fresh session of the working folder that
    // goes through `files`; a run that does not end in a minute stops the test program rather
    // than hang it.
    int RunWorker(FileSystem& files) {
        session = MakeSession(&files);
        if (session == nullptr) {
            ADD_FAILURE() << "the working folder cannot be opened";
            return -2;
        }
        session->run.capacityMb.store(30);
        std::future<int> run =
            std::async(std::launch::async, [this] { return TransferWorker(session->ForRun()); });
        if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "the transfer run did not end within a minute\n");
            std::abort();
        }
        return run.get();
    }

    Sandbox box_;
    std::unique_ptr<TmpfsMount> mount_;
    std::map<std::string, std::string> songs_;
    std::string list_;
    fs::path previous_;
    std::unique_ptr<app::Session> session;
};

TEST_F(VanishingStick, QMp3RemovedBetweenCopiesEndsTheRunAndTheListKeepsWhatWasDone) {
    MakeStick(3, 100 * 1024);
    const auto outside = Outside(box_);
    HarmAtCopy files(2, [&] { fs::remove_all(box_.stick() + "/qMp3"); });

    EXPECT_EQ(RunWorker(files), 0);

    // The first copy went with the folder; the list records it, the others stay Waiting.
    const SongImage saved = ImageOf(ReadAll(box_.stick() + "/qPlayLst.dat"));
    int transferred = 0;
    for (int i = 0; i < 3; ++i) {
        transferred += saved[i].state == SongState::Transferred ? 1 : 0;
        EXPECT_TRUE(saved[i].state == SongState::Transferred ||
                    (saved[i].state == SongState::Waiting && saved[i].number == 0));
    }
    EXPECT_EQ(transferred, 1);
    EXPECT_EQ(fs::file_size(box_.stick() + "/qPlayLst.dat"), kSongListBytes);
    EXPECT_FALSE(fs::exists(box_.stick() + "/qMp3"));
    EXPECT_EQ(NamesIn(box_.stick()), std::vector<std::string>{"qPlayLst.dat"});
    EXPECT_EQ(Outside(box_), outside);
}

TEST_F(VanishingStick, StickPulledDuringARunWritesNothingAnywhere) {
    // The working folder is taken away with everything in it while the run works inside it,
    // as when the stick is pulled: every later create fails.
    MakeStick(3, 100 * 1024);
    const auto outside = Outside(box_);
    HarmAtCopy files(2, [&] { fs::remove_all(box_.stick()); });

    EXPECT_EQ(RunWorker(files), -1);

    EXPECT_EQ(session->run.copiedCount.load(), 1);
    EXPECT_FALSE(fs::exists(box_.stick()));
    EXPECT_EQ(Outside(box_), outside);
}

TEST_F(VanishingStick, StickTurningReadOnlyDuringARunKeepsTheOldList) {
    if (!MountStick()) {
        GTEST_SKIP() << "no small stick: mounting a tmpfs is not permitted here ("
                     << mount_->error() << ")";
    }
    MakeStick(3, 100 * 1024);
    HarmAtCopy files(2, [&] { ASSERT_TRUE(mount_->Remount("", true)); });

    EXPECT_EQ(RunWorker(files), -1);

    EXPECT_EQ(ReadAll(box_.stick() + "/qPlayLst.dat"), list_);
    EXPECT_EQ(ExpectStickWhole(box_.stick(), list_, songs_), 0);
    EXPECT_EQ(NamesIn(box_.stick() + "/qMp3").size(), 1u);
}

TEST_F(VanishingStick, StickUnmountedDuringARunLeavesNothingAtItsPlace) {
    // Unmounted lazily (as a desktop does when the user ejects a busy stick): the run goes on
    // in the detached file system, which is gone once the run lets go of it.
    if (!MountStick()) {
        GTEST_SKIP() << "no small stick: mounting a tmpfs is not permitted here ("
                     << mount_->error() << ")";
    }
    MakeStick(3, 100 * 1024);
    HarmAtCopy files(2, [&] { ASSERT_TRUE(mount_->Detach()); });

    EXPECT_EQ(RunWorker(files), 0);
    EXPECT_EQ(session->run.copiedCount.load(), 3);

    session.reset();
    fs::current_path(previous_);
    EXPECT_TRUE(NamesIn(box_.stick()).empty());
}

// A song cut short while the copy reads it: the final name then holds the whole song as it
// was, the whole song as it became, or nothing; never a part.
TEST_F(VanishingStick, SongTruncatedWhileCopiedNeverLeavesAPartUnderAFinalName) {
    constexpr std::size_t kWhole = 16 << 20;
    constexpr std::size_t kCut = 1 << 20;
    for (int delayMs : {0, 1, 2, 4, 8}) {
        SCOPED_TRACE(delayMs);
        MakeStick(1, kWhole);
        const std::string source = box_.music() + "/song0.mp3";
        std::thread cutter;
        HarmAtCopy files(1, [&] {
            cutter = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                fs::resize_file(source, kCut);
            });
        });

        EXPECT_EQ(RunWorker(files), 0);
        cutter.join();

        const SongImage saved = ImageOf(ReadAll("qPlayLst.dat"));
        const std::vector<std::string> copies = NamesIn("qMp3");
        if (saved[0].state == SongState::Transferred) {
            ASSERT_EQ(copies, std::vector<std::string>{"0001.mp3"});
            const std::string copy = ReadAll("qMp3/0001.mp3");
            const std::string whole = SongBytes(kWhole, 0);
            EXPECT_TRUE(copy == whole || copy == whole.substr(0, kCut)) << copy.size();
        } else {
            EXPECT_EQ(saved[0].state, SongState::Waiting);
            EXPECT_TRUE(copies.empty());
        }
        session.reset();
        fs::current_path(previous_);
        fs::remove_all(box_.stick() + "/qMp3");
        songs_.clear();
    }
}

}  // namespace
}  // namespace tunvale::testing
