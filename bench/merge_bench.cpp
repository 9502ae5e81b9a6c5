// The start-up merge of a fresh scan into a full song list, against the plain nested loop
// over both lists, and the sort of a full list view by row text; at the fixed size of 4000
// songs and at the limit of 50,000.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "store/song_list_ops.h"
#include "store/song_row.h"
#include "support/pass_through_file_system.h"
#include "support/test_session.h"

namespace {

using namespace tunvale;

// The real file system, except that whole-file saves are dropped: measures the merge alone.
class NoSaveFiles : public PassThroughFileSystem {
  public:
    bool SaveWholeFile(const char*, const void*, std::size_t) override { return true; }
};

void SetPath(SongRecord& record, const std::string& path) {
    std::memset(record.path, 0, kPathFieldBytes);
    std::memcpy(record.path, path.data(), std::min(path.size(), kPathFieldBytes - 1));
}

// `songs` listed songs with long shared folder prefixes, and a scan of the same collection in
// another order where one song in ten is new.
struct Lists {
    std::unique_ptr<SongImage> list = std::make_unique<SongImage>();
    std::unique_ptr<SongImage> scan = std::make_unique<SongImage>();

    explicit Lists(std::size_t songs = kSongListRecords) {
        std::mt19937 random(11);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < songs; ++i) {
            paths.push_back("//home//listener//Music//Artist " + std::to_string(i / 120) +
                            "//Album " + std::to_string(i / 12) + "//" + std::to_string(i % 12) +
                            " Track.mp3");
        }
        ZeroImage(*list);
        list->Resize(songs);
        for (std::size_t i = 0; i < songs; ++i) {
            SetPath((*list)[i], paths[i]);
            (*list)[i].state = SongState::Transferred;
            (*list)[i].number = static_cast<std::uint16_t>(i + 1);
            (*list)[i].size = 4'000'000;
        }
        std::shuffle(paths.begin(), paths.end(), random);
        ZeroImage(*scan);
        scan->Resize(songs);
        for (std::size_t i = 0; i < songs; ++i) {
            SetPath((*scan)[i], i % 10 == 0 ? paths[i] + ".new" : paths[i]);
            (*scan)[i].size = 5'000'000;
        }
    }
};

void NestedLoopMerge(const SongImage& list, SongImage& scan) {
    for (std::size_t s = 0; s < scan.size() && IsUsed(scan[s]); ++s) {
        for (std::size_t t = 0; t < list.size() && IsUsed(list[t]); ++t) {
            if (std::memcmp(scan[s].path, list[t].path, kPathFieldBytes) == 0) {
                scan[s] = list[t];
            }
        }
    }
}

void MergeOnly(benchmark::State& state, std::size_t songs) {
    const Lists lists(songs);
    NoSaveFiles noSave;
    const auto session = testing::MakeSession(&noSave);
    if (session == nullptr) {
        state.SkipWithError("cannot open the current folder");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        session->lists.list = *lists.list;
        session->lists.scan = *lists.scan;
        state.ResumeTiming();
        benchmark::DoNotOptimize(MergeScannedSongs(session->folder.Files(), session->lists,
                                                   session->settings.songListName));
    }
}

void BM_MergeScannedSongs(benchmark::State& state) {
    MergeOnly(state, kSongListRecords);
}
BENCHMARK(BM_MergeScannedSongs)->Unit(benchmark::kMicrosecond);

// 50,000 × 50,000: the nested loop would take minutes here, so it has no counterpart.
void BM_MergeScannedSongsLarge(benchmark::State& state) {
    MergeOnly(state, kSongListLimit);
}
BENCHMARK(BM_MergeScannedSongsLarge)->Unit(benchmark::kMillisecond);

void BM_NestedLoopMerge(benchmark::State& state) {
    const Lists lists;
    auto scan = std::make_unique<SongImage>();
    for (auto _ : state) {
        state.PauseTiming();
        *scan = *lists.scan;
        state.ResumeTiming();
        NestedLoopMerge(*lists.list, *scan);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NestedLoopMerge)->Unit(benchmark::kMillisecond);

// The merge with its real save of the list file into a temporary folder.
void BM_MergeScannedSongsWithSave(benchmark::State& state) {
    const Lists lists;
    std::string folder = (std::filesystem::temp_directory_path() / "tunvale-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    if (const auto session = testing::MakeSession(nullptr, testing::kTestSeed, folder.c_str())) {
        for (auto _ : state) {
            state.PauseTiming();
            session->lists.list = *lists.list;
            session->lists.scan = *lists.scan;
            state.ResumeTiming();
            if (MergeScannedSongs(session->folder.Files(), session->lists,
                                  session->settings.songListName) != 1) {
                state.SkipWithError("the list could not be saved");
                break;
            }
        }
    } else {
        state.SkipWithError("cannot open the temporary folder");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_MergeScannedSongsWithSave)->Unit(benchmark::kMillisecond);

// Sorting a full list view by row text, as the sorted song list window does.
void SortRows(benchmark::State& state, std::size_t songs) {
    const Lists lists(songs);
    const SongImage& image = *lists.scan;
    std::vector<unsigned> values(songs + 2);
    for (auto _ : state) {
        std::iota(values.begin(), values.end(), 0u);
        std::reverse(values.begin(), values.end());
        std::sort(values.begin(), values.end(), [&image](unsigned a, unsigned b) {
            return CompareSongRows(image, a, b, CodePage::Utf8) < 0;
        });
        benchmark::DoNotOptimize(values.data());
    }
}

void BM_SortSongRows(benchmark::State& state) {
    SortRows(state, kSongListRecords);
}
BENCHMARK(BM_SortSongRows)->Unit(benchmark::kMillisecond);

void BM_SortSongRowsLarge(benchmark::State& state) {
    SortRows(state, kSongListLimit);
}
BENCHMARK(BM_SortSongRowsLarge)->Unit(benchmark::kMillisecond);

}  // namespace
