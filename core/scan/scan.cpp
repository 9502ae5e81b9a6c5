#include "scan/scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "store/song_list.h"

namespace tunvale {

namespace {

// The transfer folder is never scanned, whatever letter case its name is written in.
constexpr char kSkippedFolder[] = "qMp3";

bool EqualsIgnoringAsciiCase(const std::string& name, const char* other) {
    const std::size_t length = std::strlen(other);
    if (name.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        char a = name[i];
        char b = other[i];
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<char>(a - 'A' + 'a');
        }
        if (b >= 'A' && b <= 'Z') {
            b = static_cast<char>(b - 'A' + 'a');
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

// Folders already entered in this walk, by device and inode. Links are followed, so the same
// folder may be met again under another path (or inside itself); it is entered only once,
// which also ends every loop. Open addressing in one table that grows by doubling, so a walk
// of many folders costs no allocation per folder.
class FolderSet {
  public:
    FolderSet() { slots_.resize(kInitialSlots); }

    // Adds the folder; false when it was already there.
    bool Insert(std::uint64_t device, std::uint64_t inode) {
        if ((used_ + 1) * 2 > slots_.size()) {
            Grow();
        }
        return Place(slots_, device, inode);
    }

  private:
    struct Slot {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool used = false;
    };
    static constexpr std::size_t kInitialSlots = 4096;  // a power of two

    static std::size_t Hash(std::uint64_t device, std::uint64_t inode) {
        std::uint64_t h = inode * 0x9E3779B97F4A7C15ULL ^ (device + 0x632BE59BD9B4E019ULL);
        h ^= h >> 29;
        return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ULL >> 16);
    }

    bool Place(std::vector<Slot>& slots, std::uint64_t device, std::uint64_t inode) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = Hash(device, inode) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (!slot.used) {
                slot = Slot{device, inode, true};
                ++used_;
                return true;
            }
            if (slot.device == device && slot.inode == inode) {
                return false;
            }
        }
    }

