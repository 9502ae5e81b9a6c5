// The watcher's fill of a stick nobody watches: it copies only songs from beneath the music
// folder chosen on this computer, of the extensions chosen there; a list that names anything
// else, a stick whose own files are links, and a stick another program holds copy nothing.
#include "app/auto_fill.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/folder_lock.h"
#include "app/song_list.h"
#include "app/transfer_run.h"
#include "app/working_folder.h"
#include "platform/file_system.h"
#include "support/test_session.h"
#include "support/work_folder.h"
#include "transfer/run_state.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

// The arguments reach the shell unquoted, so a space splits them. The result is the raw status of
// std::system, where 0 means that the program ran and succeeded.
int Cli(const std::string& args) {
    return std::system((std::string(TUNVALE_CLI_PATH) + " " + args + " >/dev/null 2>&1").c_str());
}

class AutoFillTest : public ::testing::Test {
  protected:
    // A stick whose list holds three songs of music/a and one of music/b.
    void SetUp() override {
        // song[2] is the digit of the name, so a/1.mp3 holds 3000 times '1' and no two songs have
        // the same bytes.
        for (const char* song : {"a/1.mp3", "a/2.mp3", "a/3.mp3", "b/4.mp3"}) {
            work_.WriteFile(std::string("music/") + song, std::string(3000, song[2]));
        }
        fs::create_directory("stick");
        optIn_.uuid = "1234-ABCD";
        optIn_.types = {"vfat"};
        optIn_.extensions = "mp3";
        optIn_.musicFolder = work_.path() + "/music";
    }

    // The list always covers the whole music folder, whatever optIn_ says, so a test can narrow
    // optIn_ and have a list that goes beyond it. A failed ASSERT here leaves only this helper;
    // the test itself goes on.
    void MakeList() { ASSERT_EQ(Cli("-C " + stick_ + " create " + work_.path() + "/music"), 0); }

    // Reads optIn_ as it stands at the call, so tests change it beforehand. Progress is dropped,
    // and the last callback answers false each time, so a stop is never asked.
    app::AutoFillReport Fill() {
        return app::RunAutoFill(
            Speech::Japanese(), CodePage::Utf8, optIn_, stick_, [](const app::AutoFillProgress&) {},
            [] { return false; });
    }

    // Throws when qMp3 does not exist, so a test that expects no copies checks for the folder
    // first or makes it. The order of the names is unspecified.
    std::vector<std::string> Copies() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(stick_ + "/qMp3")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Must stay declared before stick_, whose initializer calls work_.path(); members are built in
    // the order of their declaration.
    WorkFolder work_;
    const std::string stick_ = work_.path() + "/stick";
    app::StickOptIn optIn_;
};

TEST_F(AutoFillTest, AStickOfSongsFromTheMusicFolderIsFilled) {
    // A link that stays beneath the folder is a song of it too.
    fs::create_symlink("1.mp3", "music/a/again.mp3");
    // The walk that makes the list must find again.mp3, so the link is made first.
    MakeList();
    const app::AutoFillReport report = Fill();
    EXPECT_EQ(report.outcome, app::AutoFillOutcome::kFilled) << report.detail;
    // Four songs from SetUp and the link again.mp3, which becomes a copy of its own.
    EXPECT_EQ(report.copied, 5);
    EXPECT_EQ(Copies().size(), 5u);
    EXPECT_EQ(app::AutoFillMessage(Speech::Japanese(), report, "R&B"), "R&B: 5 曲を転送しました。");
}

