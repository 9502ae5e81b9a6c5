#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tunvale {

namespace {

constexpr std::size_t kCopyBufferBytes = 1u << 20;
constexpr std::size_t kSendfileChunk = 1u << 30;
constexpr int kNameAttempts = 100;

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    void Release() { fd_ = -1; }

  private:
    int fd_;
};

// The folder part of a path ("." when there is none); '/' never occurs inside a multi-byte
// character of the code pages in use, so a byte search is enough.
std::string FolderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return ".";
    }
    if (slash == path) {
        return "/";
    }
    return std::string(path, static_cast<std::size_t>(slash - path));
}

std::string BaseOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string(path) : std::string(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// The real path of `path` taken from the open folder `folder` (links and dot names resolved);
// empty when it cannot be resolved. realpath(3) knows no folder descriptor: a relative path is
// resolved below the folder's entry in /proc, which names the folder where it is now, also
// after it was renamed.
std::string RealPath(int folder, const char* path) {
    std::string full;
    if (folder == AT_FDCWD || path[0] == '/') {
        full = path;
    } else {
        full = "/proc/self/fd/" + std::to_string(folder) + "/" + path;
    }
    char* resolved = ::realpath(full.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

// True when the real path `inner` is `outer` itself or lies below it.
bool IsWithin(const std::string& inner, const std::string& outer) {
    if (inner.empty() || outer.empty()) {
        return false;
    }
    if (outer == "/") {
        return true;
    }
    return inner == outer ||
           (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
            inner[outer.size()] == '/');
}

// A write goes through a link only when the link leads to a place inside the folder that
// holds it: a prepared stick must not be able to send the song list, the settings or the
// copies anywhere else. True when `path` (taken from `folder`) is no link, or a link that stays
// inside.
bool LinkStaysInside(int folder, const char* path) {
    struct stat st {};
    if (::fstatat(folder, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        return true;
    }
    return IsWithin(RealPath(folder, path), RealPath(folder, FolderOf(path).c_str()));
}

// Letters and digits for temporary names, from the kernel's random source; the clock, the
// thread and the attempt number stand in when it cannot be asked (a name taken meanwhile only
// costs another attempt).
std::string RandomChars(std::size_t count, int attempt) {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[32] = {};
    count = std::min(count, sizeof bytes);
    if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                            (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                            (static_cast<std::uint64_t>(getpid()) << 40) ^
                            (static_cast<std::uint64_t>(gettid()) << 24) ^
                            (static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
        for (std::size_t i = 0; i < count; ++i) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            bytes[i] = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string chars;
    for (std::size_t i = 0; i < count; ++i) {
        chars += kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    }
    return chars;
}

// Creates a new file `folder/<prefix><random>` exclusively (mode 0666, less the umask), with
// `folder` taken from the open folder `base`; the descriptor, or -1.
int CreateUnique(int base, const std::string& folder, const std::string& prefix,
                 std::size_t randomChars, std::string& name) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = JoinPath(folder, prefix + RandomChars(randomChars, attempt));
        int fd = ::openat(base, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// What a save of ".NAME" calls its files beside NAME (see ReplaceFile).
enum class SaveLeftover { kNone, kWritten, kWhole, kAside };

SaveLeftover KindOfLeftover(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return SaveLeftover::kNone;
    }
    const std::string rest = name.substr(prefix.size());
    const auto starts = [&rest](const char* infix) {
        const std::size_t length = std::strlen(infix);
        return rest.size() > length && rest.compare(0, length, infix) == 0;
    };
    return starts(kSaveTemporaryInfix) ? SaveLeftover::kWritten
           : starts(kSaveWholeInfix)   ? SaveLeftover::kWhole
           : starts(kSaveAsideInfix)   ? SaveLeftover::kAside
                                       : SaveLeftover::kNone;
}

// One entry that a cut-off save may have left, as the entry itself is (never followed).
struct Leftover {
    std::string name;
    struct stat st {};
    bool keep = false;
};

// The files that saves of ".NAME" (`prefix`) left in the folder open as `folder`, each as
// lstat sees it; false when the folder cannot be listed.
bool FindLeftovers(int folder, const std::string& prefix, std::vector<Leftover>& found) {
    const int listed = ::dup(folder);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        Leftover leftover;
        leftover.name = entry->d_name;
        if (KindOfLeftover(leftover.name, prefix) != SaveLeftover::kNone &&
            ::fstatat(folder, entry->d_name, &leftover.st, AT_SYMLINK_NOFOLLOW) == 0) {
            found.push_back(std::move(leftover));
        }
    }
    const bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

// Syncs with fsync(2), or with `sync` when it is given.
bool SyncDescriptor(int (*sync)(int), int fd) {
    while ((sync != nullptr ? sync(fd) : ::fsync(fd)) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The file systems whose syncs a batch of copies shares differently: the kernel's own FAT and
// exFAT drivers, all others (FUSE among them), and one that cannot be told.
enum class SyncKind { kKernelFat, kKernelExfat, kOther, kUnknown };

SyncKind SyncKindOf(int fd) {
    constexpr long kMsdosMagic = 0x4d44;
    constexpr long kExfatMagic = 0x2011BAB0;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) {
        return SyncKind::kUnknown;
    }
    const long type = static_cast<long>(fs.f_type);
    if (type == kMsdosMagic) {
        return SyncKind::kKernelFat;
    }
    return type == kExfatMagic ? SyncKind::kKernelExfat : SyncKind::kOther;
}

// FAT gives a renamed file's new directory entry its size and first cluster only when the file
// itself is written back after the rename, so there the file is synced a second time. Other
// file systems make the rename durable with the folder's sync alone; the second sync would
// only cost time. That holds for FUSE too: the kernel keeps nothing of the file to write back,
// and the program behind it does the rename itself (exfat-fuse writes the moved entries at
// once and flushes them with the folder's sync). The kernel's exFAT is synced again all the
// same in a save, whose few syncs cost little and whose crash states were checked that way.
bool NeedsSyncAfterRename(int fd) {
    return SyncKindOf(fd) != SyncKind::kOther;
}

bool SyncAfterRename(int (*sync)(int), int fd) {
    return !NeedsSyncAfterRename(fd) || SyncDescriptor(sync, fd);
}

// Writes everything of the file system holding `fd` that is not yet on the disk (syncfs(2)),
// or calls `sync` on `fd` when it is given.
bool SyncFileSystem(int (*sync)(int), int fd) {
    while ((sync != nullptr ? sync(fd) : ::syncfs(fd)) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Makes a rename in `folder` (taken from the open folder `base`) durable. A folder that cannot
// be opened for reading, or a file system without folder syncs, is taken as it is; an
// input/output error is a failure.
bool SyncFolder(int (*sync)(int), int base, const std::string& folder) {
    Descriptor fd(::openat(base, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return true;
    }
    if (!SyncDescriptor(sync, fd.get())) {
        return errno == EINVAL || errno == EROFS || errno == ENOTSUP;
    }
    return true;
}

// Calls `readSome(into, count, done)` (a read of up to `count` bytes into `into`, `done`
// bytes in) until `size` bytes are in or it reads none; a read a signal cut short is retried.
template <typename ReadSome>
long ReadUntilFull(void* buffer, std::size_t size, ReadSome readSome) {
    size = std::min<std::size_t>(size, LONG_MAX);
    char* bytes = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = readSome(bytes + total, size - total, total);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return static_cast<long>(total);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies exactly `size` bytes from the current offset of `in` to `out`. Fewer bytes (the
// source shrank meanwhile) is a failure, never a shorter copy.
bool CopyBytes(int in, int out, std::uint64_t size) {
    std::uint64_t left = size;
    bool useSendfile = true;
    while (left > 0 && useSendfile) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, kSendfileChunk));
        ssize_t sent = ::sendfile(out, in, nullptr, chunk);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EINVAL || errno == ENOSYS) {
                useSendfile = false;  // both offsets stand where the copy got to
                break;
            }
            return false;
        }
        if (sent == 0) {
            return false;
        }
        left -= static_cast<std::uint64_t>(sent);
    }
    if (left == 0) {
        return true;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferBytes]);
    if (!buffer) {
        return false;
    }
    while (left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyBufferBytes));
        ssize_t got = ::read(in, buffer.get(), want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return false;
        }
        if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(got))) {
            return false;
        }
        left -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// Gives a save's temporary file the mode and owner of the file it replaces, as far as the file
// system lets it: FAT drivers refuse or ignore both (fusefat answers ENOSYS), and a user may not
// give a file away. Neither is worth failing a save over; the contents are what matters.
void CopyModeAndOwner(int fd, const struct stat& target) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return;
    }
    if ((now.st_uid != target.st_uid || now.st_gid != target.st_gid) &&
        ::fchown(fd, target.st_uid, target.st_gid) != 0) {
        // Kept as it is: owned by whoever saved.
    }
    if ((now.st_mode & 07777) != (target.st_mode & 07777) &&
        ::fchmod(fd, target.st_mode & 07777) != 0) {
        // Kept as it is: mode 0666 less the umask.
    }
}

// Renames `from` to `to` (both taken from the open folder `folder`) unless `to` exists. Where
// the file system refuses the no-replace flag, the check and the rename are two steps.
bool RenameNoReplace(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOTSUP) {
        return false;
    }
    struct stat st {};
    if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        return false;
    }
    return ::renameat(folder, from, folder, to) == 0;
}

