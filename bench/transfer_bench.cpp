// The draws of a transfer run over a list at the limit of 50,000 songs that copies 2000 of
// them, with the copies faked through the file-system seam: what the run costs besides the
// copying itself (reading and saving the list, counting, drawing, bookkeeping).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/session.h"
#include "platform/file_system.h"
#include "store/song_list.h"
#include "support/pass_through_file_system.h"
#include "support/test_session.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"

namespace {

using namespace tunvale;

constexpr std::uint32_t kSongBytes = 1u << 20;
constexpr int kCopies = 2000;

// Every song exists and every copy succeeds at once; the list is read and saved for real.
class FakedCopies : public PassThroughFileSystem {
  public:
    explicit FakedCopies(FileSystem& real) : PassThroughFileSystem(real) {}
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
        // The folder's own session writes the list; each run gets a fresh one over the copies.
        home_ = testing::MakeSession(nullptr, std::nullopt, folder_.c_str());
        if (home_ == nullptr) {
            return;
        }
        SongImage& image = home_->lists.list;
        ZeroImage(image);
        image.Resize(kSongListLimit);
        for (std::size_t i = 0; i < kSongListLimit; ++i) {
            const std::string path = "//home//listener//Music//Artist " + std::to_string(i / 100) +
                                     "//Album " + std::to_string(i / 10) + "//" +
                                     std::to_string(i % 10) + " Track.mp3";
            SongRecord& record = image[i];
            std::memcpy(record.path, path.data(), path.size());
            record.size = kSongBytes;
        }
        ready_ = WriteSongList(home_->folder.Files(), home_->settings.songListName, image) == 0;
    }
    ~LargeList() {
        home_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    LargeList(const LargeList&) = delete;
    LargeList& operator=(const LargeList&) = delete;

    bool ready() const { return ready_; }
    const std::string& folder() const { return folder_; }
    // The real file system of the folder, for the fakes to pass through to.
    FileSystem& files() { return home_->folder.Files(); }
    std::string listPath() const { return folder_ + "/" + home_->settings.songListName; }

  private:
    std::string folder_;
    std::unique_ptr<tunvale::app::Session> home_;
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
void RunOverTheLimit(benchmark::State& state, int (*run)(RunParts)) {
    LargeList list;
    if (!list.ready()) {
        state.SkipWithError("cannot write the list in a temporary folder");
        return;
    }
    const std::string listPath = list.listPath();
    const std::string original = ReadAll(listPath.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        WriteAll(listPath.c_str(), original);
        FakedCopies files(list.files());
        auto session = testing::MakeSession(&files, std::nullopt, list.folder().c_str());
        if (session == nullptr) {
            state.SkipWithError("cannot open the temporary folder");
            break;
        }
        session->run.capacityMb.store(kCopies);
        state.ResumeTiming();
        benchmark::DoNotOptimize(run(session->ForRun()));
        state.PauseTiming();
        const bool copiedAll = session->run.copiedCount.load() == kCopies;
        session.reset();  // its images are freed outside the measured run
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
