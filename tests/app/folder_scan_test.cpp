// The scan object as both front ends drive it: each kind's questions in their order, its walk on
// its own thread, and what becomes of the list and the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "app/folder_scan.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "support/test_session.h"
#include "support/work_folder.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

class FolderScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = MakeSession();
        ASSERT_NE(session, nullptr);
        for (const char* song : {"a.mp3", "b.mp3", "sub/c.mp3", "d.txt"}) {
            work_.WriteFile(std::string("music/") + song, "x");
        }
        music_ = work_.path() + "/music";
    }

    // Runs a chosen scan to its end as the command line does.
    static app::ScanOutcome Walk(app::FolderScan& scan) {
        EXPECT_TRUE(scan.Start(nullptr));
        while (!scan.WaitFor(std::chrono::milliseconds(50))) {
        }
        EXPECT_TRUE(scan.Ended());
        return scan.Finish();
    }

    WorkFolder work_;
    std::string music_;
    std::unique_ptr<app::Session> session;
};

TEST_F(FolderScanTest, CreateAddAndMaintenanceRunTheirWholeWay) {
    {
        app::FolderScan create(*session, app::ScanKind::Create);
        ASSERT_EQ(create.NameList("new.dat"), app::ScanSetup::Ready);
        ASSERT_EQ(create.ChooseFolder((music_ + "/").c_str()), app::ScanSetup::Ready);
        EXPECT_EQ(Walk(create), app::ScanOutcome::Done);
        EXPECT_EQ(create.SongsFound(), 3u);
    }
    EXPECT_TRUE(fs::exists("new.dat"));
    EXPECT_STREQ(session->settings.songListName, "new.dat");
    EXPECT_STREQ(session->settings.musicFolder, music_.c_str());
    EXPECT_NE(WorkFolder::ReadFile("korvex.ini").find("PLAY=new.dat"), std::string::npos);
    // A viewer of the new list finds its songs where an add's are.
    EXPECT_EQ(LeadingCount(session->lists.scan), 3u);

    work_.WriteFile("more/e.mp3", "x");
    {
        app::FolderScan add(*session, app::ScanKind::Add);
        ASSERT_EQ(add.ChooseFolder((work_.path() + "/more").c_str()), app::ScanSetup::Ready);
        // The chosen folder is kept before the walk, for the next chooser.
        EXPECT_NE(WorkFolder::ReadFile("korvex.ini").find("MUSICDIR=" + work_.path() + "/more"),
                  std::string::npos);
        EXPECT_EQ(Walk(add), app::ScanOutcome::Done);
    }
    std::string list = WorkFolder::ReadFile("new.dat");
    EXPECT_NE(list.find("e.mp3"), std::string::npos);

    fs::remove_all("music");
    {
        app::FolderScan maintain(*session, app::ScanKind::Maintenance);
        ASSERT_EQ(maintain.ChooseMusicFolder(), app::ScanSetup::Ready);
        EXPECT_EQ(Walk(maintain), app::ScanOutcome::EmptyScan);
    }
    EXPECT_EQ(WorkFolder::ReadFile("new.dat"), list);
}

// No thread for the walk: the scan ends at once as failed, and nothing is written.
TEST_F(FolderScanTest, AWalkThatCannotStartFailsAndChangesNothing) {
    const auto refuse = [](const std::function<void()>&) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    for (const app::ScanKind kind : {app::ScanKind::Create, app::ScanKind::Add}) {
        app::FolderScan scan(*session, kind, refuse);
        if (kind == app::ScanKind::Create) {
            ASSERT_EQ(scan.NameList("new.dat"), app::ScanSetup::Ready);
        }
        ASSERT_EQ(scan.ChooseFolder(music_.c_str()), app::ScanSetup::Ready);
        EXPECT_FALSE(scan.Start(nullptr));
        EXPECT_TRUE(scan.Ended());
        EXPECT_EQ(scan.Finish(), app::ScanOutcome::ScanFailed);
        EXPECT_FALSE(fs::exists("new.dat"));
        EXPECT_FALSE(fs::exists("qPlayLst.dat"));
    }
}

}  // namespace
}  // namespace tunvale::testing
