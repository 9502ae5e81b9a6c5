// Songs read only from beneath one music folder: what a stick that nobody watches may make the
// program copy. The stick's own files go through the files the session works with; a song (an
// absolute path) is opened beneath the music folder's descriptor with openat2(RESOLVE_BENEATH),
// so that no name and no link on the way leads out of it. The open is the check: there is no
// moment between a test of the path and its use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/files.h"

namespace tunvale {

// `path` with every run of separators written once: the song list stores them doubled.
std::string SingleSeparators(std::string_view path);

// Opens `relative` beneath the open folder `folder` for reading, following links only while
// they stay beneath it (no absolute link, no "..", no /proc magic): the descriptor of a regular
// file, or -1 with errno (EXDEV or ELOOP for a way out, ENOSYS on a kernel without openat2).
int OpenBeneath(int folder, const char* relative);

// Why a song path is not one of the music folder's songs.
enum class SongBound {
    kInside,      // beneath the music folder, with an extension it may copy
    kOutside,     // not beneath the music folder by its name
    kWrongType,   // beneath it, but of an extension that was not chosen
    kReachesOut,  // beneath it by name, but a link on the way leads out (or a folder loops)
    kMissing,     // beneath it, and not there (now): a run marks it missing as always
};

class SongFolderBound {
  public:
    // `musicFolder`: absolute, as the song list names it; `extensions`: separated by commas or
    // blanks, any case. The folder is opened now; Opened() says whether it could be.
    SongFolderBound(const std::string& musicFolder, const std::string& extensions);

    bool Opened() const { return folder_.get() >= 0; }

    // What `path` is to the bound, opening it beneath the folder when its name is inside.
    SongBound Judge(const char* path) const;

    // The song opened beneath the folder (OpenBeneath), -1 for any path Judge would not call
    // kInside.
    int Open(const char* path) const;

  private:
    // The path below the music folder, or nothing when the name is not beneath it.
    std::optional<std::string> Below(const char* path) const;
    bool TypeChosen(const char* path) const;

    std::string folderName_;
    OwnedFd folder_;
    std::vector<std::string> extensions_;
};

// The files of a session working on `stick` whose songs come only from beneath `bound`. Every
// relative path (the stick's own files) goes to `stick`; an absolute one is a song and is
// opened through the bound, except a name of a descriptor this process holds (/proc/self/fd/N:
// an encoded song, or a song the bound opened). Both must outlive the files.
std::unique_ptr<FileSystem> MakeBoundedSongFiles(FileSystem& stick, const SongFolderBound& bound);

}  // namespace tunvale
