/*
 * Builds a song list in memory, writes it as raw records to the file a transfer reads, and loads
 * that file back for the checks. Add and AddRecord fill list_ at count_ and keep sources_ in step,
 * SaveList writes the records out, RunBounded runs the transfer, and Saved reads the result into
 * the separate image saved_. ExpectCopied then uses sources_ to compare a copy with its original.
 */
#include "transfer_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/random.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "support/test_session.h"
#include "transfer/run_state.h"

namespace tunvale::testing {

namespace fs = std::filesystem;

void TransferFixture::SetUp() {
    ASSERT_FALSE(work_.path().empty());
    session = MakeSession();
    ASSERT_NE(session, nullptr);
    session->run.capacityMb.store(30);
    ASSERT_TRUE(fs::create_directory("qMp3"));
    ASSERT_TRUE(fs::create_directory("music"));
}

void TransferFixture::TearDown() {
    session.reset();
}

void TransferFixture::UseFiles(FileSystem& files) {
    auto next = MakeSession(&files);
    ASSERT_NE(next, nullptr);
    next->settings = session->settings;
    next->run.capacityMb.store(session->run.capacityMb.load());
    // This destroys the old session, so references into it end here. Counters and images start
    // fresh in the new one.
    session = std::move(next);
}

void TransferFixture::NewRun() {
    session->run.state.store(Idle);
    session->run.capacityMb.store(0);
    session->run.copiedBytes.store(0);
    session->run.copiedCount.store(0);
    session->run.failedCount.store(0);
    session->run.progressLine.Clear();
}

std::string TransferFixture::Stored(const std::string& relative) const {
    const std::string plain = work_.path() + "/music/" + relative;
    std::string doubled;
    for (char c : plain) {
        doubled += c;
        if (c == '/') {
            doubled += c;
        }
    }
    return doubled;
}

std::string TransferFixture::AlbumFolder(const std::string& relative) const {
    // The folder text ends in the first separator of the pair before the file name.
    const std::string song = Stored(relative + "/x");
    // "Rock" gives a text ending in "//Rock//x"; dropping two characters leaves "//Rock/".
    return song.substr(0, song.size() - 2);
}

std::size_t TransferFixture::Add(const Song& song) {
    if (song.file) {
        work_.WriteFile("music/" + song.relative, ContentFor(song.relative, song.bytes));
    }
    const std::size_t index = AddRecord(Stored(song.relative), song.state, song.number,
                                        song.claimed.value_or(song.bytes));
    sources_[index] = "music/" + song.relative;
    return index;
}

std::size_t TransferFixture::AddRecord(const std::string& stored, SongState state,
                                       std::uint16_t number, std::uint32_t size) {
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_LT(count_, kSongListLimit);
    EXPECT_LT(stored.size(), kPathFieldBytes);
    if (count_ >= list_->size()) {
        list_->Resize(list_->size() * 2);
    }
    SongRecord& record = (*list_)[count_];
    record.state = state;
    record.number = number;
    // No terminator is written: the path ends at a zero already in the record. Tests that restart
    // at index 0 therefore zero the image first, or the tail of a longer old path would remain.
    std::memcpy(record.path, stored.data(), std::min(stored.size(), kPathFieldBytes - 1));
    record.size = size;
    sources_.resize(count_ + 1);
    return count_++;
}

void TransferFixture::SaveList() {
    // A short list is filled up to the fixed size; a longer one is cut at count_, without the
    // spare records that doubling leaves.
    const std::size_t records = std::max(kSongListRecords, count_);
    work_.WriteFile(
        session->settings.songListName,
        std::string(reinterpret_cast<const char*>(list_->data()), records * kSongRecordSize));
}

const SongImage& TransferFixture::Saved() {
    const std::string bytes = WorkFolder::ReadFile(session->settings.songListName);
    EXPECT_EQ(bytes.size(), std::max(kSongListRecords, count_) * kSongRecordSize);
    // Each call reuses saved_, so a reference from an earlier call shows the newer contents.
    ZeroImage(*saved_);
    saved_->Resize(bytes.size() / kSongRecordSize);
    std::memcpy(saved_->data(), bytes.data(), std::min(bytes.size(), saved_->bytes()));
    return *saved_;
}

std::vector<std::string> TransferFixture::TransferFolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("qMp3")) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

void TransferFixture::ExpectCopied(std::size_t index, std::uint16_t number,
                                   const std::string& extension) {
    char name[64];
    // Number 42 with "mp3" gives qMp3/0042.mp3. An empty extension keeps the dot, as in qMp3/0005.
    std::snprintf(name, sizeof name, "qMp3/%04d.%s", static_cast<int>(number), extension.c_str());
    ASSERT_TRUE(fs::exists(name)) << name;
    const std::string copy = WorkFolder::ReadFile(name);
    EXPECT_EQ(copy, WorkFolder::ReadFile(sources_.at(index))) << name;
}

int RunBounded(TransferFunction run, app::Session& session) {
    std::packaged_task<int()> task([run, &session] { return run(session.ForRun()); });
    std::future<int> result = task.get_future();
    std::thread worker(std::move(task));
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fputs("a transfer run did not end within a minute\n", stderr);
        // Joining would wait forever, and a std::thread destroyed while joinable terminates the
        // program anyway, without the message.
        std::abort();
    }
    worker.join();
    // An exception thrown by the run is rethrown here, on the test's thread.
    return result.get();
}

std::string ProgressText(int position, int count, std::uint32_t size) {
    char text[80];
    std::snprintf(text, sizeof text, "     %04d  /  %04d  |%10d", position, count,
                  static_cast<int>(size));
    return text;
}

std::string ContentFor(const std::string& name, std::uint32_t bytes) {
    std::string content(bytes, '\0');
    std::uint32_t state = 2166136261u;
    for (char c : name) {
        // The name alone sets the start value, so equal names give equal bytes on every run.
        state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    for (char& c : content) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after few steps.
        c = static_cast<char>(state >> 24);
    }
    return content;
}

}  // namespace tunvale::testing
