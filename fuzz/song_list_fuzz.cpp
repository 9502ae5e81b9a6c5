// A song list of arbitrary bytes through the list's reading and every row format, then
// through whole-list operations and song and album transfers, against files held in memory.
// Whatever the bytes, nothing crashes or hangs, what is read is what the file layout promises,
// and every list written is whole.
//
// An input is the song list file as it is, except one that ends in "LONG": that stands for a
// list longer than the fixed size, which inputs of a few kilobytes never reach. Its bytes
// before the last six, repeated, make a file of kSongListBytes plus as many bytes as the
// little-endian u16 before "LONG" says, modulo 16 records (records past the fixed size, a cut
// last record; more would only make the input slower).
//
// The last of the list's bytes (in a file of whole records, the top byte of a song's size,
// which any value suits) chooses what runs after the reading: nothing, one whole-list
// operation, or all of them in turn, and the transfers' capacity. Each whole-list operation
// zeroes, reads and writes back a whole list image, so running all of them on every input
// would cost far more than everything else the input does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/session.h"
#include "platform/file_system.h"
#include "platform/files.h"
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

    // Back to the song list alone. The list's string keeps its storage, so that an input does
    // not allocate a whole list again.
    std::string& OnlyList() {
        for (auto it = files.begin(); it != files.end();) {
            it = it->first == tunvale::kDefaultSongListName ? std::next(it) : files.erase(it);
        }
        return files[tunvale::kDefaultSongListName];
    }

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

// One session for the whole run: a session holds three whole-list images, far more to make
// than an input costs to run. Every field the operations below read or leave changed is set
// back before each input, so that an input runs the same after any other.
struct Harness {
    MemoryFiles files;
    tunvale::app::Session session{tunvale::FolderHandle(), ".",    tunvale::Speech::Japanese(),
                                  tunvale::CodePage::Utf8, &files, 1u};
    // The reading's image, all zero between inputs: an input clears only what its read filled.
    tunvale::SongImage read;

    tunvale::app::Session& Fresh() {
        session.settings = tunvale::DefaultSettings();
        session.lists.count.store(0);
        session.pick.song.clear();
        session.pick.loaded = false;  // the first pick reads the list again
        session.run.state.store(tunvale::Idle);
        session.run.capacityMb.store(0);
        session.run.copiedBytes.store(0);
        session.run.copiedCount.store(0);
        session.run.failedCount.store(0);
        session.run.progressLine.Clear();
        session.run.failure.store(tunvale::TransferFailure::None);
        session.run.notDecoded.clear();
        session.SetLeftOut(0);
        return session;
    }
};

// The whole-list work that the knob chooses.
enum class Work { None, AddAndMerge, Pick, Songs, Albums, Reset, All, kCount };

// Makes the song list file an input stands for; returns how many of the input's bytes are the
// list's (all of them but a long list's trailer).
std::size_t MakeListFile(const std::uint8_t* data, std::size_t size, std::string& file) {
    constexpr char kLong[] = "LONG";
    constexpr std::size_t kTrailer = 2 + sizeof kLong - 1;
    if (size < kTrailer || std::memcmp(data + size - 4, kLong, 4) != 0) {
        file.assign(reinterpret_cast<const char*>(data), size);
        return size;
    }
    const std::size_t body = size - kTrailer;
    const std::size_t extra =
        (data[body] | std::size_t{data[body + 1]} << 8) % (16 * tunvale::kSongRecordSize);
    file.assign(tunvale::kSongListBytes + extra, '\0');
    // The body once, then what is already there doubled until the file is full.
    std::size_t done = std::min(body, file.size());
    std::memcpy(file.data(), data, done);
    while (done != 0 && done < file.size()) {
        const std::size_t more = std::min(done, file.size() - done);
        std::memcpy(file.data() + done, file.data(), more);
        done += more;
    }
    return body;
}

// The fixed size, or one whole record per song of a larger list.
void CheckListWhole(MemoryFiles& files) {
    const std::size_t size = files.files[tunvale::kDefaultSongListName].size();
    Check(size == tunvale::kSongListBytes ||
          (size > tunvale::kSongListBytes && size % tunvale::kSongRecordSize == 0 &&
           size <= tunvale::kSongListLimit * tunvale::kSongRecordSize));
}

