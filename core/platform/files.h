// Small file checks of the program that are not part of a transfer or a scan.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <optional>

namespace tunvale {

// Names of 260 bytes or more are refused by every check here, as the song list and settings
// fields hold at most 259 bytes.
inline constexpr unsigned kMaxNameBytes = 259;

// The write-open test: the file exists, is not read-only (no write permission bit at all
// counts as read-only, also for root) and can be opened for writing without being created.
bool WriteOpenTest(const char* name);

// True when `name` is a folder that can be entered (opened as a directory).
bool CanEnterFolder(const char* name);

// Creates the folder `name`; true on success.
bool MakeFolder(const char* name);

// The free bytes of a file system that a user without special rights may write: f_bavail
// blocks. The blocks a file system keeps for root (5 % on ext4 by default) are no room for a
// run, which would fill the stick and then fail to save the song list.
std::uint64_t UserFreeBytes(const struct statvfs& info);

// UserFreeBytes of the file system holding `path`; nothing when it cannot be asked.
std::optional<std::uint64_t> FreeBytes(const char* path);

}  // namespace tunvale
