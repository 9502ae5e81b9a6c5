// A working folder with qMp3, real small song files under music/, and a song list file built
// record by record, for the transfer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/session.h"
#include "platform/file_system.h"
#include "store/song_list.h"
#include "support/work_folder.h"
#include "transfer/run_state.h"

namespace tunvale::testing {

// One song of a test list. The file music/<relative> is written with Bytes() bytes unless
// File(false) is given; the record's size is the file's unless Claimed() says otherwise.
struct Song {
    explicit Song(std::string path) : relative(std::move(path)) {}
    Song& Bytes(std::uint32_t value) { return bytes = value, *this; }
    Song& State(SongState value) { return state = value, *this; }
    Song& Number(std::uint16_t value) { return number = value, *this; }
    Song& File(bool written) { return file = written, *this; }
    Song& Claimed(std::uint32_t size) { return claimed = size, *this; }

    std::string relative;
    std::uint32_t bytes = 16;
    SongState state = SongState::Waiting;
    std::uint16_t number = 0;
    bool file = true;
    std::optional<std::uint32_t> claimed;
};

using TransferFunction = int (*)(RunParts);

class TransferFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh session on the working folder with `files` in place of the real file system,
    // keeping the settings and the capacity the test has set so far. The test keeps `files`
    // alive while it uses the session.
    void UseFiles(FileSystem& files);
    // The run's part of the session as a new run finds it; the settings and images stay.
    void NewRun();

    // Appends a record for the song (writing its file) and returns its list index.
    std::size_t Add(const Song& song);
    // Appends a record with the stored path exactly as given.
    std::size_t AddRecord(const std::string& stored, SongState state, std::uint16_t number,
                          std::uint32_t size);
    // The stored form of music/<relative>: absolute, every separator written twice.
    std::string Stored(const std::string& relative) const;
    // The folder text of an album whose songs lie in music/<relative>/.
    std::string AlbumFolder(const std::string& relative) const;

    // Writes the records added so far as the song list file (the whole 1,072,000 bytes, or one
    // record per song past them).
    void SaveList();
    // The song list file as it is now; fails the test unless it has the size SaveList gives.
    const SongImage& Saved();

    // Names in qMp3, sorted.
    static std::vector<std::string> TransferFolderNames();
    // The copy in qMp3 named by the record's number and extension holds the song's bytes.
    void ExpectCopied(std::size_t index, std::uint16_t number, const std::string& extension);

    WorkFolder work_;
    std::unique_ptr<app::Session> session;
    std::unique_ptr<SongImage> list_ = std::make_unique<SongImage>();
    std::unique_ptr<SongImage> saved_ = std::make_unique<SongImage>();
    std::size_t count_ = 0;
    std::vector<std::string> sources_;  // music/<relative> per index ("" for stored records)
};

// Runs a transfer of `session` on its own thread; a transfer that does not end within a minute
// aborts the test program instead of hanging it.
int RunBounded(TransferFunction run, app::Session& session);

// "     %04d  /  %04d  |%10d".
std::string ProgressText(int position, int count, std::uint32_t size);

// File contents that differ from song to song.
std::string ContentFor(const std::string& name, std::uint32_t bytes);

}  // namespace tunvale::testing
