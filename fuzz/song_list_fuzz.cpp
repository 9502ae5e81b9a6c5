// A song list of arbitrary bytes through every whole-list operation, every row format and a
// song and an album transfer, against an in-memory file system. Whatever the bytes, nothing
// crashes or hangs, and every list written is whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "app/session.h"
#include "app/working_folder.h"
#include "platform/file_system.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "store/song_list_ops.h"
#include "store/song_row.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

int Sign(int value) {
    return (value > 0) - (value < 0);
}

std::uint32_t Hash(const char* text) {
    std::uint32_t hash = 2166136261u;
    for (; *text != '\0'; ++text) {
        hash = (hash ^ static_cast<unsigned char>(*text)) * 16777619u;
    }
    return hash;
}

// Files live in a map; whether a song's source exists and whether a copy succeeds follow
// from a hash of its name, so a run sees every outcome.
class MemoryFiles : public tunvale::FileSystem {
  public:
    std::map<std::string, std::string> files;

    bool Exists(const char* path) override { return files.count(path) != 0 || Hash(path) % 5 != 0; }
    bool NameTaken(const char* path) override { return files.count(path) != 0; }
    long long FileSize(const char* path) override {
        const auto found = files.find(path);
        return found == files.end() ? -1 : static_cast<long long>(found->second.size());
    }
    bool CopyNoOverwrite(const char* from, const char* to) override {
        Check(std::strncmp(to, "qMp3/", 5) == 0 && std::strstr(to, "/..") == nullptr);
        if (files.count(to) != 0 || Hash(from) % 7 == 0) {
            return false;
        }
        files[to] = from;
        return true;
    }
    long ReadUpTo(const char* path, void* buffer, std::size_t capacity) override {
        const auto found = files.find(path);
        if (found == files.end()) {
            return -1;
        }
        const std::size_t size = std::min(capacity, found->second.size());
        std::memcpy(buffer, found->second.data(), size);
        return static_cast<long>(size);
    }
    bool SaveWholeFile(const char* path, const void* data, std::size_t size) override {
        files[path].assign(static_cast<const char*>(data), size);
        return true;
    }
    bool ListFolder(const char*, std::vector<tunvale::FolderEntry>&) override { return false; }
    bool FolderIdentity(const char*, std::uint64_t&, std::uint64_t&) override { return false; }
    bool ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) override {
        const auto found = files.find(path);
        contents = found != files.end() && found->second.size() <= maxBytes ? found->second : "";
        return found != files.end() && found->second.size() <= maxBytes;
    }
    bool RemoveFile(const char* path) override {
        files.erase(path);
        return true;
    }
    bool IsPlainFolder(const char*) override { return false; }
};

// The fixed size, or one whole record per song of a larger list.
void CheckListWhole(MemoryFiles& files) {
    const std::size_t size = files.files["qPlayLst.dat"].size();
    Check(size == tunvale::kSongListBytes ||
          (size > tunvale::kSongListBytes && size % tunvale::kSongRecordSize == 0 &&
           size <= tunvale::kSongListLimit * tunvale::kSongRecordSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tunvale;
    MemoryFiles files;
    // A fresh session for every input, its files in memory and its draws seeded by the size.
    std::unique_ptr<app::Session> opened;
    Check(app::OpenWorkingFolder(".", opened, &files, static_cast<std::uint32_t>(size)) ==
          app::FolderOutcome::Opened);
    app::Session& session = *opened;
    const char* list = session.Settings.PLAY;

    // The first bytes choose the run's settings, the rest is the song list file.
    const std::uint8_t knobs = size > 0 ? data[0] : 0;
    files.files["qPlayLst.dat"].assign(reinterpret_cast<const char*>(data), size);
    if (size > 8) {
        char adir[kSettingTextBytes] = {};
        std::memcpy(adir, data + 4, std::min<std::size_t>(size - 4, 40));
        SetText(session.Settings.ADIR, adir);
    }

    CountSongs(session, list);
    const SongImage& image = session.ListImage;
    char row[kSongRowBytes];
    for (std::uint32_t i = 0; i < image.size(); ++i) {
        // Only what the bytes filled; the all-zero tail would only cost time.
        if (!IsUsed(image[i]) && image[i].state == SongState::Waiting) {
            continue;
        }
        Check(FormatSongRow(image[i], i + 1, row) < kSongRowBytes);
        // The sorted views rely on a consistent order: swapping the rows flips the sign.
        const unsigned a = i + 2;
        const unsigned b = (i * 7919) % kSongListRecords + 2;
        Check(Sign(CompareSongRows(image, a, b)) == -Sign(CompareSongRows(image, b, a)));
        Check(CompareSongRows(image, a, a) == 0);
    }

    session.ScanImage = session.ListImage;
    Check(AppendScannedSongs(session, list) == 1 ||
          LeadingCount(session.ListImage) == kSongListLimit);
    CountSongs(session, list);
    (void)MergeScannedSongs(session, list);
    for (int i = 0; i < 3; ++i) {
        PickRandomSong(session, list);
    }

    session.CapacityMb = kCapacities[knobs % 7];
    session.Settings.ALBUM = knobs & 0x80 ? 1 : 0;
    Check(TransferRandomSongs(session) == 0);
    CheckListWhole(files);
    Check(TransferRandomAlbums(session) == 0);
    CheckListWhole(files);
    Check(ResetAllSongs(session, list) == 1);
    CheckListWhole(files);
    return 0;
}
