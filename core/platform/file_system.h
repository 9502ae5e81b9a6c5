// The file services that the transfer, the scan and the song list store rely on.
//
// Everything that touches the disk on behalf of a transfer run, a scan or a list save goes
// through a FileSystem handed to it, so that tests can hand a fake instead (a disk that fills
// up after N bytes, a folder that vanishes). The real implementation is plain POSIX, with every
// relative path taken from an open folder, never from the process's current folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tunvale {

// Name prefix of the temporary file a copy is written to before it gets its final name; a
// file starting with it is a copy that an interrupted run left behind. With its random letters
// the name is 13 characters, so that it takes as many directory slots as "0001.mp3" does: two
// on FAT (one long-name entry, as a name with a leading dot is no short name), three on exFAT.
// The final names then come out in the order of the temporary files (PlaceCopies).
inline constexpr const char* kPartialCopyPrefix = ".tvp-";
inline constexpr std::size_t kPartialCopyRandomChars = 8;
// The prefix that earlier versions gave their temporary copies; their leftovers are removed too.
inline constexpr const char* kOldPartialCopyPrefix = ".tunvale-part-";

// One entry of a folder listing.
struct FolderEntry {
    std::string name;          // the entry's name, bytes as the file system holds them
    bool isFolder = false;     // a folder, or a link that leads to one
    std::uint64_t size = 0;    // file size in bytes (0 for folders)
    std::uint64_t device = 0;  // st_dev of the entry (after following links)
    std::uint64_t inode = 0;   // st_ino of the entry (after following links)
    bool isLink = false;       // a link (ListFolderNoFollow only; it follows none)
};

// A copy written under its temporary name beside its target and not yet given the target's
// name (FileSystem::StageCopy). It holds the written file open until it is placed.
class StagedCopy {
  public:
    StagedCopy() = default;
    StagedCopy(StagedCopy&& other) noexcept;
    StagedCopy& operator=(StagedCopy&& other) noexcept;
    ~StagedCopy();

    std::string partial;  // the temporary name; empty when the copy was made whole at once
    std::string target;
    int fd = -1;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // True when a file or folder of that name exists (stat succeeds).
    virtual bool Exists(const char* path) = 0;

    // True when anything at all has that name, a link that leads nowhere included (lstat
    // succeeds): a name a copy must not be given.
    virtual bool NameTaken(const char* path) = 0;

    // Size in bytes of a regular file (following links); -1 when it cannot be read or is no
    // regular file.
    virtual long long FileSize(const char* path) = 0;

    // Copies `from` to `to` without ever overwriting `to`. The copy is written under a
    // temporary name beside `to`, synced and then renamed without replacing, so `to` only
    // ever appears holding the whole file. False on any failure; nothing is left behind.
    // Only a regular file is copied (never waiting on a named pipe), and never into a folder
    // that is a link leading out of the folder that holds it.
    virtual bool CopyNoOverwrite(const char* from, const char* to) = 0;

    // The two halves of CopyNoOverwrite, so that a run of copies shares its syncs, which on a
    // stick cost more than the writes. StageCopy writes `from` under a temporary name beside
    // `to` and leaves it unsynced (false on any failure, nothing left behind). PlaceCopies
    // syncs every staged copy, then gives each its final name, never replacing, the last copy
    // first (so that on FAT and exFAT the new entries lie in the order the copies were staged),
    // and makes the names durable: no final name ever holds less than the whole file. It
    // returns how many copies, from the first, are in place; the others are removed. A file system
    // that cannot stage makes each copy whole in StageCopy, with CopyNoOverwrite.
    virtual bool StageCopy(const char* from, const char* to, StagedCopy& copy);
    virtual std::size_t PlaceCopies(std::vector<StagedCopy>& copies);

    // Reads up to `capacity` bytes of the file into `buffer`; the number of bytes read, or
    // -1 when the file cannot be opened or read or is no regular file (a folder, a named
    // pipe, a device).
    virtual long ReadUpTo(const char* path, void* buffer, std::size_t capacity) = 0;

    // Replaces the whole file with `data`: written to a temporary file beside it, synced, the
    // old file renamed aside, the new one renamed in and synced again with its folder, the old
    // one removed. Bytes that would not change are not written at all. On failure the previous
    // file is left whole and false is returned. An existing file that is read-only is not
    // replaced. A link is written through only when it leads inside the folder that holds it.
    virtual bool SaveWholeFile(const char* path, const void* data, std::size_t size) = 0;

    // Lists one folder: every entry except "." and "..", sorted by name (ASCII letters folded
    // to lower case, then bytes). False when the folder cannot be listed.
    virtual bool ListFolder(const char* path, std::vector<FolderEntry>& entries) = 0;