    void Grow() {
        std::vector<Slot> bigger(slots_.size() * 2);
        used_ = 0;
        for (const Slot& slot : slots_) {
            if (slot.used) {
                Place(bigger, slot.device, slot.inode);
            }
        }
        slots_.swap(bigger);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

class Walk {
  public:
    Walk(FileSystem& files, SongLists& lists, const char* start,
         const std::vector<std::string>& extensions, CodePage page)
        : files_(files), lists_(lists), path_(start), extensions_(extensions), page_(page) {
        path_.reserve(4096);
        for (const std::string& extension : extensions_) {
            longestExtension_ = std::max(longestExtension_, extension.size());
        }
    }

    // Matching files found after the list was full.
    std::uint32_t leftOut() const { return leftOut_; }

    void Run() {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        if (!files_.FolderIdentity(path_.c_str(), device, inode)) {
            return;  // a folder that cannot be read contributes nothing
        }
        visited_.Insert(device, inode);
        Enter(0);
    }

  private:
    bool Full() const { return lists_.count.load(std::memory_order_relaxed) >= kSongListLimit; }

    // Walks the folder whose stored path is path_ (ending in its doubled separator); `depth`
    // picks the listing buffer of this level, kept for reuse by later folders at that depth.
    void Enter(std::size_t depth) {
        if (listings_.size() <= depth) {
            listings_.resize(depth + 1);
        }
        // Taken by index: deeper levels may grow listings_ and move the vectors around.
        listings_[depth].clear();
        if (!files_.ListFolder(path_.c_str(), listings_[depth])) {
            return;
        }
        const std::size_t folderLength = path_.size();
        for (std::size_t i = 0; i < listings_[depth].size(); ++i) {
            const FolderEntry& entry = listings_[depth][i];
            if (entry.isFolder) {
                if (entry.name == "." || entry.name == ".." ||
                    EqualsIgnoringAsciiCase(entry.name, kSkippedFolder)) {
                    continue;
                }
                if (!visited_.Insert(entry.device, entry.inode)) {
                    continue;
                }
                // A name never ends in the separator here, so the doubled one always follows.
                path_.append(entry.name);
                path_.push_back(kSeparator);
                path_.push_back(kSeparator);
                Enter(depth + 1);
                path_.resize(folderLength);
            } else if (Matches(entry.name)) {
                // Past the limit the walk only counts, so the user learns what was left out.
                if (Full()) {
                    ++leftOut_;
                    continue;
                }
                path_.append(entry.name);
                Store(entry.size);
                path_.resize(folderLength);
            }
        }
    }

    // The extension is the text after the last dot; a name without one, or whose only dot
    // leads it (".mp3"), has none. It matches when, with A to Z lowered, it equals one of the
    // extensions asked for.
    bool Matches(const std::string& name) const {
        // A dot is never the second byte of a double-byte character, so a byte search finds
        // the last whole-character dot.
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) {
            return false;
        }
        const std::size_t length = name.size() - dot - 1;
        if (length > longestExtension_ || length >= kSettingTextBytes) {
            return false;
        }
        char extension[kSettingTextBytes];
        std::memcpy(extension, name.data() + dot + 1, length);
        extension[length] = '\0';
        LowerAsciiInPlace(extension, length, page_);
        for (const std::string& wanted : extensions_) {
            if (wanted.size() == length && std::memcmp(extension, wanted.data(), length) == 0) {
                return true;
            }
        }
        return false;
    }

    // Writes path_ as the next record. A path that does not fit the field keeps its first
    // 259 bytes (cut on a byte, as the list has always stored them) and is marked.
    void Store(std::uint64_t size) {
        SongImage& list = lists_.list;
        const std::uint32_t index = lists_.count.load(std::memory_order_relaxed);
        if (index >= list.size()) {
            // Doubling keeps the copies few; the scan trims the image to its songs at the end.
            list.Resize(list.size() * 2);
        }
        SongRecord& record = list[index];
        std::memset(&record, 0, sizeof record);
        const bool fits = path_.size() < kPathFieldBytes;
        const std::size_t kept = fits ? path_.size() : kPathFieldBytes - 1;
        std::memcpy(record.path, path_.data(), kept);
        record.state = fits ? SongState::Waiting : SongState::PathTooLong;
        record.number = 0;
        record.size = static_cast<std::uint32_t>(size);
        // Read by a front end while the walk runs, to show how many songs were found.
        lists_.count.store(index + 1, std::memory_order_relaxed);
    }

    FileSystem& files_;
    SongLists& lists_;
    std::string path_;
    const std::vector<std::string>& extensions_;
    CodePage page_;
    std::size_t longestExtension_ = 0;
    FolderSet visited_;
    std::vector<std::vector<FolderEntry>> listings_;
    std::uint32_t leftOut_ = 0;
};

}  // namespace

int RunScan(FileSystem& files, SongLists& lists, ScanState& scan, ScanMode mode,
            const std::vector<std::string>& extensions) {
    SongImage& list = lists.list;
    lists.count.store(0, std::memory_order_relaxed);
    scan.leftOut.store(0, std::memory_order_relaxed);
    ZeroImage(list);
    const bool create = mode == ScanMode::Create;
    if (create) {
        // Never over an existing song list: one that cannot be read still exists.
        const char* listName = scan.listName.c_str();
        if (ReadSongList(files, listName, list) != -1 || files.Exists(listName)) {
            return 0;
        }
    }
    // Every separator written twice, and two more after the folder: "/" walks as "////".
    // An empty folder names nothing to scan (the list stays empty), never the root.
    if (!scan.folder.empty()) {
        const std::string folder = scan.folder.substr(0, kScanFolderBytes);
        char start[kScanFolderBytes * 2 + 3];
        const std::size_t length =
            DoubleSeparators(folder.c_str(), start, sizeof start - 2, scan.page);
        start[length] = kSeparator;
        start[length + 1] = kSeparator;
        start[length + 2] = '\0';
        Walk walk(files, lists, start, extensions, scan.page);
        walk.Run();
        scan.leftOut.store(walk.leftOut(), std::memory_order_relaxed);
    }
    // Down to one record per song again (or the fixed size), dropping the doubling's spare.
    list.Resize(lists.count.load(std::memory_order_relaxed));
    if (create) {
        return WriteSongList(files, scan.listName.c_str(), list) == 0 ? 1 : 0;
    }
    lists.scan = list;
    return 1;
}

int ScanWorker(FileSystem& files, SongLists& lists, ScanState& scan, ScanMode mode,
               const std::vector<std::string>& extensions) {
    const int result = RunScan(files, lists, scan, mode, extensions);
    // Publishes the images and the list file written above to the thread that polls.
    scan.result.store(result, std::memory_order_release);
    return result;
}

}  // namespace tunvale