// One song out of place refuses the whole run. In the first case the three songs of music/a would
// qualify, but b/4.mp3 lies outside music/a, so not even those three are copied.
TEST_F(AutoFillTest, AListNamingAnythingElseCopiesNothing) {
    work_.WriteFile("secret.mp3", "not a song of the folder");
    const struct {
        const char* name;
        std::string musicFolder;
        std::string extensions;
        bool linkOut;
    } cases[] = {
        {"a song outside the chosen folder", work_.path() + "/music/a", "mp3", false},
        {"an extension not chosen", work_.path() + "/music", "flac,ogg", false},
        {"a link reaching out of the folder", work_.path() + "/music", "mp3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("stick");
        fs::create_directory("stick");
        // Takes away the link itself, not secret.mp3, and does nothing when there is none. The
        // cases thus stay independent of their order.
        fs::remove("music/a/out.mp3");
        if (c.linkOut) {
            fs::create_symlink(work_.path() + "/secret.mp3", "music/a/out.mp3");
        }
        MakeList();
        optIn_.musicFolder = c.musicFolder;
        optIn_.extensions = c.extensions;
        // Taken after the list is made and before the fill, to show that a refused run leaves the
        // list's bytes as they were.
        const std::string list = WorkFolder::ReadFile("stick/qPlayLst.dat");

        const app::AutoFillReport report = Fill();
        EXPECT_EQ(report.outcome, app::AutoFillOutcome::kOutsideMusic);
        // An empty qMp3 is accepted. The exists check comes first because Copies() throws without
        // the folder.
        EXPECT_FALSE(fs::exists("stick/qMp3") && !Copies().empty());
        EXPECT_EQ(WorkFolder::ReadFile("stick/qPlayLst.dat"), list);
        EXPECT_NE(app::AutoFillMessage(Speech::Japanese(), report, "S").find("音楽フォルダの外"),
                  std::string::npos);
        // The detail names the song by its path in the list. For the link that is music/a/out.mp3,
        // not the secret.mp3 it leads to.
        EXPECT_TRUE(report.detail.starts_with(work_.path() + "/music/")) << report.detail;
    }
}

TEST_F(AutoFillTest, TheSticksOwnFilesAreNotFollowedThroughLinks) {
    MakeList();
    fs::create_directory("elsewhere");
    fs::create_directory_symlink(work_.path() + "/elsewhere", "stick/qMp3");
    EXPECT_EQ(Fill().outcome, app::AutoFillOutcome::kLinkOnStick);
    EXPECT_TRUE(fs::is_empty("elsewhere"));

    fs::remove("stick/qMp3");
    // The settings keep their content and stay readable through the link, so the refusal can only
    // come from korvex.ini being a link.
    fs::rename("stick/korvex.ini", "korvex.ini");
    fs::create_symlink(work_.path() + "/korvex.ini", "stick/korvex.ini");
    EXPECT_EQ(Fill().outcome, app::AutoFillOutcome::kLinkOnStick);
    EXPECT_FALSE(fs::exists("stick/qMp3"));
}

TEST_F(AutoFillTest, AStickAnotherProgramHoldsIsLeftAlone) {
    MakeList();
    // The lock belongs to this session, so it must live until Fill() has returned. Being in the
    // same process does not let the fill share it.
    std::unique_ptr<app::Session> window = MakeSession(nullptr, kTestSeed, stick_.c_str());
    ASSERT_EQ(app::LockWorkingFolder(*window), app::LockOutcome::kHeld);
    const app::AutoFillReport report = Fill();
    EXPECT_EQ(report.outcome, app::AutoFillOutcome::kBusy);
    EXPECT_FALSE(fs::exists("stick/qMp3"));
    EXPECT_NE(app::AutoFillMessage(Speech::Japanese(), report, "S").find("他のプログラム"),
              std::string::npos);
}

TEST_F(AutoFillTest, ASongToEncodeIsReadBeneathTheFolderToo) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no ffmpeg";
    }
    ASSERT_EQ(std::system("ffmpeg -v error -f lavfi -i sine=f=440:d=1 -c:a flac music/a/5.flac"),
              0);
    // MakeList() passes no --ext, so the list is made here with both extensions; otherwise the
    // FLAC song might not be in it.
    ASSERT_EQ(Cli("-C " + stick_ + " create " + work_.path() + "/music --ext mp3,flac"), 0);
    ASSERT_EQ(Cli("-C " + stick_ + " config PLAYERFMT mp3"), 0);
    optIn_.extensions = "mp3,flac";
    const app::AutoFillReport report = Fill();
    ASSERT_EQ(report.outcome, app::AutoFillOutcome::kFilled) << report.detail;
    // The four MP3 songs of SetUp and the one encoded from 5.flac.
    EXPECT_EQ(report.copied, 5);
    // Every copy on the stick is an MP3 now, the encoded song among them.
    for (const std::string& name : Copies()) {
        EXPECT_TRUE(name.ends_with(".mp3")) << name;
    }
}

TEST_F(AutoFillTest, AStopAskedEndsTheRunAsASavedOne) {
    MakeList();
    std::unique_ptr<app::Session> session = MakeSession(nullptr, kTestSeed, stick_.c_str());
    ASSERT_EQ(app::LoadSongList(*session), app::ListOutcome::Done);
    ASSERT_EQ(app::LockWorkingFolder(*session), app::LockOutcome::kHeld);
    // Copies() below needs qMp3 to exist even though nothing is copied into it.
    ASSERT_TRUE(app::MakeTransferFolder(*session));
    // Set before Start, so the test also requires that starting a run does not clear a stop
    // already asked.
    session->run.stopAsked.store(true);
    app::TransferRun run(*session);
    // The songs come to 4 x 3000 = 12,000 bytes, far below a 30 MB run, so the size limit cannot
    // be what keeps the count at 0.
    run.Start({30, false, false});
    while (!run.WaitFor(std::chrono::milliseconds(20))) {
    }
    EXPECT_EQ(run.Finish(), app::RunOutcome::Saved);
    EXPECT_EQ(session->run.copiedCount.load(), 0);
    EXPECT_TRUE(Copies().empty());
}

TEST(AutoFillOptIns, TheFileKeepsEachStickAndSkipsWhatItCannotRead) {
    WorkFolder work;
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", work.path().c_str(), 1), 0);
    work.WriteFile("tunvale/auto-fill",
                   "# comment\n"
                   "AAAA-1111\tvfat,exfat\t1\tmp3,flac\t/music\n"
                   "broken line\n"
                   "BBBB-2222\text4\t0\tmp3\trelative/music\n"  // a music folder must be absolute
                   "CCCC-3333\texfat\t0\togg\t/other music\n");
    EXPECT_EQ(app::OptInFilePath(), work.path() + "/tunvale/auto-fill");
    // Of the five lines, the comment, the broken line and the one with a relative folder are
    // dropped, which leaves AAAA-1111 and CCCC-3333.
    EXPECT_EQ(app::LoadOptIns().size(), 2u);
    const std::optional<app::StickOptIn> found = app::FindOptIn("AAAA-1111", "exfat");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->eject);
    EXPECT_EQ(found->extensions, "mp3,flac");
    EXPECT_EQ(found->musicFolder, "/music");
    // Only the types the user named: a stick that claims the same UUID on ext4 is not it.
    EXPECT_FALSE(app::FindOptIn("AAAA-1111", "ext4"));
    // Fields are parted by tabs alone, so the space in the folder's name survives.
    EXPECT_EQ(app::FindOptIn("CCCC-3333", "exfat")->musicFolder, "/other music");
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tunvale::testing
