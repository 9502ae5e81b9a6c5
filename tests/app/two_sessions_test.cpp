// Two sticks filled at once by one process: each session keeps to its own folder, and with
// fixed seeds each fill gives byte for byte what the same fill gives on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/scans.h"
#include "app/session.h"
#include "app/transfer_run.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "support/pass_through_file_system.h"
#include "support/test_session.h"
#include "support/work_folder.h"
#include "transfer/run_state.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

// Where two runs meet: each waits at its first copy until the other has come to its own, so
// the two are shown to be in flight at the same time. A run that never comes lets the other
// go on after a while, and the test fails on `Met` rather than hanging.
class Meeting {
  public:
    void Arrive() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_ >= 2; });
    }
    bool Met() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return arrived_ >= 2;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

// The real file system of one stick's folder, holding its first copy at the meeting.
class MeetingFiles : public PassThroughFileSystem {
  public:
    MeetingFiles(FileSystem& inner, Meeting* meeting)
        : PassThroughFileSystem(inner), meeting_(meeting) {}
    bool CopyNoOverwrite(const char* from, const char* to) override {
        if (meeting_ != nullptr && !arrived_) {
            arrived_ = true;
            meeting_->Arrive();
        }
        return PassThroughFileSystem::CopyNoOverwrite(from, to);
    }

  private:
    Meeting* meeting_;
    bool arrived_ = false;  // only the session's own worker copies
};

struct Fill {
    std::uint32_t seed;
    bool album;
};

// One stick: its folder, the file system its session sees, and the session.
class Stick {
  public:
    Stick(const std::string& folder, const Fill& fill, Meeting* meeting)
        : folder_(folder), fill_(fill) {
        fs::create_directories(folder + "/qMp3");
        handle_ = FolderHandle(OpenFolder(folder.c_str()));
        inner_ = MakeFolderFiles(handle_.get());
        files_ = std::make_unique<MeetingFiles>(*inner_, meeting);
        session_ = MakeSession(files_.get(), fill.seed, folder.c_str());
    }

    app::Session& session() { return *session_; }

    // A song list of every song of `music`, made as both front ends make one.
    void CreateList(const std::string& music) {
        app::Session& s = *session_;
        ASSERT_EQ(app::PrepareCreate(s, kDefaultSongListName), app::ScanSetup::Ready);
        ASSERT_EQ(app::ChooseScanFolder(s, music.c_str()), app::ScanSetup::Ready);
        app::RunScanRequest(s, app::BeginScan(s, ScanMode::Create, "mp3"));
        ASSERT_EQ(app::EndCreate(s, /*takeIntoUse=*/true, /*saveSettings=*/true),
                  app::CreateOutcome::Created);
    }

    void StartFill() {
        run_ = std::make_unique<app::TransferRun>(*session_);
        run_->Start({.capacityMb = 1, .album = fill_.album});
    }
    app::RunOutcome FinishFill() {
        while (!run_->WaitFor(std::chrono::milliseconds(50))) {
        }
        return run_->Finish();
    }

    // Every file of the stick's folder by its relative name, with its bytes.
    std::map<std::string, std::string> Contents() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            if (entry.is_regular_file()) {
                files[fs::relative(entry.path(), folder_).string()] =
                    WorkFolder::ReadFile(entry.path().string());
            }
        }
        return files;
    }

  private:
    std::string folder_;
    Fill fill_;
    FolderHandle handle_;
    std::unique_ptr<FileSystem> inner_;
    std::unique_ptr<MeetingFiles> files_;
    std::unique_ptr<app::Session> session_;
    std::unique_ptr<app::TransferRun> run_;
};

class TwoSessionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Four albums of songs between 20 and 110 KB: a 1 MB run takes about half of them,
        // so the draws decide what lands on the stick.
        for (int album = 0; album < 4; ++album) {
            for (int song = 0; song < 6; ++song) {
                const std::size_t size =
                    20000 + static_cast<std::size_t>((album * 7 + song * 13) % 10) * 10000;
                work_.WriteFile(
                    "music/a" + std::to_string(album) + "/s" + std::to_string(song) + ".mp3",
                    std::string(size, static_cast<char>('a' + album + song)));
            }
        }
        music_ = work_.path() + "/music";
    }

    WorkFolder work_;
    std::string music_;
};

TEST_F(TwoSessionsTest, TwoFillsAtOnceGiveWhatEachGivesAlone) {
    const Fill songs{11u, false};
    const Fill albums{22u, true};

    // Side by side, in one process, each on its own worker thread.
    Meeting meeting;
    Stick first("stick1", songs, &meeting);
    Stick second("stick2", albums, &meeting);
    first.CreateList(music_);
    second.CreateList(music_);
    first.StartFill();
    second.StartFill();
    EXPECT_EQ(first.FinishFill(), app::RunOutcome::Saved);
    EXPECT_EQ(second.FinishFill(), app::RunOutcome::Saved);
    EXPECT_TRUE(meeting.Met()) << "the two runs were not in flight at the same time";

    // The same fills, one after the other.
    Stick firstAlone("alone1", songs, nullptr);
    firstAlone.CreateList(music_);
    firstAlone.StartFill();
    EXPECT_EQ(firstAlone.FinishFill(), app::RunOutcome::Saved);
    Stick secondAlone("alone2", albums, nullptr);
    secondAlone.CreateList(music_);
    secondAlone.StartFill();
    EXPECT_EQ(secondAlone.FinishFill(), app::RunOutcome::Saved);

    const auto firstFiles = first.Contents();
    EXPECT_GT(firstFiles.size(), 3u);  // a list, the settings and songs in qMp3
    EXPECT_EQ(firstFiles, firstAlone.Contents());
    EXPECT_EQ(second.Contents(), secondAlone.Contents());
    // Different draws and modes make different sticks: the comparison above can fail.
    EXPECT_NE(firstFiles, second.Contents());
    EXPECT_EQ(first.session().run.copiedCount.load(), firstAlone.session().run.copiedCount.load());

    // Nothing landed in the process's current folder.
    EXPECT_FALSE(fs::exists(kDefaultSongListName));
    EXPECT_FALSE(fs::exists(kSettingsFileName));
    EXPECT_FALSE(fs::exists(kTransferFolder));
}

}  // namespace
}  // namespace tunvale::testing
