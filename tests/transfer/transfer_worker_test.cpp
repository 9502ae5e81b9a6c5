/*
 * Runs the transfer worker on real folders and checks what it leaves in the session and in the
 * saved song list. One test starts the worker on its own thread and polls the session's shared run
 * values until the state turns Done, then holds everything it sampled against the saved list.
 * Another runs it once per album mode value, and the last calls the leftover removal on its own. A
 * list has to go through SaveList before a run, since the worker reads it from disk.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "settings/settings.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"
#include "transfer_fixture.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

using TransferWorkerTest = TransferFixture;

// The worker on its own thread, watched the way the window's 50 ms timer watches it.
TEST_F(TransferWorkerTest, AWatchedRunHandsOverItsCountersAndLines) {
    // Ten songs to a folder, A0 to A5. The indexes 3, 10, ... 59 get no file, so 9 songs end
    // Missing and 51 are copied.
    for (int i = 0; i < 60; ++i) {
        Add(Song("A" + std::to_string(i / 10) + "/" + std::to_string(i) + ".mp3")
                .Bytes(2000 + static_cast<std::uint32_t>(i))
                .File(i % 7 != 3));
    }
    SaveList();
    work_.WriteFile("qMp3/.tunvale-part-left", "an interrupted copy");
    // Stale counts the worker has to reset. The bytes start at 0 instead, so that they can be
    // checked as never falling from the first poll on.
    session->run.copiedCount.store(5);
    session->run.failedCount.store(5);
    session->run.copiedBytes.store(0);
    session->run.state.store(Running);

    std::thread worker([this] { TransferWorker(session->ForRun()); });
    std::set<std::string> seen;
    std::int32_t lastCount = 0;
    std::int32_t lastBytes = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Read before the counters: once Done is seen with acquire, the values loaded below are
        // the final ones. Read after them, it could end the loop on samples taken before the last
        // song.
        const bool done = session->run.state.load(std::memory_order_acquire) == Done;
        char line[kProgressLineBytes];
        session->run.progressLine.Load(line);
        seen.insert(std::string(line, sizeof line));
        // The explicit length keeps the bytes after the text, so leftovers of a longer line would
        // show.
        const std::int32_t count = session->run.copiedCount.load();
        const std::int32_t bytes = session->run.copiedBytes.load();
        // A real fifth copy is skipped as well, which loses nothing: the next count is still held
        // against lastCount.
        if (!done && count != 5) {  // the reset may not have happened yet
            EXPECT_GE(count, lastCount);
            lastCount = count;
        }
        EXPECT_GE(bytes, lastBytes);
        lastBytes = bytes;
        EXPECT_GE(RunPercent(bytes, session->run.capacityMb.load()), 0);
        if (done) {
            break;
        }
        // Leaving the test here would destroy a joinable thread, which terminates the process
        // without this message, and joining could wait forever.
        if (std::chrono::steady_clock::now() > deadline) {
            std::fputs("the transfer worker did not finish within a minute\n", stderr);
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    worker.join();

    // After Done the counters and the list describe the whole run.
    const SongImage& saved = Saved();
    // The blank line is allowed because a poll may come before the first song's line.
    std::set<std::string> lines = {std::string(kProgressLineBytes, '\0')};
    std::int32_t copied = 0;
    std::int32_t missing = 0;
    std::int32_t bytes = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (saved[i].state == SongState::Transferred) {
            ++copied;
            bytes += static_cast<std::int32_t>(saved[i].size);
            std::string text = ProgressText(static_cast<int>(i) + 1, 60, saved[i].size);
            text.resize(kProgressLineBytes, '\0');
            lines.insert(text);
        } else {
            EXPECT_EQ(saved[i].state, SongState::Missing);
            ++missing;
        }
    }
    EXPECT_EQ(session->run.copiedCount.load(), copied);
    EXPECT_EQ(session->run.failedCount.load(), missing);
    EXPECT_EQ(session->run.copiedBytes.load(), bytes);
    EXPECT_EQ(copied + missing, 60);
    // Checked in this direction only, since polls 50 ms apart can miss lines. A line mixed from
    // two songs would be caught here.
    for (const std::string& line : seen) {
        EXPECT_EQ(lines.count(line), 1u) << "a line no song produced: " << line.c_str();
    }
    EXPECT_FALSE(fs::exists("qMp3/.tunvale-part-left"));
}

TEST_F(TransferWorkerTest, RunsAlbumsOnlyWhenAlbumIsExactly1) {
    const struct {
        int album;
        bool albums;
    } cases[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
    // The only song is already Transferred, so no round copies anything and the same list serves
    // all four.
    Add(Song("A/1.mp3").State(SongState::Transferred).Number(1));
    SaveList();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.album);
        session->settings.albumMode = c.album;
        SetText(session->settings.currentAlbum, "");
        std::memset(session->lists.scan.data(), 0, kSongListBytes);
        std::strcpy(session->lists.scan[0].path, "untouched");
        session->run.state.store(Running);
        session->run.copiedCount.store(7);
        session->run.failedCount.store(3);

        EXPECT_EQ(RunBounded(TransferWorker, *session), 0);

        // An album run rebuilds its table in session->lists.scan; a song run leaves it alone.
        EXPECT_STREQ(session->lists.scan[0].path,
                     c.albums ? AlbumFolder("A").c_str() : "untouched");
        EXPECT_EQ(session->run.state.load(), Done);
        EXPECT_EQ(session->run.copiedCount.load(), 0);
        EXPECT_EQ(session->run.failedCount.load(), 0);
    }
}

TEST_F(TransferWorkerTest, LeftoverCopiesAreRemovedAndNothingElse) {
    // The first two files carry the prefixes that are removed. The others stay: a different hidden
    // name, the prefix in mid-name, and a folder that carries it.
    work_.WriteFile("qMp3/.tvp-Ab3dE6gH", "partial");
    work_.WriteFile("qMp3/.tunvale-part-abc123", "partial, from an earlier version");
    work_.WriteFile("qMp3/0001.mp3", "a song");
    work_.WriteFile("qMp3/.hidden", "a user's file");
    work_.WriteFile("qMp3/x.tunvale-part-", "a user's file");
    fs::create_directory("qMp3/.tunvale-part-folder");

    RemoveLeftoverCopies(session->folder.Files());

    EXPECT_EQ(TransferFolderNames(), (std::vector<std::string>{".hidden", ".tunvale-part-folder",
                                                               "0001.mp3", "x.tunvale-part-"}));

    fs::remove_all("qMp3");
    RemoveLeftoverCopies(session->folder.Files());  // no folder: nothing to do, nothing created
    EXPECT_FALSE(fs::exists("qMp3"));
}

}  // namespace
}  // namespace tunvale::testing
