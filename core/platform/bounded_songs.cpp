/*
 * Keeps song access by absolute path inside one music folder and to the chosen file types. A path
 * is first cut down to its part below the folder by comparing text, then its extension is checked,
 * and last the kernel resolves the rest from the folder's open descriptor. The file system wrapper
 * at the end puts this in front of another one: it opens the song itself and passes on the
 * descriptor's /proc name, so the wrapped calls work on the file that was checked and do not look
 * the song's path up again.
 */
#include "platform/bounded_songs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tunvale {
namespace {

constexpr std::string_view kOwnDescriptors = "/proc/self/fd/";

// Changes ASCII letters only, whatever the locale. The chosen extensions and the ones compared
// with them both pass through here.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return out;
}

// "/proc/self/fd/N" exactly: a descriptor this process holds, not a way into other folders.
bool IsOwnDescriptor(const char* path) {
    const std::string_view name(path);
    // The bare prefix is refused here because all_of is true for an empty range. The digits-only
    // test then turns away names such as /proc/self/fd/7/song.mp3.
    if (!name.starts_with(kOwnDescriptors) || name.size() == kOwnDescriptors.size()) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kOwnDescriptors.size()),
                       name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name leads to the open file only as long as `fd` stays open, so whoever uses it must hold
// the descriptor until then.
std::string DescriptorName(int fd) {
    return std::string(kOwnDescriptors) + std::to_string(fd);
}

}  // namespace

std::string SingleSeparators(std::string_view path) {
    std::string single;
    for (const char c : path) {
        if (c != '/' || single.empty() || single.back() != '/') {
            single += c;
        }
    }
    return single;
}

int OpenBeneath(int folder, const char* relative) {
    // Zeroed because openat2 refuses a non-zero mode when no file is to be created.
    open_how how{};
    // Non-blocking, so that a named pipe does not hold the run; the file is checked to be a
    // regular one before anything reads it.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    do {
        // With RESOLVE_BENEATH the kernel reports EAGAIN when a rename or mount during the lookup
        // keeps it from being sure that a ".." stayed below the folder; a new try can settle it.
        fd = static_cast<int>(::syscall(SYS_openat2, folder, relative, &how, sizeof how));
    } while (fd < 0 && errno == EAGAIN);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Judge tells a missing song by errno; this value makes a folder or a pipe count as
        // kReachesOut instead.
        errno = EINVAL;
        return -1;
    }
    // The flag was needed for the open alone; readers get a descriptor with ordinary blocking
    // reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

SongFolderBound::SongFolderBound(const std::string& musicFolder, const std::string& extensions)
    // Named as the song list names it, separators doubled or not: compared with them single.
    : folderName_(SingleSeparators(musicFolder)) {
    while (folderName_.size() > 1 && folderName_.back() == '/') {
        folderName_.pop_back();
    }
    if (!folderName_.empty() && folderName_[0] == '/') {
        folder_ = OwnedFd(OpenFolder(folderName_.c_str()));
    }
    std::string extension;
    // Runs one step past the end, where a made-up comma closes the last entry. ".mp3, FLAC" gives
    // "mp3" and "flac"; the space after the comma finds an empty entry and adds nothing.
    for (std::size_t i = 0; i <= extensions.size(); ++i) {
        const char c = i < extensions.size() ? extensions[i] : ',';
        if (c == ',' || c == ' ') {
            if (!extension.empty() && extension[0] == '.') {
                extension.erase(0, 1);
            }
            if (!extension.empty()) {
                extensions_.push_back(Lower(extension));
            }
            extension.clear();
        } else {
            extension += c;
        }
    }
}

// Compares text only. With the folder "/music", "/music//a/b.mp3" gives "a/b.mp3", while
// "/music2/a.mp3" fails the separator test and "/music/" is too short. A ".." stays in the result
// and is left for OpenBeneath to refuse if it leads out.
std::optional<std::string> SongFolderBound::Below(const char* path) const {
    const std::string name = SingleSeparators(path);
    if (!Opened() || folderName_ == "/" || !name.starts_with(folderName_) ||
        name.size() <= folderName_.size() + 1 || name[folderName_.size()] != '/') {
        return std::nullopt;
    }
    return name.substr(folderName_.size() + 1);
}

// Searching for a dot or a slash keeps a dot in a folder name from counting: in "/music/v1.0/song"
// the last hit is the slash, so there is no extension. For a symbolic link the link's own name
// decides.
bool SongFolderBound::TypeChosen(const char* path) const {
    const std::string_view name(path);
    const std::size_t dot = name.find_last_of("./");
    if (dot == std::string_view::npos || name[dot] != '.') {
        return false;
    }
    return std::find(extensions_.begin(), extensions_.end(), Lower(name.substr(dot + 1))) !=
           extensions_.end();
}