// The real file system, every relative path taken from the open folder `folder_`. It holds
// nothing that changes: the folder and the sync are fixed when it is made.
class PosixFileSystem final : public FileSystem {
  public:
    constexpr PosixFileSystem(int folder, int (*sync)(int)) : folder_(folder), sync_(sync) {}

    bool Exists(const char* path) override {
        struct stat st {};
        return ::fstatat(folder_, path, &st, 0) == 0;
    }

    bool NameTaken(const char* path) override {
        struct stat st {};
        return ::fstatat(folder_, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    long long FileSize(const char* path) override {
        struct stat st {};
        if (::fstatat(folder_, path, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
            return -1;
        }
        return static_cast<long long>(st.st_size);
    }

    bool CopyNoOverwrite(const char* from, const char* to) override {
        std::vector<StagedCopy> copies(1);
        return StageCopy(from, to, copies[0]) && PlaceCopies(copies) == 1;
    }

    bool StageCopy(const char* from, const char* to, StagedCopy& copy) override {
        Descriptor in(OpenRegularFile(folder_, from));
        if (in.get() < 0) {
            return false;
        }
        struct stat st {};
        if (::fstat(in.get(), &st) != 0) {
            return false;
        }
        const std::string folder = FolderOf(to);
        if (!LinkStaysInside(folder_, folder.c_str())) {
            return false;
        }
        std::string partial;
        Descriptor out(
            CreateUnique(folder_, folder, kPartialCopyPrefix, kPartialCopyRandomChars, partial));
        if (out.get() < 0) {
            return false;
        }
        if (!CopyBytes(in.get(), out.get(), static_cast<std::uint64_t>(st.st_size))) {
            ::unlinkat(folder_, partial.c_str(), 0);
            return false;
        }
        // Only a hint, and no sync: the disk starts writing this file while the next one is
        // copied, so that the batch's syncs find the data under way instead of each writing its
        // own file then. A file system that does not take the hint loses nothing.
        static_cast<void>(::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
        copy = StagedCopy();
        copy.partial = std::move(partial);
        copy.target = to;
        copy.fd = out.get();
        out.Release();
        return true;
    }

    std::size_t PlaceCopies(std::vector<StagedCopy>& copies) override {
        if (copies.empty()) {
            return 0;
        }
        // Every file is whole on the disk before any of them gets its final name: the names
        // then never show less than a whole song, whatever order the stick writes them in.
        const SyncKind kind = SyncKindOf(copies[0].fd);
        std::size_t synced = 0;
        if (kind != SyncKind::kKernelExfat) {
            while (synced < copies.size() && SyncDescriptor(sync_, copies[synced].fd)) {
                ++synced;
            }
        } else if (SyncWholeBatch(copies)) {
            // The kernel's exFAT syncs a file by writing out every change of the file system
            // and flushing the stick: one such sync and one flush do for the batch. FAT keeps
            // a sync a file: with one for the batch, pulled-stick states left copies' entries
            // whose clusters the allocation table did not yet hold, which the driver will not
            // remove (it turns the stick read-only), so the next fill could not clear them.
            synced = copies.size();
        }
        // The last copy is named first, so that a player reading the folder in disk order plays
        // the batch in number order. The kernel's vfat and exfat-fuse put a rename's new entry
        // into the first free run of slots large enough and free the old one only then: the
        // last name goes after the batch, and each earlier one into the slots the temporary
        // name after it has just left (of the same size). Named first to last, 0001 would go
        // after the batch and 0002 into the slots 0001 left. The kernel's exFAT renames in
        // place, which keeps the order of the temporary files either way.
        // A failed rename takes back the names given after it: the copies in place always
        // count from the first.
        // FAT gives a renamed entry its size and first cluster only when the file is written
        // back, and a sync of one copy writes its folder's sector with every entry in it as
        // they stand: renamed all at once, a batch's other final names would reach the disk
        // empty until their own syncs. Each copy is therefore synced as soon as it is renamed,
        // so that every entry on the disk is a whole temporary file or a whole song.
        std::size_t named = synced;
        std::vector<bool> renamed(copies.size(), false);
        bool durable = true;
        for (std::size_t i = synced; i-- > 0;) {
            if (RenameNoReplace(folder_, copies[i].partial.c_str(), copies[i].target.c_str())) {
                renamed[i] = true;
                if (kind == SyncKind::kKernelFat && durable) {
                    durable = SyncDescriptor(sync_, copies[i].fd);
                }
                continue;
            }
            named = i;
        }
        for (std::size_t i = named; i < copies.size(); ++i) {
            const std::string& name = renamed[i] ? copies[i].target : copies[i].partial;
            ::unlinkat(folder_, name.c_str(), 0);
        }
        std::vector<std::string> folders;
        for (std::size_t i = 0; i < named && durable; ++i) {
            // The kernel's exFAT moves a file's size and clusters with its entry, so the
            // folder's sync below makes its renames durable; the kernel's FAT synced each file
            // above, others that need it do here.
            durable = kind == SyncKind::kKernelExfat || kind == SyncKind::kKernelFat ||
                      SyncAfterRename(sync_, copies[i].fd);
            std::string folder = FolderOf(copies[i].target.c_str());
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(std::move(folder));
            }
        }
        for (std::size_t i = 0; i < folders.size() && durable; ++i) {
            durable = SyncFolder(sync_, folder_, folders[i]);
        }
        if (!durable) {
            for (std::size_t i = 0; i < named; ++i) {
                ::unlinkat(folder_, copies[i].target.c_str(), 0);  // not known to be whole
            }
            named = 0;
        }
        if (kind == SyncKind::kKernelFat) {
            CloseTogether(copies);
        }
        copies.clear();
        return named;
    }

    // The kernel's vfat mounted with "flush" (as desktops mount sticks) waits a tenth of a
    // second at the close of every file written. The batch is on the disk by now and those
    // closes write nothing, so they wait side by side instead of one after another.
    static void CloseTogether(std::vector<StagedCopy>& copies) {
        std::vector<std::thread> closers;
        closers.reserve(copies.size());
        for (StagedCopy& copy : copies) {
            if (copy.fd < 0) {
                continue;
            }
            const int fd = std::exchange(copy.fd, -1);
            try {
                closers.emplace_back([fd] { ::close(fd); });
            } catch (const std::system_error&) {
                ::close(fd);  // no thread to spare: this one waits in turn
            }
        }
        for (std::thread& closer : closers) {
            closer.join();
        }
    }

    // Writes the staged copies and everything else of their file system out (one syncfs), then
    // flushes the stick with a sync of each copy's folder, which on the kernel's exFAT ends in
    // a flush and finds nothing left to write.
    bool SyncWholeBatch(const std::vector<StagedCopy>& copies) {
        if (!SyncFileSystem(sync_, copies[0].fd)) {
            return false;
        }
        std::vector<std::string> folders;
        for (const StagedCopy& copy : copies) {
            std::string folder = FolderOf(copy.target.c_str());
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                if (!SyncFolder(sync_, folder_, folder)) {
                    return false;
                }
                folders.push_back(std::move(folder));
            }
        }
        return true;
    }

    long ReadUpTo(const char* path, void* buffer, std::size_t capacity) override {
        Descriptor fd(OpenRegularFile(folder_, path));
        if (fd.get() < 0) {
            return -1;
        }
        return ReadFully(fd.get(), buffer, capacity);
    }

    bool SaveWholeFile(const char* path, const void* data, std::size_t size) override {
        // A link is written through, so the file it leads to is replaced, not the link.
        std::string target = path;
        struct stat st {};
        if (::fstatat(folder_, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            if (!LinkStaysInside(folder_, path)) {
                return false;
            }
            target = RealPath(folder_, path);  // absolute, so the folder does not change it
            if (target.empty()) {
                return false;
            }
        }
        bool exists = false;
        if (::fstatat(folder_, target.c_str(), &st, 0) == 0) {
            // Bytes that would not change are not written, on a read-only file or stick too:
            // the file holds what was asked, and every write is a chance for a pulled stick to
            // lose it.
            std::string current;
            if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size &&
                ReadWholeFile(target.c_str(), current, size) &&
                std::memcmp(current.data(), data, size) == 0) {
                return true;
            }
            if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 ||
                ::faccessat(folder_, target.c_str(), W_OK, 0) != 0) {
                return false;
            }
            exists = true;
        } else if (errno != ENOENT) {
            return false;
        }
        return ReplaceFile(target, exists ? &st : nullptr, data, size);
    }

    // Puts the new file in place without ever renaming over the old one, which FAT drivers do
    // not do in one step, and with its name saying what it holds at every point: written under
    // ".NAME.tunvale-save-R" (perhaps not all on the disk), renamed ".NAME.tunvale-new-R" once
    // synced (whole), the old file renamed ".NAME.tunvale-old-R" (whole), the new one renamed
    // in. SettleInterruptedSaves takes a whole one back when a pulled stick cut this short.
    bool ReplaceFile(const std::string& target, const struct stat* old, const void* data,
                     std::size_t size) {
        const std::string folder = FolderOf(target.c_str());
        const std::string prefix = "." + BaseOf(target.c_str());
        std::string written;
        Descriptor fd(CreateUnique(folder_, folder, prefix + kSaveTemporaryInfix, 6, written));
        if (fd.get() < 0) {
            return false;
        }
        if (old != nullptr) {
            CopyModeAndOwner(fd.get(), *old);
        }
        const std::string tag = written.substr(written.size() - 6);
        const std::string whole = JoinPath(folder, prefix + kSaveWholeInfix + tag);
        const std::string aside = JoinPath(folder, prefix + kSaveAsideInfix + tag);
        // FAT gives a renamed file's entry its size and first cluster only when the file is
        // written back: each file is synced again after each of its renames, or the disk could
        // hold its names with nothing in them.
        if (!WriteAll(fd.get(), static_cast<const char*>(data), size) ||
            !SyncDescriptor(sync_, fd.get()) ||
            ::renameat(folder_, written.c_str(), folder_, whole.c_str()) != 0) {
            ::unlinkat(folder_, written.c_str(), 0);
            return false;
        }
        if (!SyncAfterRename(sync_, fd.get())) {
            ::unlinkat(folder_, whole.c_str(), 0);
            return false;
        }
        if (!MoveAside(target, aside, old != nullptr, folder) ||
            ::renameat(folder_, whole.c_str(), folder_, target.c_str()) != 0) {
            if (old != nullptr) {
                ::renameat(folder_, aside.c_str(), folder_, target.c_str());
            }
            ::unlinkat(folder_, whole.c_str(), 0);
            return false;
        }
        // The new file is in place and is what every later read gets: the save is done. A sync
        // that fails now only leaves the rename's durability open; reporting "not saved" would
        // have the user redo what is already there. The old file, and what earlier saves cut
        // short left, go only once the new name is on the disk: the new file's clusters are
        // its own, so no name removed can share them. Otherwise the next start removes them.
        if (SyncAfterRename(sync_, fd.get()) && SyncFolder(sync_, folder_, folder)) {
            RemoveSaveLeftovers(folder, prefix);
        }
        return true;
    }

    // Renames the old file aside, durably, so that the new file's rename never meets a name in
    // its way. Nothing to do without one.
    bool MoveAside(const std::string& target, const std::string& aside, bool exists,
                   const std::string& folder) {
        if (!exists) {
            return true;
        }
        // Held open to be synced under its new name (FAT, as above).
        const Descriptor old(::openat(folder_, target.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (old.get() < 0 || ::renameat(folder_, target.c_str(), folder_, aside.c_str()) != 0) {
            return false;
        }
        if (!SyncAfterRename(sync_, old.get()) || !SyncFolder(sync_, folder_, folder)) {
            ::renameat(folder_, aside.c_str(), folder_, target.c_str());
            return false;
        }
        return true;
    }

    // Removes every file a save of ".NAME" left in `folder` (prefix ".NAME"), durably: a name
    // whose removal did not reach the disk while its freed clusters went to a later file would
    // name that file's clusters, and be removed again at the next start.
    void RemoveSaveLeftovers(const std::string& folder, const std::string& prefix) {
        Descriptor dir(::openat(folder_, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::vector<Leftover> leftovers;
        if (dir.get() < 0 || !FindLeftovers(dir.get(), prefix, leftovers) || leftovers.empty()) {
            return;
        }
        for (const Leftover& leftover : leftovers) {
            ::unlinkat(dir.get(), leftover.name.c_str(), 0);
        }
        static_cast<void>(SyncDescriptor(sync_, dir.get()));
    }

    bool ListFolder(const char* path, std::vector<FolderEntry>& entries) override {
        return ListOpened(::openat(folder_, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0, entries);
    }

    bool ListFolderNoFollow(const char* path, std::vector<FolderEntry>& entries) override {
        return ListOpened(::openat(folder_, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                          AT_SYMLINK_NOFOLLOW, entries);
    }

    long RemoveFilesNoFollow(const char* path, const std::vector<std::string>& names) override {
        const Descriptor dir(
            ::openat(folder_, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0) {
            return -1;
        }
        long gone = 0;
        for (const std::string& name : names) {
            if (::unlinkat(dir.get(), name.c_str(), 0) == 0 || errno == ENOENT) {
                ++gone;
            }
        }
        // The kernel's FAT keeps the allocation table's freed clusters apart from the folder:
        // a folder's sync leaves them unwritten, and a copy that then takes those clusters could
        // reach the disk before they are free there. The whole file system is written instead.
        if (SyncKindOf(dir.get()) == SyncKind::kKernelFat) {
            static_cast<void>(SyncFileSystem(sync_, dir.get()));
        } else {
            static_cast<void>(SyncDescriptor(sync_, dir.get()));
        }
        return gone;
    }

  private:
    // Lists the folder open as `opened` (taken over; -1 when it could not be opened), each
    // entry looked at with `statFlags`.
    static bool ListOpened(int opened, int statFlags, std::vector<FolderEntry>& entries) {
        entries.clear();
        if (opened < 0) {
            return false;
        }
        DIR* dir = ::fdopendir(opened);
        if (dir == nullptr) {
            ::close(opened);
            return false;
        }
        const int dirFd = ::dirfd(dir);
        bool ok = true;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                ok = errno == 0;
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            struct stat st {};
            if (::fstatat(dirFd, entry->d_name, &st, statFlags) != 0) {
                continue;  // a dangling link, or gone meanwhile
            }
            FolderEntry item;
            item.name = entry->d_name;
            item.isLink = S_ISLNK(st.st_mode);
            item.isFolder = S_ISDIR(st.st_mode);
            item.size = item.isFolder ? 0 : static_cast<std::uint64_t>(st.st_size);
            item.device = static_cast<std::uint64_t>(st.st_dev);
            item.inode = static_cast<std::uint64_t>(st.st_ino);
            entries.push_back(std::move(item));
        }
        ::closedir(dir);
        if (!ok) {
            entries.clear();
            return false;
        }
        std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
            return FolderNameLess(a.name, b.name);
        });
        return true;
    }

  public:
    bool FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) override {
        struct stat st {};
        if (::fstatat(folder_, path, &st, 0) != 0) {
            return false;
        }
        device = static_cast<std::uint64_t>(st.st_dev);
        inode = static_cast<std::uint64_t>(st.st_ino);
        return true;
    }

    bool ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) override {
        contents.clear();
        Descriptor fd(OpenRegularFile(folder_, path));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 ||
            static_cast<std::uint64_t>(st.st_size) > maxBytes) {
            return false;
        }
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                contents.clear();
                return false;
            }
            if (got == 0) {
                // Shorter than its size: a damaged file (a chain cut short on a pulled stick).
                if (contents.size() < static_cast<std::uint64_t>(st.st_size)) {
                    contents.clear();
                    return false;
                }
                return true;
            }
            contents.append(buffer, static_cast<std::size_t>(got));
            if (contents.size() > maxBytes) {  // grew while read
                contents.clear();
                return false;
            }
        }
    }