// Reads the list as every operation does and checks it against the file layout: the bytes read
// are the file's first bytes, and the image is longer than the fixed size only when record
// 3999 is in use, then one record per whole record of the file, up to the limit. Then formats
// and compares the rows of the records that `listBytes` (the input's own bytes) fill, and of
// those from record 3999 on; the rest of a long list only repeats them.
void CheckReading(MemoryFiles& files, const char* list, std::size_t listBytes,
                  tunvale::SongImage& image) {
    using namespace tunvale;
    const std::string& file = files.files[list];
    const long read = ReadSongList(files, list, image);
    Check(read >= 0 && std::memcmp(image.data(), file.data(), static_cast<std::size_t>(read)) == 0);
    std::size_t records = kSongListRecords;
    if (file.size() >= kSongListBytes && file[kSongListBytes - kSongRecordSize + 4] != '\0') {
        records = std::clamp(file.size() / kSongRecordSize, kSongListRecords, kSongListLimit);
    }
    Check(image.size() == records &&
          static_cast<std::size_t>(read) == std::min(file.size(), records * kSongRecordSize));

    // Only records the read filled: the image was all zero before it.
    const auto recordsIn = [](std::size_t bytes) {
        return (bytes + kSongRecordSize - 1) / kSongRecordSize;
    };
    const std::size_t filled = recordsIn(static_cast<std::size_t>(read));
    const std::size_t own = std::min(filled, recordsIn(listBytes));
    const auto checkRows = [&image](std::size_t from, std::size_t to) {
        char row[kSongRowBytes];
        for (std::size_t i = from; i < to; ++i) {
            if (!IsUsed(image[i]) && image[i].state == SongState::Waiting) {
                continue;
            }
            Check(FormatSongRow(image[i], static_cast<unsigned>(i + 1), row, CodePage::Utf8) <
                  kSongRowBytes);
            // The sorted views rely on a consistent order: swapping the rows flips the sign.
            const auto a = static_cast<unsigned>(i + 2);
            const auto b = static_cast<unsigned>((i * 7919) % kSongListRecords + 2);
            Check(Sign(CompareSongRows(image, a, b, CodePage::Utf8)) ==
                  -Sign(CompareSongRows(image, b, a, CodePage::Utf8)));
            Check(CompareSongRows(image, a, a, CodePage::Utf8) == 0);
        }
    };
    checkRows(0, own);
    checkRows(std::max(own, kSongListRecords - 1), filled);

    // All zero again for the next input, without zeroing a whole image.
    std::memset(image.data(), 0, static_cast<std::size_t>(read));
    image.Resize(kSongListRecords);
}

// The list's songs scanned again and added after themselves, then the list rebuilt from that
// scan, so that every song is held twice when the merge looks it up.
void AddAndMerge(tunvale::app::Session& session, const char* list) {
    using namespace tunvale;
    CountSongs(session.folder.Files(), session.lists, list);
    session.lists.scan = session.lists.list;
    Check(AppendScannedSongs(session.folder.Files(), session.lists, list) == 1 ||
          LeadingCount(session.lists.list) == kSongListLimit);
    CountSongs(session.folder.Files(), session.lists, list);
    (void)MergeScannedSongs(session.folder.Files(), session.lists, list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tunvale;
    static Harness harness;
    MemoryFiles& files = harness.files;
    app::Session& session = harness.Fresh();
    const char* list = session.settings.songListName;

    const std::size_t listBytes = MakeListFile(data, size, files.OnlyList());
    const std::uint8_t knob = listBytes > 0 ? data[listBytes - 1] : 0;
    // The album a stopped album run stands at: the first record's path, when there is one.
    if (size > 8) {
        char adir[kSettingTextBytes] = {};
        std::memcpy(adir, data + 4, std::min<std::size_t>(size - 4, 40));
        SetText(session.settings.currentAlbum, adir);
    }

    CheckReading(files, list, listBytes, harness.read);

    constexpr unsigned kWorks = static_cast<unsigned>(Work::kCount);
    const auto work = static_cast<Work>(knob % kWorks);
    session.run.capacityMb = kCapacities[knob / kWorks % std::size(kCapacities)];
    const bool all = work == Work::All;
    if (work == Work::AddAndMerge || all) {
        AddAndMerge(session, list);
    }
    if (work == Work::Pick || all) {
        for (int i = 0; i < 3; ++i) {
            PickRandomSong(session.folder, session.pick, list);
        }
    }
    if (work == Work::Songs || all) {
        Check(TransferRandomSongs(session.ForRun()) == 0);
        CheckListWhole(files);
    }
    if (work == Work::Albums || all) {
        Check(TransferRandomAlbums(session.ForRun()) == 0);
        CheckListWhole(files);
    }
    if (work == Work::Reset || all) {
        Check(ResetAllSongs(session.folder.Files(), session.lists, list) == 1);
        CheckListWhole(files);
    }
    return 0;
}
