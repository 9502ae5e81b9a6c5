// The draws of a transfer run over a list at the limit of 50,000 songs that copies 2000 of
// them, with the copies faked through the file-system seam: what the run costs besides the
// copying itself (reading and saving the list, counting, drawing, bookkeeping).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/file_system.h"
#include "platform/random.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "support/pass_through_file_system.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"

namespace {

using namespace tunvale;

constexpr std::uint32_t kSongBytes = 1u << 20;
constexpr int kCopies = 2000;

// Every song exists and every copy succeeds at once; the list is read and saved for real.
class FakedCopies : public PassThroughFileSystem {
  public:
    bool Exists(const char*) override { return true; }
    bool NameTaken(const char* path) override { return targets.count(path) != 0; }
    bool CopyNoOverwrite(const char*, const char* to) override {
        targets.insert(to);
        return true;
    }
    std::set<std::string> targets;
};

// A working folder in /tmp holding a list of 50,000 songs in 5000 albums of ten, every one
// of 1 MB, so that a capacity of 2000 MB takes exactly 2000 of them.
class LargeList {
  public:
    LargeList() {
        folder_ = (std::filesystem::temp_directory_path() / "tunvale-bench-XXXXXX").string();
        if (mkdtemp(folder_.data()) == nullptr) {
            return;
        }
        previous_ = std::filesystem::current_path().string();
        std::filesystem::current_path(folder_);
        ResetSettingsForTesting();
        ZeroImage(ListImage);
        ListImage.Resize(kSongListLimit);
        for (std::size_t i = 0; i < kSongListLimit; ++i) {
            const std::string path = "//home//listener//Music//Artist " + std::to_string(i / 100) +
                                     "//Album " + std::to_string(i / 10) + "//" +
                                     std::to_string(i % 10) + " Track.mp3";
            SongRecord& record = ListImage[i];
            std::memcpy(record.path, path.data(), path.size());
            record.size = kSongBytes;
        }
        ready_ = WriteSongList(Settings.PLAY, ListImage) == 0;
    }
    ~LargeList() {
        if (!previous_.empty()) {
            std::filesystem::current_path(previous_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    LargeList(const LargeList&) = delete;
    LargeList& operator=(const LargeList&) = delete;

    bool ready() const { return ready_; }

  private:
    std::string folder_;
    std::string previous_;
    bool ready_ = false;
};

std::string ReadAll(const char* path) {
    std::string bytes(kSongListLimit * kSongRecordSize, '\0');
    std::FILE* f = std::fopen(path, "rb");
    bytes.resize(f == nullptr ? 0 : std::fread(bytes.data(), 1, bytes.size(), f));
    if (f != nullptr) {
        std::fclose(f);
    }
    return bytes;
}

void WriteAll(const char* path, const std::string& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Every iteration starts from the same list with no song transferred and no album resumed.
void RunOverTheLimit(benchmark::State& state, int (*run)()) {
    LargeList list;
    if (!list.ready()) {
        state.SkipWithError("cannot write the list in a temporary folder");
        return;
    }
    const std::string original = ReadAll(Settings.PLAY);
    for (auto _ : state) {
        state.PauseTiming();
        WriteAll(Settings.PLAY, original);
        Settings.ADIR[0] = '\0';
        FakedCopies files;
        SetFileSystemForTesting(&files);
        ResetRunStateForTesting();
        CapacityMb.store(kCopies);
        state.ResumeTiming();
        benchmark::DoNotOptimize(run());
        state.PauseTiming();
        SetFileSystemForTesting(nullptr);
        const bool copiedAll = CopiedCount.load() == kCopies;
        state.ResumeTiming();
        if (!copiedAll) {
            state.SkipWithError("the run did not copy 2000 songs");
            break;
        }
    }
}

void BM_SongRunOverLargeList(benchmark::State& state) {
    RunOverTheLimit(state, TransferRandomSongs);
}
BENCHMARK(BM_SongRunOverLargeList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AlbumRunOverLargeList(benchmark::State& state) {
    RunOverTheLimit(state, TransferRandomAlbums);
}
BENCHMARK(BM_AlbumRunOverLargeList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