    // Device and inode of a folder, following links; false when it cannot be read.
    virtual bool FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) = 0;

    // Reads the whole file into `contents`. False, with `contents` empty, when it cannot be
    // opened or read, is no regular file, holds more than `maxBytes` bytes, or gives fewer bytes
    // than its size.
    virtual bool ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) = 0;

    // Removes one file (never a folder); true when it is gone.
    virtual bool RemoveFile(const char* path) = 0;

    // True when `path` is a folder itself, not a link leading to one.
    virtual bool IsPlainFolder(const char* path) = 0;

    // Lists `path` as ListFolder does, but follows no link: `path` itself is opened without
    // following one (a link there lists nothing: false), and an entry that is a link is listed
    // with isLink set, whatever it leads to. For what a stick could point elsewhere.
    virtual bool ListFolderNoFollow(const char* path, std::vector<FolderEntry>& entries);

    // Removes the named entries of the folder `path`, opened without following a link, each as
    // it is (a link itself, never what it leads to; never a folder), then syncs the folder once,
    // so that no later write reuses the space of a file whose entry is still on the disk. How
    // many are gone; -1 when `path` could not be opened (missing, or a link).
    virtual long RemoveFilesNoFollow(const char* path, const std::vector<std::string>& names);

    // The name by which a reader that opens files itself (the encoder, the length reader) reads
    // the song `path` of the list: `path` itself here; files that bound where songs may come
    // from open the song and name its descriptor, which `hold` keeps open. Empty: the song may
    // not be read.
    virtual std::string SongReadName(const char* path, OwnedFd& hold);
};

// The real file system with every relative path taken from the open folder `folder` (the
// caller keeps it open for the object's life; AT_FDCWD for the current folder). `sync` stands
// in for fsync(2) in every sync when given (tests make a sync fail with it).
std::unique_ptr<FileSystem> MakeFolderFiles(int folder, int (*sync)(int fd) = nullptr);

// The real POSIX file system for the current folder (AT_FDCWD, fsync), for fakes that delegate
// to it and for paths that are absolute. It holds nothing that changes.
FileSystem& RealFiles();

// Opens a file for reading without ever waiting (a named pipe with no writer, a terminal),
// a relative path taken from the open folder `folder`: the descriptor of a regular file in
// blocking mode, or -1 (errno tells why).
int OpenRegularFile(int folder, const char* path);

// Reads from `fd` until `size` bytes are in or the file ends, going on where a signal cut a
// read short: the bytes read (fewer than `size` only at the end of the file; at most
// LONG_MAX), or -1 on an error.
long ReadFully(int fd, void* buffer, std::size_t size);

// The same from `offset` on (pread), the descriptor's own offset left where it is.
long ReadFullyAt(int fd, long long offset, void* buffer, std::size_t size);

// The names a save gives its files beside the file saved, between ".<name>" and its random
// letters: the new file while it is written, the new file once it is whole on the disk, and
// the old file while the new one goes in.
inline constexpr const char* kSaveTemporaryInfix = ".tunvale-save-";
inline constexpr const char* kSaveWholeInfix = ".tunvale-new-";
inline constexpr const char* kSaveAsideInfix = ".tunvale-old-";

// How the saves of one file are judged when what they left behind is settled.
struct SavedFileChecks {
    // The most bytes a whole save holds; a larger leftover is not read.
    std::size_t maxBytes;
    // True when a leftover's bytes are a whole save of the file.
    bool (*isWhole)(const std::string& bytes);
    // True when the file itself is there and can be read as it is, asked through `files`.
    bool (*isIntact)(FileSystem& files, const char* path);
};

// Deals with what saves of `path` cut off by a pulled stick or a crash left beside it: the new
// file while it was written (".<name>.tunvale-save-R", never taken: it may not all be on the
// disk), the new file once whole (".<name>.tunvale-new-R") and the old file put aside
// (".<name>.tunvale-old-R"). When `path` is missing or cannot be read (`isIntact`; FAT frees a
// file's clusters before a rename finishes), the newest whole new file, else the newest whole
// old one, becomes `path`, with the original's mode; only a regular file that is no link, on
// the folder's own file system, is ever read. Then every leftover on that file system that is
// no folder is removed (a link as a name only), except one that could not be read while `path`
// was not intact, or that a failed restore left (kept for the next start), and a new or old file
// with the size, modification time and very bytes of an intact `path`: a rename cut short on
// FAT can leave two names of one file, and removing one would free the other's clusters (the
// next save removes it). A relative
// `path` is taken from the open folder `folder`; the file is restored and the leftovers removed
// through the real file system of that folder.
void SettleInterruptedSaves(int folder, const char* path, const SavedFileChecks& checks);

// The same, restoring and removing through `files`, which must take relative paths from the
// same folder as `folder` (a test's fake over MakeFolderFiles(folder)).
void SettleInterruptedSaves(FileSystem& files, int folder, const char* path,
                            const SavedFileChecks& checks);

// Sorting rule of folder listings: ASCII letters folded to lower case, then the bytes.
bool FolderNameLess(const std::string& a, const std::string& b);

}  // namespace tunvale
