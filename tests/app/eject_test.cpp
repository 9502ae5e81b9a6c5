#include "app/eject.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/folder_lock.h"
#include "support/test_session.h"
#include "support/udisks_mock.h"
#include "support/work_folder.h"
#include "transfer/run_state.h"

namespace tunvale::app {
namespace {

using tunvale::testing::UdisksMock;
using tunvale::testing::WorkFolder;
using Events = std::vector<std::string>;

// The folder the session holds open, as the system names it now; empty when it holds none.
std::string FolderOf(const Session& session) {
    if (session.folder.Fd() < 0) {
        return "";
    }
    const std::string link = "/proc/self/fd/" + std::to_string(session.folder.Fd());
    char path[PATH_MAX];
    return realpath(link.c_str(), path) != nullptr ? path : "";
}

// The work folder plays the stick: a mount table names it a mount point (kept outside it), and
// the mocked service knows it as the file system of a USB stick.
class EjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mock_.Ready()) << mock_.Failure();
        char table[] = "/tmp/tunvale-mountinfo-XXXXXX";
        const int fd = mkstemp(table);
        ASSERT_GE(fd, 0);
        const std::string lines = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / " + work_.path() +
                                  " rw - vfat /dev/sdb1 rw\n";
        ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        close(fd);
        mountInfo_ = table;
        mock_.AddDrive("Stick", "usb", true, true);
        mock_.AddFilesystem("sdb1", "Stick", "MUSIC", 8000000000, {work_.path()});
        mock_.AddDrive("Other", "usb", true, true);
        mock_.AddFilesystem("sdc1", "Other", "OTHER", 8000000000, {"/media/me/OTHER"});
        session = tunvale::testing::MakeSession();
        ASSERT_NE(session, nullptr);
        // As the window holds it while it works on the stick.
        ASSERT_EQ(LockWorkingFolder(*session), LockOutcome::kHeld);
    }
    void TearDown() override { unlink(mountInfo_.c_str()); }

    UdisksMock mock_;
    WorkFolder work_;
    std::string mountInfo_;
    std::unique_ptr<Session> session;
};

TEST_F(EjectTest, LeavesTheSticksFolderAndPowersTheStickOff) {
    const EjectResult result = EjectWorkingDrive(*session, mountInfo_);
    EXPECT_EQ(result.outcome, EjectOutcome::kEjected) << result.detail;
    EXPECT_TRUE(result.poweredOff);
    EXPECT_EQ(result.mountRoot, work_.path());
    EXPECT_LT(session->folder.Fd(), 0) << "the session holds nothing of the stick";
    EXPECT_FALSE(session->Lock().Held()) << "nor its lock";
    EXPECT_EQ(mock_.Events(), (Events{"unmount sdb1", "poweroff Stick"}));
    EXPECT_EQ(EjectMessage(Speech::Japanese(), result),
              "ドライブを取り外す準備が出来ました。ドライブを抜いてください。");
}

