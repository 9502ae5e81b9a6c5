// The folder scan and its hand-over values.
//
// A scan walks ScanFolder and every folder below it (depth first, each folder's entries in
// sorted order, a folder already entered never entered again) and makes one record per file
// whose extension equals KAKUCYO. Stored paths write every separator twice. Once the list
// holds kSongListLimit songs the walk goes on only to count the files it leaves out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tunvale {

inline constexpr std::size_t kScanFolderBytes = 260;

extern char ScanFolder[kScanFolderBytes];  // the folder to scan, no final separator
extern int AddMode;                        // 0 create a song list file, 1 leave ScanImage
// The song list file a create writes; empty means PLAY. Lets a new list be made beside the
// one in use without touching the settings.
extern char ScanListName[kScanFolderBytes];
// 2 undecided or cancelled, 1 success, 0 failure; written last by the scan worker (release).
extern std::atomic<int> ScanResult;
// The matching files the last scan found past kSongListLimit and so left out of the list;
// written before ScanResult, so a front end that has seen the result may read it.
extern std::atomic<std::uint32_t> ScanLeftOut;
extern int MaintenanceRunning;  // 1 while start-up maintenance runs the prompt

// Scans ScanFolder into ListImage, then writes the list file PLAY (create, never over an
// existing file) or copies ListImage into ScanImage (add). 1 success, 0 failure.
int RunScan();

// Walks one folder given in the stored form (ending in its doubled separator).
void WalkFolder(const char* folderPath);

// The scan worker's body: RunScan, then ScanResult := its result (release). Returns it.
int ScanWorker();

// Scan state back to its start-up values (tests).
void ResetScanForTesting();

}  // namespace tunvale
