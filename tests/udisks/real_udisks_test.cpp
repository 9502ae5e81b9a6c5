// The drive list and eject against the real udisks2 daemon, on a private system bus set up by
// real_udisks.sh with an ext4 image mounted through it. udisks2 shows a loop device as a disk
// of no removable drive, so this is the fixed disk's path; the removable one runs on the mock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/eject.h"
#include "platform/drives.h"
#include "support/test_session.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using testing::WorkFolder;

bool Mounted(const std::string& point) {
    return MountRootOf(point) == point;
}

class RealUdisksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* mount = std::getenv("TUNVALE_REAL_UDISKS_MOUNT");
        if (mount == nullptr || mount[0] == '\0') {
            GTEST_SKIP() << "no real udisks2 here: run through tests/udisks/real_udisks.sh";
        }
        mount_ = mount;
        ASSERT_TRUE(Mounted(mount_)) << mount_ << " is not a mount point";
    }

    std::string mount_;
};

TEST_F(RealUdisksTest, AFixedDiskIsNoDriveToChooseButTheMountsListIt) {
    const DriveList list = ListRemovableDrives();
    EXPECT_TRUE(list.fromUdisks) << "the daemon answered";
    for (const Drive& drive : list.drives) {
        EXPECT_NE(drive.mountRoot, mount_) << "a loop device is no removable drive";
    }
    // Without the service, the mounts under /media stand in, this one among them.
    bool listed = false;
    for (const Drive& drive : ListMediaMounts()) {
        if (drive.mountRoot == mount_) {
            listed = true;
            EXPECT_EQ("/media/root/" + drive.label, mount_);
            EXPECT_TRUE(drive.sizeBytes && *drive.sizeBytes > 0);
            EXPECT_TRUE(drive.freeBytes);
        }
    }
    EXPECT_TRUE(listed);
}

TEST_F(RealUdisksTest, EjectRefusesAFixedDiskAndLeavesItMounted) {
    const DriveEjectResult drive = EjectDriveAt(mount_);
    EXPECT_EQ(drive.outcome, DriveEjectOutcome::kNotRemovable) << drive.detail;
    EXPECT_TRUE(Mounted(mount_));

    // The use case on a session of the stick's folder: the same answer, and that folder held
    // again.
    const std::unique_ptr<app::Session> session =
        testing::MakeSession(nullptr, testing::kTestSeed, mount_.c_str());
    ASSERT_NE(session, nullptr);
    const app::EjectResult result = app::EjectWorkingDrive(*session);
    EXPECT_GE(session->folder.Fd(), 0);
    EXPECT_EQ(session->folder.Path(), mount_);
    EXPECT_EQ(result.outcome, app::EjectOutcome::kNotRemovable) << result.detail;
    EXPECT_FALSE(result.folderLost);
    EXPECT_EQ(app::EjectMessage(Speech::Japanese(), result),
              "作業フォルダは取り外せるドライブにありません。");
    EXPECT_TRUE(Mounted(mount_));
}

TEST_F(RealUdisksTest, TheCommandLineSaysSoAndExitsWithOne) {
    WorkFolder work;
    const std::string command =
        std::string(TUNVALE_CLI_PATH) + " -C '" + mount_ + "' eject >out 2>err </dev/null";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(WorkFolder::ReadFile("err"), "作業フォルダは取り外せるドライブにありません。\n");
    EXPECT_TRUE(Mounted(mount_));
}

}  // namespace
}  // namespace tunvale
