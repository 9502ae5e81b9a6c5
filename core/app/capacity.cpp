#include "app/capacity.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/files.h"
#include "platform/language.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "transfer/run_state.h"

namespace tunvale::app {

namespace {

struct CapacityItem {
    const char* label;
    std::int32_t mb;  // 0: the free space
};

// The labels fit the box at its dialog-unit width, as "1920MB" does.
constexpr std::array<CapacityItem, 12> kItems = {{
    {"  30MB", 30},
    {"  60MB", 60},
    {" 120MB", 120},
    {" 240MB", 240},
    {" 480MB", 480},
    {" 960MB", 960},
    {"1920MB", 1920},
    {"   4GB", 4096},
    {"   8GB", 8192},
    {"  16GB", 16384},
    {"  32GB", 32768},
    {TrMark("  空き"), 0},
}};
constexpr int kFreeSpaceItem = 11;

// Items 0 to 6 are the run's own capacity table, which capacityItem has always indexed.
constexpr bool KeepsTheStoredItems() {
    for (std::size_t i = 0; i < std::size(kCapacities); ++i) {
        if (kItems[i].mb != kCapacities[i]) {
            return false;
        }
    }
    return true;
}
static_assert(KeepsTheStoredItems());
constexpr std::uint64_t kMb = 1024 * 1024;

constexpr std::int32_t kDefaultMb = 240;

// Free space less what the saves after a run need: the song list is written whole beside the
// old one before it replaces it, the settings likewise; and each copied song can waste part of
// a cluster that the byte count does not see (FAT32 clusters are up to 32 KiB), for which 1/64
// of the space is kept.
std::int32_t FreeSpaceMb(const Session& session) {
    const std::optional<std::uint64_t> free = FreeBytes(session.folder.Fd(), ".");
    if (!free) {
        return 0;
    }
    struct stat st {};
    const std::uint64_t list =
        ::fstatat(session.folder.Fd(), session.settings.songListName, &st, 0) == 0
            ? static_cast<std::uint64_t>(st.st_size)
            : 0;
    const std::uint64_t reserve =
        2 * std::max<std::uint64_t>(list, kSongListBytes) + kMb + *free / 64;
    if (*free <= reserve) {
        return 0;
    }
    const std::uint64_t mb = (*free - reserve) / kMb;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(mb, INT32_MAX));
}

}  // namespace

int CapacityItemCount() {
    return static_cast<int>(kItems.size());
}

const char* CapacityLabel(const Speech& speech, int item) {
    return item >= 0 && item < CapacityItemCount()
               ? speech.Tr(kItems[static_cast<std::size_t>(item)].label)
               : "";
}

int FreeSpaceItem() {
    return kFreeSpaceItem;
}

std::int32_t CapacityMbForItem(const Session& session, int item) {
    if (item < 0 || item >= CapacityItemCount()) {
        return kDefaultMb;
    }
    if (item == kFreeSpaceItem) {
        return FreeSpaceMb(session);
    }
    return kItems[static_cast<std::size_t>(item)].mb;
}

std::optional<int> CapacityItemForText(std::string_view text) {
    if (text == "free") {
        return kFreeSpaceItem;
    }
    std::int64_t mb = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mb);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    for (int item = 0; item < CapacityItemCount(); ++item) {
        if (item != kFreeSpaceItem && kItems[static_cast<std::size_t>(item)].mb == mb) {
            return item;
        }
    }
    return std::nullopt;
}

const char* CapacityChoicesText() {
    return "30 60 120 240 480 960 1920 4096 8192 16384 32768 free";
}

}  // namespace tunvale::app