SongBound SongFolderBound::Judge(const char* path) const {
    const std::optional<std::string> below = Below(path);
    if (!below) {
        return SongBound::kOutside;
    }
    if (!TypeChosen(path)) {
        return SongBound::kWrongType;
    }
    // The errno left by this open is read at the end of the method, so nothing that may change it
    // belongs in between.
    const OwnedFd song(OpenBeneath(folder_.get(), below->c_str()));
    if (song.get() >= 0) {
        return SongBound::kInside;
    }
    // A name that is not there is a song gone missing, as in any run; anything else that the
    // open refuses (a way out, a loop, no regular file) is not a song of this folder.
    return errno == ENOENT || errno == ENOTDIR ? SongBound::kMissing : SongBound::kReachesOut;
}

// Makes the same checks as Judge but hands the open descriptor to the caller, who must close it.
// EACCES stands for a path outside the folder or of a type not chosen.
int SongFolderBound::Open(const char* path) const {
    const std::optional<std::string> below = Below(path);
    if (!below || !TypeChosen(path)) {
        errno = EACCES;
        return -1;
    }
    return OpenBeneath(folder_.get(), below->c_str());
}

namespace {

// Sorts paths by their first character: a relative one belongs to the stick, an absolute one must
// be a held descriptor's name or a song that the bound opens.
class BoundedSongFiles : public FileSystem {
  public:
    BoundedSongFiles(FileSystem& stick, const SongFolderBound& bound)
        : stick_(stick), bound_(bound) {}

    bool Exists(const char* path) override {
        if (path[0] != '/' || IsOwnDescriptor(path)) {
            return stick_.Exists(path);
        }
        // A song exists here only if it can be opened, so a wrong type or a file without read
        // permission counts as absent.
        return OwnedFd(bound_.Open(path)).get() >= 0;
    }
    bool NameTaken(const char* path) override { return stick_.NameTaken(path); }
    long long FileSize(const char* path) override {
        return Through(
            path, [&](const char* name) { return stick_.FileSize(name); }, -1LL);
    }
    // What a copy reads is a song or an encoded song, never a file of the stick itself.
    bool CopyNoOverwrite(const char* from, const char* to) override {
        return from[0] == '/' &&
               Through(
                   from, [&](const char* name) { return stick_.CopyNoOverwrite(name, to); }, false);
    }
    bool StageCopy(const char* from, const char* to, StagedCopy& copy) override {
        return from[0] == '/' &&
               Through(
                   from, [&](const char* name) { return stick_.StageCopy(name, to, copy); }, false);
    }
    std::size_t PlaceCopies(std::vector<StagedCopy>& copies) override {
        return stick_.PlaceCopies(copies);
    }
    long ReadUpTo(const char* path, void* buffer, std::size_t capacity) override {
        return Through(
            path, [&](const char* name) { return stick_.ReadUpTo(name, buffer, capacity); }, -1L);
    }
    // Saving, listing and removing are refused for absolute paths, so they do not reach the music
    // folder by its name.
    bool SaveWholeFile(const char* path, const void* data, std::size_t size) override {
        return path[0] != '/' && stick_.SaveWholeFile(path, data, size);
    }
    bool ListFolder(const char* path, std::vector<FolderEntry>& entries) override {
        return path[0] != '/' && stick_.ListFolder(path, entries);
    }
    bool FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) override {
        return stick_.FolderIdentity(path, device, inode);
    }
    bool ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) override {
        return Through(
            path, [&](const char* name) { return stick_.ReadWholeFile(name, contents, maxBytes); },
            false);
    }
    bool RemoveFile(const char* path) override { return path[0] != '/' && stick_.RemoveFile(path); }
    bool IsPlainFolder(const char* path) override { return stick_.IsPlainFolder(path); }
    bool ListFolderNoFollow(const char* path, std::vector<FolderEntry>& entries) override {
        return path[0] != '/' && stick_.ListFolderNoFollow(path, entries);
    }
    long RemoveFilesNoFollow(const char* path, const std::vector<std::string>& names) override {
        return path[0] == '/' ? -1 : stick_.RemoveFilesNoFollow(path, names);
    }
    std::string SongReadName(const char* path, OwnedFd& hold) override {
        if (path[0] != '/') {
            return {};  // a song on the stick itself is no song of the music folder
        }
        if (IsOwnDescriptor(path)) {
            return path;
        }
        // The descriptor goes to the caller's `hold`, which must outlive the use of the returned
        // name. An empty string means refusal.
        hold = OwnedFd(bound_.Open(path));
        return hold.get() < 0 ? std::string() : DescriptorName(hold.get());
    }

  private:
    // Runs `use` on the stick's own file, on a descriptor this process holds, or on the song
    // opened beneath the music folder by the name of its descriptor; `refused` for any other
    // absolute path.
    template <typename Use, typename Result>
    Result Through(const char* path, Use use, Result refused) {
        if (path[0] != '/' || IsOwnDescriptor(path)) {
            return use(path);
        }
        const OwnedFd song(bound_.Open(path));
        if (song.get() < 0) {
            return refused;
        }
        // `song` stays open until `use` returns; `use` must not keep the name for later.
        return use(DescriptorName(song.get()).c_str());
    }

    // Both are references, so the stick's file system and the bound must outlive this object.
    FileSystem& stick_;
    const SongFolderBound& bound_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeBoundedSongFiles(FileSystem& stick, const SongFolderBound& bound) {
    return std::make_unique<BoundedSongFiles>(stick, bound);
}

}  // namespace tunvale