TEST_F(EjectTest, EachFailureSaysWhyAndStaysInTheFolder) {
    const struct {
        const char* name;
        const char* unmountError;
        bool running;
        bool fixedDisk;
        EjectOutcome outcome;
        const char* message;
    } cases[] = {
        {"run", "", true, false, EjectOutcome::kRunning, "伝送中"},
        {"busy", "org.freedesktop.UDisks2.Error.DeviceBusy", false, false, EjectOutcome::kBusy,
         "使用中"},
        {"refused", "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", false, false,
         EjectOutcome::kRefused, "許可されませんでした"},
        {"failed", "org.freedesktop.UDisks2.Error.Failed", false, false, EjectOutcome::kFailed,
         "target is busy"},
        {"fixed disk", "", false, true, EjectOutcome::kNotRemovable,
         "取り外せるドライブにありません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock_.SetUnmountError("sdb1", c.unmountError);
        session->run.state.store(c.running ? Running : Idle);
        const EjectResult result = EjectWorkingDrive(
            *session, c.fixedDisk ? std::string("/proc/self/mountinfo") : mountInfo_);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_NE(EjectMessage(Speech::Japanese(), result).find(c.message), std::string::npos)
            << EjectMessage(Speech::Japanese(), result);
        EXPECT_FALSE(result.folderLost);
        EXPECT_GE(session->folder.Fd(), 0);
        EXPECT_EQ(FolderOf(*session), work_.path()) << "the program goes on in its folder";
        EXPECT_TRUE(HoldsWorkingFolder(*session)) << "and holds it still";
        EXPECT_EQ(mock_.Events(), Events{});
    }
    // And once the cause is gone, the same call works.
    mock_.SetUnmountError("sdb1", "");
    session->run.state.store(Idle);
    EXPECT_EQ(EjectWorkingDrive(*session, mountInfo_).outcome, EjectOutcome::kEjected);
}

// The service unmounted the stick, or did nothing, and its answer was lost. The stick is a real
// mount here (a small tmpfs) so that the mock can unmount it as the service would.
class LostAnswerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mock_.Ready()) << mock_.Failure();
        stick_ = work_.path() + "/stick";
        ASSERT_EQ(::mkdir(stick_.c_str(), 0777), 0);
        if (::mount("tmpfs", stick_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
            GTEST_SKIP() << "no stick: mounting a tmpfs is not permitted here ("
                         << std::strerror(errno) << ")";
        }
        mock_.AddDrive("Stick", "usb", true, true);
        mock_.AddFilesystem("sdb1", "Stick", "MUSIC", 1048576, {stick_});
        // A table that still names the stick after it went: the unmount ends after the check.
        work_.WriteFile("stale-mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:99 / " +
                                               stick_ + " rw - tmpfs tmpfs rw\n");
        OpenStick();
    }
    void TearDown() override {
        session.reset();
        ::umount2(stick_.c_str(), MNT_DETACH);
    }

    // A session on the stick; the process itself stays outside it, as the front ends leave
    // the folder they were started in.
    void OpenStick() {
        session =
            tunvale::testing::MakeSession(nullptr, tunvale::testing::kTestSeed, stick_.c_str());
        ASSERT_NE(session, nullptr);
        // Held as the window holds it: the unmount below is real, and an open of the stick
        // that the eject kept would make it fail.
        ASSERT_EQ(LockWorkingFolder(*session), LockOutcome::kHeld);
    }

    UdisksMock mock_;
    WorkFolder work_;
    std::string stick_;
    std::unique_ptr<Session> session;
};

TEST_F(LostAnswerTest, SaysWhatReallyHappenedAndNeverGoesOnElsewhere) {
    const struct {
        const char* name;
        bool unmounts;
        bool staleTable;
        EjectOutcome outcome;
        bool folderLost;
        bool holdsStick;  // the session holds the stick's folder afterwards (else none)
        const char* message;
    } cases[] = {
        {"unmounted", true, false, EjectOutcome::kEjected, false, false,
         "ドライブを抜いてください。"},
        {"still mounted", false, false, EjectOutcome::kNoAnswer, false, true,
         "応答がなく、ドライブはまだマウントされています。"},
        {"gone after the check", true, true, EjectOutcome::kNoAnswer, true, false,
         "作業フォルダに戻れませんでした。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock_.LoseUnmountAnswer("sdb1", c.unmounts);
        const EjectResult result = EjectWorkingDrive(
            *session, c.staleTable ? work_.path() + "/stale-mountinfo" : kMountInfo);
        EXPECT_EQ(result.outcome, c.outcome) << result.detail;
        EXPECT_EQ(result.folderLost, c.folderLost);
        EXPECT_EQ(session->folder.Fd() >= 0, c.holdsStick);
        EXPECT_EQ(FolderOf(*session), c.holdsStick ? stick_ : std::string());
        EXPECT_EQ(HoldsWorkingFolder(*session), c.holdsStick);
        const std::string message = EjectMessage(Speech::Japanese(), result);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.find("動いていません"), std::string::npos) << message;
        if (c.unmounts) {
            ASSERT_EQ(::mount("tmpfs", stick_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"),
                      0);
            OpenStick();
        }
        mock_.Reset();
        mock_.AddDrive("Stick", "usb", true, true);
        mock_.AddFilesystem("sdb1", "Stick", "MUSIC", 1048576, {stick_});
    }
}

TEST(EjectWithoutService, SaysSoAndStaysInTheFolder) {
    UdisksMock bus(/*withService=*/false);
    ASSERT_TRUE(bus.Ready()) << bus.Failure();
    WorkFolder work;
    work.WriteFile("mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / " + work.path() +
                                    " rw - vfat /dev/sdb1 rw\n");
    const auto session = tunvale::testing::MakeSession();
    ASSERT_NE(session, nullptr);
    const EjectResult result = EjectWorkingDrive(*session, work.path() + "/mountinfo");
    EXPECT_EQ(result.outcome, EjectOutcome::kNoService);
    EXPECT_NE(EjectMessage(Speech::Japanese(), result).find("udisks2"), std::string::npos);
    EXPECT_FALSE(result.folderLost);
    EXPECT_EQ(FolderOf(*session), work.path());
}

}  // namespace
}  // namespace tunvale::app
