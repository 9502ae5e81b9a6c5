// The folder scan and its hand-over values.
//
// A scan walks its folder and every folder below it (depth first, each folder's entries in
// sorted order, a folder already entered never entered again) and makes one record per file
// whose extension is the one asked for. Stored paths write every separator twice. Once the list
// holds kSongListLimit songs the walk goes on only to count the files it leaves out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/text.h"
#include "store/song_list.h"

namespace tunvale {

inline constexpr std::size_t kScanFolderBytes = 260;

// Whether a scan makes a new song list file or leaves its songs in lists.scan for an add or
// the start-up maintenance.
enum class ScanMode { Create, Add };

// A scan's state: what it walks, the list a create makes, and what it hands over.
struct ScanState {
    std::string folder;  // the folder to scan, no final separator; empty scans nothing
    // The song list file a create writes, never over an existing file. Lets a new list be made
    // beside the one in use without touching the settings.
    std::string listName;
    // The code page of the paths walked and the extensions compared: the session's.
    CodePage page = CodePage::Utf8;
    // 2 undecided or cancelled, 1 success, 0 failure; written last by the scan worker
    // (release).
    std::atomic<int> result{2};
    // The matching files the last scan found past kSongListLimit and so left out of the list;
    // written before the result, so a front end that has seen the result may read it.
    std::atomic<std::uint32_t> leftOut{0};
};

// Scans scan.folder into lists.list for files whose extension is one of `extensions` (lower
// case, as NormalizeExtension leaves them), then writes the list file scan.listName (create,
// never over an existing file) or copies lists.list into lists.scan (add). 1 success, 0 failure.
int RunScan(FileSystem& files, SongLists& lists, ScanState& scan, ScanMode mode,
            const std::vector<std::string>& extensions);

// The scan worker's body: RunScan, then scan.result := its result (release). Returns it.
int ScanWorker(FileSystem& files, SongLists& lists, ScanState& scan, ScanMode mode,
               const std::vector<std::string>& extensions);

}  // namespace tunvale
