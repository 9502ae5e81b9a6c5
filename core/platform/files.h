// Small file checks of the program that are not part of a transfer or a scan, and the open
// folder a session works in.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tunvale {

// Names of 260 bytes or more are refused by every check here, as the song list and settings
// fields hold at most 259 bytes.
inline constexpr unsigned kMaxNameBytes = 259;

// Every check here takes a relative name from the open folder `folder` (AT_FDCWD for the
// current folder); an absolute one is taken as it is.

// The write-open test: the file exists, is not read-only (no write permission bit at all
// counts as read-only, also for root) and can be opened for writing without being created.
bool WriteOpenTest(int folder, const char* name);

// True when `name` is a folder that can be entered (opened as a directory).
bool CanEnterFolder(int folder, const char* name);

// True when this process may create files in the folder `name` (a read-only mount or a folder
// without write permission says no).
bool CanWriteIn(int folder, const char* name);

// Creates the folder `name`; true on success.
bool MakeFolder(int folder, const char* name);

// The free bytes of a file system that a user without special rights may write: f_bavail
// blocks. The blocks a file system keeps for root (5 % on ext4 by default) are no room for a
// run, which would fill the stick and then fail to save the song list.
std::uint64_t UserFreeBytes(const struct statvfs& info);

// UserFreeBytes of the file system holding `path`; nothing when it cannot be asked.
std::optional<std::uint64_t> FreeBytes(int folder, const char* path);

// The folder that holds the running program ("" when unknown): where it finds what it brings
// along (its catalogs, its codec module) relative to itself.
std::string ProgramFolder();

// Opens the folder `path` for working in: a descriptor the caller owns (close-on-exec), or -1
// (errno tells why). It keeps naming the same folder when the folder is renamed or moved.
int OpenFolder(const char* path);

// Owns one open descriptor and closes it when it goes. Moves, never copies.
class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    ~OwnedFd();
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    // The descriptor, or -1 when none is held.
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// An open folder, as a session holds its working folder.
using FolderHandle = OwnedFd;

}  // namespace tunvale