    bool RemoveFile(const char* path) override {
        return ::unlinkat(folder_, path, 0) == 0 || errno == ENOENT;
    }

    bool IsPlainFolder(const char* path) override {
        struct stat st {};
        return ::fstatat(folder_, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }

  private:
    const int folder_;
    int (*const sync_)(int);
};

// Const: it holds only the current folder and fsync, and none of its services changes it.
constinit const PosixFileSystem kRealFiles(AT_FDCWD, nullptr);

}  // namespace

StagedCopy::StagedCopy(StagedCopy&& other) noexcept
    : partial(std::move(other.partial)), target(std::move(other.target)), fd(other.fd) {
    other.fd = -1;
}

StagedCopy& StagedCopy::operator=(StagedCopy&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) {
            ::close(fd);
        }
        partial = std::move(other.partial);
        target = std::move(other.target);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

StagedCopy::~StagedCopy() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool FileSystem::StageCopy(const char* from, const char* to, StagedCopy& copy) {
    copy = StagedCopy();
    copy.target = to;
    return CopyNoOverwrite(from, to);
}

std::size_t FileSystem::PlaceCopies(std::vector<StagedCopy>& copies) {
    const std::size_t placed = copies.size();
    copies.clear();
    return placed;
}

bool FileSystem::ListFolderNoFollow(const char* path, std::vector<FolderEntry>& entries) {
    entries.clear();
    return IsPlainFolder(path) && ListFolder(path, entries);
}

