// tunvale-cli eject and fill --eject against a mocked udisks2: the real program, in a folder
// that is a mount point of its own (a small tmpfs standing in for the stick).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "store/song_list.h"
#include "support/udisks_mock.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using testing::UdisksMock;
using testing::WorkFolder;
using Events = std::vector<std::string>;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs tunvale-cli -C FOLDER ARGS from the current folder.
CliRun Cli(const std::string& folder, const std::string& args) {
    const std::string command = std::string(TUNVALE_CLI_PATH) + " -C '" + folder + "' " + args +
                                " >cli-out 2>cli-err </dev/null";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, WorkFolder::ReadFile("cli-out"),
            WorkFolder::ReadFile("cli-err")};
}

class CliEjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mock_.Ready()) << mock_.Failure();
        stick_ = work_.path() + "/stick";
        ASSERT_EQ(::mkdir(stick_.c_str(), 0777), 0);
        if (::mount("tmpfs", stick_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) {
            GTEST_SKIP() << "no stick: mounting a tmpfs is not permitted here ("
                         << std::strerror(errno) << ")";
        }
        mounted_ = true;
        mock_.AddDrive("Stick", "usb", true, true);
        mock_.AddFilesystem("sdb1", "Stick", "MUSIC", 4194304, {stick_});
        mock_.AddDrive("Other", "usb", true, true);
        mock_.AddFilesystem("sdc1", "Other", "OTHER", 4194304, {"/media/me/OTHER"});
    }
    void TearDown() override {
        if (mounted_) {
            ::umount2(stick_.c_str(), MNT_DETACH);
        }
    }

    void WriteStickSongList() {
        work_.WriteFile("song.mp3", std::string(5000, 's'));
        static SongImage image;
        ZeroImage(image);
        image[0].state = SongState::Waiting;
        std::strncpy(image[0].path, (work_.path() + "/song.mp3").c_str(), kPathFieldBytes - 1);
        image[0].size = 5000;
        ASSERT_EQ(WriteSongList(RealFiles(), (stick_ + "/qPlayLst.dat").c_str(), image), 0);
    }

    UdisksMock mock_;
    WorkFolder work_;
    std::string stick_;
    bool mounted_ = false;
};

TEST_F(CliEjectTest, FillThenEjectPowersOffTheSticksDriveOnly) {
    WriteStickSongList();
    const CliRun run = Cli(stick_, "fill --capacity 30 --eject");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 曲伝送しました。"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ドライブを抜いてください。"), std::string::npos) << run.out;
    EXPECT_EQ(WorkFolder::ReadFile(stick_ + "/qMp3/0001.mp3"), std::string(5000, 's'));
    EXPECT_EQ(mock_.Events(), (Events{"unmount sdb1", "poweroff Stick"}));
}

TEST_F(CliEjectTest, FailuresExitWithOneAndSayWhy) {
    mock_.SetUnmountError("sdb1", "org.freedesktop.UDisks2.Error.DeviceBusy");
    CliRun run = Cli(stick_, "eject");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("使用中"), std::string::npos) << run.err;

    // A fill that fails leaves the stick in: the user sees why and can try again.
    run = Cli(stick_, "fill --eject");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ドライブは取り外していません。"), std::string::npos) << run.err;

    run = Cli(work_.path(), "eject");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("取り外せるドライブにありません"), std::string::npos) << run.err;

    EXPECT_EQ(Cli(stick_, "eject now").status, 2);
    EXPECT_EQ(mock_.Events(), Events{});
}

// A stick named relatively (or the folder the program was started in) is still found again
// after a failed eject, though the program has left the folder it was started in.
TEST_F(CliEjectTest, AFailedEjectReturnsToAStickNamedRelatively) {
    mock_.SetUnmountError("sdb1", "org.freedesktop.UDisks2.Error.DeviceBusy");
    const CliRun run = Cli("stick", "eject");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("使用中"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("作業フォルダに戻れませんでした。"), std::string::npos) << run.err;
}

// The service's answer to the unmount is lost: the program says what the mount table shows.
TEST_F(CliEjectTest, ALostAnswerIsReportedAsWhatHappened) {
    mock_.LoseUnmountAnswer("sdb1", false);
    CliRun run = Cli(stick_, "eject");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ドライブはまだマウントされています。"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("動いていません"), std::string::npos) << run.err;

    mock_.LoseUnmountAnswer("sdb1", true);
    run = Cli(stick_, "eject");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("ドライブを抜いてください。"), std::string::npos) << run.out;
    EXPECT_EQ(mock_.Events(), (Events{"unmount sdb1", "poweroff Stick"}));
}

}  // namespace
}  // namespace tunvale
