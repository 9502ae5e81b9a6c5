// Two sessions on two folders in one process: whatever one of them does, the other's images,
// counts, settings, scan result, run and files stay as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/background_job.h"
#include "app/scans.h"
#include "app/session.h"
#include "app/settings_view.h"
#include "app/song_list.h"
#include "app/transfer_run.h"
#include "app/working_folder.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "store/song_images.h"
#include "store/song_list_ops.h"
#include "support/test_session.h"
#include "support/work_folder.h"
#include "transfer/run_state.h"

namespace tunvale::testing {
namespace {

// Everything of a session another session could reach by mistake, and its folder's files.
struct Snapshot {
    std::string list;
    std::string scan;
    // Entries in the loaded list. MakeFolder gives the two folders 3 and 4 songs, so a count that
    // crossed over shows as a wrong number.
    std::uint32_t count = 0;
    Settings settings{};
    // A session that has not scanned since it was opened is expected to hold 2 here, and a
    // successful scan leaves 1, so a scan result landing in the wrong session changes it.
    int scanResult = 0;
    std::uint32_t scanLeftOut = 0;
    std::int32_t runState = 0;
    std::int32_t copied = 0;
    std::int64_t copiedBytes = 0;
    std::string picked;
    std::uint32_t leftOut = 0;
    // The files are kept as whole contents beside the values in memory, because an action could
    // leave the watched session's memory alone and still write into its folder.
    std::string listFile;
    std::string settingsFile;
};

// Copies everything out by value, so the snapshot stays as it was while the session goes on. The
// atomics are loaded one after another, not in one instant, so the session must have no worker
// running when this is called.
Snapshot Take(const app::Session& session, const std::string& folder) {
    Snapshot s;
    s.list = ImageBytes(session.lists.list);
    s.scan = ImageBytes(session.lists.scan);
    s.count = session.lists.count.load();
    s.settings = session.settings;
    s.scanResult = session.scan.result.load();
    s.scanLeftOut = session.scan.leftOut.load();
    s.runState = session.run.state.load();
    s.copied = session.run.copiedCount.load();
    s.copiedBytes = session.run.copiedBytes.load();
    s.picked = session.pick.song;
    s.leftOut = session.LeftOut();
    // The list's file name comes from the session's own settings. Should another session change
    // that name, this reads a different file, and the settings comparison fails as well.
    s.listFile = WorkFolder::ReadFile(folder + "/" + session.settings.songListName);
    s.settingsFile = WorkFolder::ReadFile(folder + "/" + kSettingsFileName);
    return s;
}

// The checks are EXPECT, not ASSERT, so one run reports each part that changed instead of stopping
// at the first.
void ExpectSame(const Snapshot& now, const Snapshot& before) {
    EXPECT_TRUE(SameBytes(now.list, before.list)) << "ListImage";
    EXPECT_TRUE(SameBytes(now.scan, before.scan)) << "ScanImage";
    EXPECT_EQ(now.count, before.count);
    // Compares the raw record, so a change behind the end of a text counts too.
    EXPECT_EQ(std::memcmp(&now.settings, &before.settings, sizeof now.settings), 0) << "Settings";
    EXPECT_EQ(now.scanResult, before.scanResult);
    EXPECT_EQ(now.scanLeftOut, before.scanLeftOut);
    EXPECT_EQ(now.runState, before.runState);
    EXPECT_EQ(now.copied, before.copied);
    EXPECT_EQ(now.copiedBytes, before.copiedBytes);
    EXPECT_EQ(now.picked, before.picked);
    EXPECT_EQ(now.leftOut, before.leftOut);
    EXPECT_TRUE(SameBytes(now.listFile, before.listFile)) << "the song list file";
    EXPECT_EQ(now.settingsFile, before.settingsFile);
}

// A folder with its own settings, song list, transfer folder and music.
void MakeFolder(WorkFolder& work, const std::string& name, const std::string& album, int songs) {
    // The values differ from folder to folder on purpose: "one" with album "A" and 3 songs gets
    // PLAY=one.dat, COMBODEF=3 and ADIR=A, while "two" gets two.dat, 4 and B.
    work.WriteFile(name + "/korvex.ini", "[Section1]\nPLAY=" + name +
                                             ".dat\nKAKUCYO=mp3\nCOMBODEF=" +
                                             std::to_string(songs) + "\nADIR=" + album + "\n");
    // The placeholder makes the folder exist before a transfer needs it.
    work.WriteFile(name + "/qMp3/.keep", "");
    auto image = std::make_unique<SongImage>();
    // Song 0 goes in as Transferred with a 1, the others as Waiting with a 0, so a reset has
    // something to undo and a transfer still has songs to take.
    for (int i = 0; i < songs; ++i) {
        const std::string song = "music-" + name + "/" + album + "/" + std::to_string(i) + ".mp3";
        // The file's length must agree with the size written into its entry below: song 0 has 100
        // bytes, song 2 has 102.
        work.WriteFile(song, std::string(100 + static_cast<std::size_t>(i), 's'));
        std::string stored;
        // The list stores paths with each slash doubled, so "/tmp/x" becomes "//tmp//x".
        for (const char c : work.path() + "/" + song) {
            stored += c == '/' ? std::string("//") : std::string(1, c);
        }
        (*image)[static_cast<std::size_t>(i)] =
            Song(stored, i == 0 ? SongState::Transferred : SongState::Waiting, i == 0 ? 1 : 0,
                 100 + static_cast<std::uint32_t>(i));
    }
    // The name must match the PLAY line above, as that is how the session finds its list.
    PutListFile(work, name + "/" + name + ".dat", *image);
}

// A session on the folder, its settings and its list loaded, as a front end opens it.
std::unique_ptr<app::Session> Open(const WorkFolder& work, const std::string& name) {
    // Both sessions get the same seed, so a difference between them can only come from their
    // folders and from what is done to them.
    auto session = MakeSession(nullptr, kTestSeed, (work.path() + "/" + name).c_str());
    // ASSERT cannot be used in a function that returns a value, so a null session is passed on and
    // the caller must check it.
    if (session != nullptr) {
        // The settings come first because they name the list file that LoadSongList reads.
        app::OpenSettings(*session, true);
        EXPECT_EQ(app::LoadSongList(*session), app::ListOutcome::Done);
    }
    return session;
}

// One scan on its worker, watched as the front ends watch it.
void Scan(app::Session& session, ScanMode mode) {
    app::BackgroundJob job;
    // A failing ASSERT leaves only this helper; the calling action goes on.
    ASSERT_TRUE(app::StartScan(session, job, mode, "mp3"));
    // The result is final only once the worker has ended, so the join must come before the check.
    job.Join();
    EXPECT_EQ(session.scan.result.load(), 1);
}

TEST(SessionIsolation, WhatOneSessionDoesNeverReachesTheOther) {
    const struct {
        const char* name;
        std::function<void(app::Session& acting, const std::string& music)> act;
    } actions[] = {
        {"load the list",
         [](app::Session& s, const std::string&) {
             EXPECT_EQ(app::LoadSongList(s), app::ListOutcome::Done);
         }},
        {"exclude an entry",
         [](app::Session& s, const std::string&) {
             // Entry 2 exists in both folders, the smaller of which has 3 songs.
             const unsigned entries[] = {2};
             EXPECT_EQ(app::EditEntries(s, app::EntryEdit::Exclude, entries),
                       app::ListOutcome::Done);
         }},
        {"reset every song",
         [](app::Session& s, const std::string&) {
             EXPECT_EQ(app::ResetAll(s), app::ListOutcome::Done);
         }},
        {"change and save the settings",
         [](app::Session& s, const std::string&) {
             // Each value differs from what MakeFolder wrote, such as "ogg" for mp3 and 6 for 3 or
             // 4, so a leak into the other session cannot go unnoticed.
             SetText(s.settings.extension, "ogg");
             SetText(s.settings.currentAlbum, "//elsewhere//");
             s.settings.capacityItem = 6;
             s.settings.albumMode = 1;
             EXPECT_EQ(SaveSettings(s.folder.Files(), s.settings), SettingsSave::Saved);
         }},
        {"load the settings again",
         [](app::Session& s, const std::string&) { app::OpenSettings(s, true); }},
        {"pick a random song",
         [](app::Session& s, const std::string&) {
             PickRandomSong(s.folder, s.pick, s.settings.songListName);
             EXPECT_NE(s.pick.song[0], '\0');
         }},
        {"add a music folder",
         [](app::Session& s, const std::string& music) {
             ASSERT_EQ(app::ChooseScanFolder(s, music.c_str()), app::ScanSetup::Ready);
             // Adding prepares after the folder is chosen, whereas making a new list below
             // prepares first, with the new list's name.
             app::PrepareAdd(s);
             Scan(s, ScanMode::Add);
             EXPECT_EQ(app::FinishAdd(s), app::AddOutcome::Added);
         }},
        {"make a new list",
         [](app::Session& s, const std::string& music) {
             ASSERT_EQ(app::PrepareCreate(s, "new.dat"), app::ScanSetup::Ready);
             ASSERT_EQ(app::ChooseScanFolder(s, music.c_str()), app::ScanSetup::Ready);
             Scan(s, ScanMode::Create);
             // The two flags take the new list into use and save the settings, so this action also
             // changes the acting session's list name and its settings file.
             EXPECT_EQ(app::EndCreate(s, true, true), app::CreateOutcome::Created);
         }},
        {"run a transfer",
         [](app::Session& s, const std::string&) {
             app::TransferRun run(s);
             run.Start({30, false});
             // Finish is called only after WaitFor has reported the end of the run.
             while (!run.WaitFor(std::chrono::milliseconds(20))) {
             }
             EXPECT_EQ(run.Finish(), app::RunOutcome::Saved);
             // A run that copied nothing would prove nothing about the other session.
             EXPECT_GT(s.run.copiedCount.load(), 0);
         }},
    };
    // Each way round: the first session acts while the second is watched, then the other way.
    const struct {
        const char* acting;
        const char* watched;
    } directions[] = {{"one", "two"}, {"two", "one"}};
    for (const auto& direction : directions) {
        for (const auto& action : actions) {
            SCOPED_TRACE(std::string(direction.acting) + ": " + action.name);
            // Each action starts from fresh folders, so none builds on what an earlier one left.
            // Declared before the sessions, the folder is also destroyed after them.
            WorkFolder work;
            MakeFolder(work, "one", "A", 3);
            MakeFolder(work, "two", "B", 4);
            const auto acting = Open(work, direction.acting);
            const auto watched = Open(work, direction.watched);
            ASSERT_NE(acting, nullptr);
            ASSERT_NE(watched, nullptr);
            ASSERT_EQ(watched->scan.result.load(), 2);
            const std::string watchedFolder = work.path() + "/" + direction.watched;
            // Taken once both sessions are open, so only the action can account for a difference.
            const Snapshot before = Take(*watched, watchedFolder);

            action.act(*acting, work.path() + "/music-" + direction.acting);

            ExpectSame(Take(*watched, watchedFolder), before);
            EXPECT_EQ(watched->scan.result.load(), 2);
            // Checked against the folder's real size as well: had opening the sessions already
            // mixed up the lists, both snapshots would be equally wrong and still match.
            EXPECT_EQ(watched->lists.count.load(),
                      std::string(direction.watched) == "one" ? 3u : 4u);
        }
    }
}

// The language and the code page are each session's own, handed in when it is opened: an
// English session reading CP932 beside a Japanese one reading UTF-8 in one process, each
// speaking and reading as it was opened.
TEST(SessionIsolation, EachSpeaksAndReadsAsItWasOpened) {
    WorkFolder work;
    const struct {
        Speech speech;
        CodePage page;
        const char* leftOut;     // three songs left out
        const char* extensions;  // "M\x83\x41, OGG" as the setting keeps it
    } cases[] = {
        {Speech::English(), CodePage::Cp932,
         "The song list is full at 50000 songs. 3 songs were not added.", "m\x83\x41 ogg"},
        {Speech::Japanese(), CodePage::Utf8,
         "曲数が上限の 50000 曲に達しました。3 曲は登録されていません。", "m\x83\x61 ogg"},
    };
    std::vector<std::unique_ptr<app::Session>> sessions;
    for (const auto& c : cases) {
        // Both sessions share one folder, so language and code page are what sets them apart.
        sessions.push_back(MakeSession(nullptr, kTestSeed, work.path().c_str(), c.page, c.speech));
        ASSERT_NE(sessions.back(), nullptr);
    }
    // Both are open before either speaks: neither's making changes the other.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        app::Session& session = *sessions[i];
        session.SetLeftOut(3);
        EXPECT_EQ(app::LeftOutMessage(session), cases[i].leftOut);
        // In CP932, 0x83 leads a two-byte character, so the 0x41 after it is no letter and stays.
        // Read as UTF-8, 0x41 is a plain "A" and is lowered to 0x61.
        app::SetExtensionList(session, app::TextSetting::MoreExtensions, "M\x83\x41, OGG");
        EXPECT_STREQ(app::GetText(session, app::TextSetting::MoreExtensions), cases[i].extensions);
    }
}

}  // namespace
}  // namespace tunvale::testing