long FileSystem::RemoveFilesNoFollow(const char* path, const std::vector<std::string>& names) {
    if (!IsPlainFolder(path)) {
        return -1;
    }
    long gone = 0;
    for (const std::string& name : names) {
        gone += RemoveFile((std::string(path) + "/" + name).c_str()) ? 1 : 0;
    }
    return gone;
}

std::string FileSystem::SongReadName(const char* path, OwnedFd& /*hold*/) {
    return path;
}

std::unique_ptr<FileSystem> MakeFolderFiles(int folder, int (*sync)(int fd)) {
    return std::make_unique<PosixFileSystem>(folder, sync);
}

FileSystem& RealFiles() {
    // The services are not const (a fake may count what it is asked), but the real one writes
    // no member: calling them on the const object changes nothing.
    return const_cast<PosixFileSystem&>(kRealFiles);
}

long ReadFully(int fd, void* buffer, std::size_t size) {
    return ReadUntilFull(buffer, size, [fd](char* into, std::size_t count, std::size_t) {
        return ::read(fd, into, count);
    });
}

long ReadFullyAt(int fd, long long offset, void* buffer, std::size_t size) {
    return ReadUntilFull(
        buffer, size, [fd, offset](char* into, std::size_t count, std::size_t done) {
            return ::pread(fd, into, count, static_cast<off_t>(offset) + static_cast<off_t>(done));
        });
}

