// The folder scan and its hand-over values.
//
// A scan walks ScanFolder and every folder below it (depth first, each folder's entries in
// sorted order, a folder already entered never entered again) and makes one record per file
// whose extension is the one asked for. Stored paths write every separator twice. Once the list
// holds kSongListLimit songs the walk goes on only to count the files it leaves out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace tunvale {

inline constexpr std::size_t kScanFolderBytes = 260;

// Whether a scan makes a new song list file or leaves its songs in ScanImage for an add or
// the start-up maintenance.
enum class ScanMode { Create, Add };

// The scan's part of a session: what it walks and what it hands over.
struct ScanSession : SettingsSession {
    using SettingsSession::SettingsSession;

    char ScanFolder[kScanFolderBytes] = {};  // the folder to scan, no final separator
    // The song list file a create writes; empty means songListName. Lets a new list be made beside
    // the one in use without touching the settings.
    char ScanListName[kScanFolderBytes] = {};
    // 2 undecided or cancelled, 1 success, 0 failure; written last by the scan worker
    // (release).
    std::atomic<int> ScanResult{2};
    // The matching files the last scan found past kSongListLimit and so left out of the list;
    // written before ScanResult, so a front end that has seen the result may read it.
    std::atomic<std::uint32_t> ScanLeftOut{0};
};

// Scans ScanFolder into ListImage for files whose extension is one of `extensions` (lower
// case, as NormalizeExtension leaves them), then writes the list file (create, never over an
// existing file) or copies ListImage into ScanImage (add). 1 success, 0 failure.
int RunScan(ScanSession& session, ScanMode mode, const std::vector<std::string>& extensions);
// The same for one extension.
int RunScan(ScanSession& session, ScanMode mode, const char* extension);

// The scan worker's body: RunScan, then ScanResult := its result (release). Returns it.
int ScanWorker(ScanSession& session, ScanMode mode, const std::vector<std::string>& extensions);

}  // namespace tunvale
