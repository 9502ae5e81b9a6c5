// Helpers of the reliability tests: a sandbox holding a stick (the working folder of a run), a
// music collection and a sentinel folder beside them; the command-line program run with a
// deadline; snapshots of folders; song lists built byte by byte; and the check of what a run
// left on a stick.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/song_list.h"

namespace tunvale::testing {

// A fresh temporary folder with stick/, music/ and outside/ (which holds a sentinel file).
// It does not change the working directory; the destructor removes everything.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    std::string stick() const { return root_ + "/stick"; }
    std::string music() const { return root_ + "/music"; }

    // Writes a file (folders on the way are created) under the sandbox; returns its path.
    std::string Write(const std::string& relative, const std::string& contents) const;

  private:
    std::string root_;
};

// A stick ready for a run: `count` songs of `bytes` bytes each in the sandbox's music folder,
// the song list naming them as the stick's qPlayLst.dat, and an empty qMp3. `songs` receives
// each stored path with the song's bytes; returns the song list as written.
std::string MakeSongsOnStick(const Sandbox& box, int count, std::size_t bytes,
                             std::map<std::string, std::string>& songs);

// A size-limited tmpfs mounted on a folder while the object lives: a small real stick that
// fills up. Mounting needs root (and a kernel and sandbox that allow it); mounted() tells.
class TmpfsMount {
  public:
    TmpfsMount(std::string folder, const std::string& size);
    ~TmpfsMount();  // unmounts; lazily when the folder is still in use
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    // Mounts it again with other options ("size=8m", "ro", "rw"); false on failure.
    bool Remount(const std::string& options, bool readOnly = false);
    // Takes it away at once while files may still be in use (umount -l).
    bool Detach();

  private:
    std::string folder_;
    bool mounted_ = false;
    std::string error_;
};

// Writes zeros into `path` until the file system is full; returns the bytes written.
std::size_t FillUp(const std::string& path);

struct CliRun {
    int status = -1;    // exit status; -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, if any
    bool hung = false;  // killed after the deadline
    std::string out;
    std::string err;
};

// Runs tunvale-cli -C folder args..., standard input from /dev/null, both outputs caught; a
// run that passes the deadline is killed and reported as hung. A memory limit other than 0
// bounds the program's address space (bytes).
CliRun RunCli(const std::string& folder, const std::vector<std::string>& args,
              int deadlineSeconds = 30, std::size_t memoryLimit = 0);

// Every entry below `folder` (links not followed) with its type, mode, size and contents, so
// two snapshots differ exactly when something was created, removed or changed.
std::map<std::string, std::string> Snapshot(const std::string& folder);

// Names of the entries of one folder, sorted; empty when it cannot be listed.
std::vector<std::string> NamesIn(const std::string& folder);

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& contents);

// Bytes that differ from song to song.
std::string SongBytes(std::size_t size, unsigned seed);

// A path in the stored form: every separator written twice.
std::string Stored(const std::string& path);

// One record; the path is cut at 259 bytes.
SongRecord Record(const std::string& path, std::uint32_t size, SongState state = SongState::Waiting,
                  std::uint16_t number = 0);

// The whole 1,072,000-byte file of these records (the rest zero).
std::string ListBytes(const std::vector<SongRecord>& records);

// The records of a list file's bytes (missing bytes read as zero).
SongImage ImageOf(const std::string& bytes);

// Checks what a run left on the stick:
//  - the song list is exactly 1,072,000 bytes and is either `before` or differs from it only
//    in songs that became Transferred (their copy lies whole in qMp3 under their number) or
//    Missing;
//  - every file in qMp3 is a whole song (its bytes equal one of `songs`, source path to bytes)
//    under a final name NNNN.ext, or one of `kept` (names that were there before);
//  - no temporary file is left in the stick or in qMp3.
// Returns how many songs the list gained as Transferred.
int ExpectStickWhole(const std::string& stick, const std::string& before,
                     const std::map<std::string, std::string>& songs,
                     const std::vector<std::string>& kept = {});

}  // namespace tunvale::testing