int OpenRegularFile(int folder, const char* path) {
    Descriptor fd(::openat(folder, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return -1;
    }
    const int result = fd.get();
    fd.Release();
    return result;
}

namespace {

// Newest first: by modification time, then by name, since FAT keeps times to 2 s and two
// saves in a row may share one.
bool NewerFirst(const Leftover& a, const Leftover& b) {
    if (a.st.st_mtim.tv_sec != b.st.st_mtim.tv_sec) {
        return a.st.st_mtim.tv_sec > b.st.st_mtim.tv_sec;
    }
    if (a.st.st_mtim.tv_nsec != b.st.st_mtim.tv_nsec) {
        return a.st.st_mtim.tv_nsec > b.st.st_mtim.tv_nsec;
    }
    return FolderNameLess(b.name, a.name);
}

enum class LeftoverRead { Read, NotPlain, Failed };

// Reads a leftover only when it is a regular file itself (a link is never followed) on the
// device `device` and holds at most `maxBytes` bytes. Failed: it could not be read whole (an
// input/output error, a cluster chain shorter than its size).
LeftoverRead ReadPlainLeftover(int folder, const std::string& name, dev_t device,
                               std::size_t maxBytes, std::string& bytes, mode_t& mode) {
    bytes.clear();
    Descriptor fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno == ELOOP || errno == ENXIO ? LeftoverRead::NotPlain : LeftoverRead::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return LeftoverRead::Failed;
    }
    if (!S_ISREG(st.st_mode) || st.st_dev != device ||
        static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        return LeftoverRead::NotPlain;
    }
    mode = st.st_mode & 0777;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    // Shorter than its size is a chain cut short: no whole save.
    if (ReadFullyAt(fd.get(), 0, bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) {
        bytes.clear();
        return LeftoverRead::Failed;
    }
    return LeftoverRead::Read;
}

// Gives the file at `path` (taken from `folder`, never through a link) the permission bits
// `mode`, where the file system keeps them.
void KeepMode(int folder, const char* path, mode_t mode) {
    Descriptor fd(
        ::openat(folder, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & 0777) == mode) {
        return;
    }
    if (::fchmod(fd.get(), mode) != 0) {
        // FAT keeps no mode: the contents are what matters.
    }
}

}  // namespace

void SettleInterruptedSaves(int folder, const char* path, const SavedFileChecks& checks) {
    const std::unique_ptr<FileSystem> files = MakeFolderFiles(folder);
    SettleInterruptedSaves(*files, folder, path, checks);
}

namespace {

// What the settle works with: the file, its folder and the checks of its saves.
struct SettleScope {
    FileSystem& files;
    int folder;  // the open folder relative paths are taken from
    const char* path;
    const SavedFileChecks& checks;
    int holderFd;  // the folder that holds the file and its leftovers
    dev_t device;
};

// The leftovers that may be the file's contents, in the order they are tried: the new files
// known to be whole, newest first, then the old files put aside, newest first. A file still
// being written when the save was cut short may not be all on the disk, and is never taken.
std::vector<Leftover*> Candidates(std::vector<Leftover>& leftovers, const std::string& prefix) {
    std::vector<Leftover*> candidates;
    for (const SaveLeftover kind : {SaveLeftover::kWhole, SaveLeftover::kAside}) {
        std::vector<Leftover*> ofKind;
        for (Leftover& leftover : leftovers) {
            if (KindOfLeftover(leftover.name, prefix) == kind && S_ISREG(leftover.st.st_mode)) {
                ofKind.push_back(&leftover);
            }
        }
        std::sort(ofKind.begin(), ofKind.end(),
                  [](const Leftover* x, const Leftover* y) { return NewerFirst(*x, *y); });
        candidates.insert(candidates.end(), ofKind.begin(), ofKind.end());
    }
    return candidates;
}

// Puts `bytes` in place of the file that is missing or cannot be read, keeping its mode.
bool Restore(const SettleScope& scope, const std::string& bytes, mode_t mode) {
    // The original's mode, from the damaged file while it is there, else from the leftover
    // (a save gives its file the mode of the file it replaces).
    struct stat current {};
    if (::fstatat(scope.folder, scope.path, &current, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(current.st_mode)) {
        mode = current.st_mode & 0777;
    }
    // FAT frees the replaced file's clusters before its entry goes: a damaged file is removed
    // first, so that no new copy can take clusters it still names. exfat-fuse reports an
    // input/output error for the broken chain and removes the entry all the same; the second
    // try then finds it gone.
    FileSystem& files = scope.files;
    const bool exists = files.Exists(scope.path);
    if ((exists && !files.RemoveFile(scope.path) && !files.RemoveFile(scope.path)) ||
        !files.SaveWholeFile(scope.path, bytes.data(), bytes.size())) {
        return false;
    }
    KeepMode(scope.folder, scope.path, mode);
    return true;
}

// The file is missing or cannot be read: the first whole candidate becomes it. Every leftover
// is kept when that fails, and one that cannot be read now, which may be all there is of it.
void RestoreFromLeftovers(const SettleScope& scope, std::vector<Leftover>& leftovers,
                          const std::string& prefix) {
    for (Leftover* leftover : Candidates(leftovers, prefix)) {
        std::string bytes;
        mode_t mode = 0;
        const LeftoverRead read = ReadPlainLeftover(scope.holderFd, leftover->name, scope.device,
                                                    scope.checks.maxBytes, bytes, mode);
        if (read == LeftoverRead::Failed) {
            leftover->keep = true;
            continue;
        }
        if (read != LeftoverRead::Read || !scope.checks.isWhole(bytes)) {
            continue;
        }
        if (!Restore(scope, bytes, mode)) {
            for (Leftover& each : leftovers) {
                each.keep = true;
            }
        }
        return;
    }
}

// The file is there and whole: a leftover may be a second name of its clusters, which a rename
// cut short on FAT leaves, and removing it would free them under the file. Such a name is one
// the file itself had (the new file once whole, or the old one put aside), with the file's size
// and modification time (a rename moves both) and its very bytes. It stays until the next save
// has put a file of its own clusters in place. Only such a leftover is read: reading one whose
// clusters a cut freed makes the FAT driver turn the stick read-only.
void KeepSecondNames(const SettleScope& scope, std::vector<Leftover>& leftovers,
                     const std::string& prefix) {
    struct stat file {};
    std::string current;
    if (::fstatat(scope.folder, scope.path, &file, 0) != 0) {
        return;
    }
    for (Leftover& leftover : leftovers) {
        if (KindOfLeftover(leftover.name, prefix) == SaveLeftover::kWritten ||
            !S_ISREG(leftover.st.st_mode) || leftover.st.st_size != file.st_size ||
            leftover.st.st_mtim.tv_sec != file.st_mtim.tv_sec ||
            leftover.st.st_mtim.tv_nsec != file.st_mtim.tv_nsec) {
            continue;
        }
        if (current.empty() &&
            !scope.files.ReadWholeFile(scope.path, current, scope.checks.maxBytes)) {
            return;
        }
        std::string bytes;
        mode_t mode = 0;
        leftover.keep =
            ReadPlainLeftover(scope.holderFd, leftover.name, scope.device, scope.checks.maxBytes,
                              bytes, mode) == LeftoverRead::Read &&
            bytes == current;
    }
}

}  // namespace

void SettleInterruptedSaves(FileSystem& files, int folder, const char* path,
                            const SavedFileChecks& checks) {
    if (path == nullptr || *path == '\0') {
        return;
    }
    const std::string holder = FolderOf(path);
    Descriptor folderFd(::openat(folder, holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folderSt {};
    if (folderFd.get() < 0 || ::fstat(folderFd.get(), &folderSt) != 0) {
        return;
    }
    const std::string prefix = "." + BaseOf(path);
    std::vector<Leftover> leftovers;
    if (!FindLeftovers(folderFd.get(), prefix, leftovers)) {
        return;
    }
    // Only what lies on the folder's own file system is ever touched: a file mounted over such
    // a name is no save of ours.
    std::erase_if(leftovers, [&](const Leftover& l) {
        return l.st.st_dev != folderSt.st_dev || S_ISDIR(l.st.st_mode);
    });
    if (leftovers.empty()) {
        return;
    }
    const SettleScope scope{files, folder, path, checks, folderFd.get(), folderSt.st_dev};
    if (checks.isIntact(files, path)) {
        KeepSecondNames(scope, leftovers, prefix);
    } else {
        RestoreFromLeftovers(scope, leftovers, prefix);
    }
    // The rest is removed, durably before any later file can take the clusters freed; a link
    // goes as a name, what it leads to is never touched.
    bool removed = false;
    for (const Leftover& leftover : leftovers) {
        if (!leftover.keep) {
            removed = files.RemoveFile(JoinPath(holder, leftover.name).c_str()) || removed;
        }
    }
    if (removed) {
        static_cast<void>(::fsync(folderFd.get()));
    }
}

bool FolderNameLess(const std::string& a, const std::string& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return x < y;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    // Same name but for letter case: the plain bytes decide, so the order is total.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

}  // namespace tunvale
