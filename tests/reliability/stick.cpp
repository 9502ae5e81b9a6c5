/*
 * Builds a throwaway stick, lets the command-line program or the transfer worker work on it, and
 * judges what is left by comparing bytes. A Sandbox owns the folder tree, and MakeSongsOnStick
 * fills it and hands back the list bytes and a map from stored path to song contents. Those two
 * values are the baseline that ExpectStickWhole needs after the run, so they must be taken before
 * it. Helpers that find something wrong record a test failure and carry on or return early, so a
 * caller still has to look at the value it gets.
 */
#include "stick.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

namespace tunvale::testing {

namespace fs = std::filesystem;

namespace {

// Gives the owner full rights from the top down, because entries can only be listed and deleted in
// a folder that is readable, writable and searchable. Each folder is opened up before the iterator
// steps into it, so one left with mode 000 is still walked. Errors are dropped, since the removal
// that follows tries anyway.
void MakeRemovable(const std::string& root) {
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions follows a link, so without this test a link in the sandbox would
        // alter its target, which may lie outside.
        if (!it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
}

// The length is bounded by the field size, so a path field without a terminator is not read past
// its end.
std::string PlainOf(const char* path, std::size_t size) {
    return std::string(path, strnlen(path, size));
}

}  // namespace

Sandbox::Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "tunvale-rel-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string's own buffer, so afterwards the pattern
    // is the real path. On failure root_ stays empty, which tells the destructor that there is
    // nothing to remove.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return;
    }
    root_ = pattern;
    fs::create_directory(stick());
    fs::create_directory(music());
    Write("outside/sentinel.txt", "left alone");
}

Sandbox::~Sandbox() {
    if (root_.empty()) {
        return;
    }
    std::error_code ignored;
    // This has to come before remove_all: a test may have taken rights away, and a folder without
    // them would keep its contents.
    MakeRemovable(root_);
    fs::remove_all(root_, ignored);
}

std::string Sandbox::Write(const std::string& relative, const std::string& contents) const {
    const fs::path file = fs::path(root_) / relative;
    fs::create_directories(file.parent_path());
    WriteAll(file.string(), contents);
    return file.string();
}

TmpfsMount::TmpfsMount(std::string folder, const std::string& size) : folder_(std::move(folder)) {
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        // The text is taken at once, because a later call may overwrite errno.
        error_ = std::strerror(errno);
        return;
    }
    mounted_ = true;
}

// The plain unmount is tried first; it fails while a file or working folder on the mount is in
// use, and the lazy one then at least frees the folder name.
TmpfsMount::~TmpfsMount() {
    if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    }
}

bool TmpfsMount::Remount(const std::string& options, bool readOnly) {
    // A remount replaces the mount's flags instead of adding to them, so nosuid and nodev are
    // given again or they would be lost.
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

bool TmpfsMount::Detach() {
    if (::umount2(folder_.c_str(), MNT_DETACH) != 0) {
        return false;
    }
    // From here the destructor leaves the folder alone; a second unmount could only fail or hit
    // another mount at the same place.
    mounted_ = false;
    return true;
}

// Returns 0 both when the file cannot be opened and when nothing fits. Earlier contents of the
// file are dropped first, so their space is used again.
std::size_t FillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return 0;
    }
    static const std::string zeros(65536, '\0');
    std::size_t total = 0;
    std::size_t chunk = zeros.size();
    // A size is repeated until a write fails and is then halved: 65536, 32768 and so on down to 1,
    // then 0, which ends the loop. A short write counts for what it wrote. This way the space left
    // over that is smaller than one chunk is filled too.
    while (chunk > 0) {
        const ssize_t written = ::write(fd, zeros.data(), chunk);
        if (written > 0) {
            total += static_cast<std::size_t>(written);
        } else {
            chunk /= 2;  // the last pages, then the last bytes
        }
    }
    ::close(fd);
    return total;
}

// One deadline covers both phases: reading the outputs until they close, then waiting for the
// process to end. A program that cannot be executed shows up as exit status 127, not as a test
// failure here.
CliRun RunCli(const std::string& folder, const std::vector<std::string>& args, int deadlineSeconds,
              std::size_t memoryLimit) {
    std::vector<std::string> words = {TUNVALE_CLI_PATH, "-C", folder};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, so that vector must not change or go away
    // before execv. It is all built before the fork, which leaves the child only system calls to
    // make.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    CliRun run;
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the program; the copies dup2 makes on 1
    // and 2 do not carry the flag and survive.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipes";
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Set in the child, so the limit passes through exec to the program and never binds the
        // test process.
        if (memoryLimit != 0) {
            const rlimit limit{memoryLimit, memoryLimit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are already closed here, on success as well: while it held them,
    // reading would never reach the end of the output.
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        ADD_FAILURE() << "cannot start the program";
        return run;
    }

    // The steady clock is used so that a change of the system time cannot shorten or stretch the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && !run.hung) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is rounded down to whole milliseconds, so 0.4 ms counts as 0 and the run
        // as hung; a poll with timeout 0 would only spin.
        if (left.count() <= 0) {
            run.hung = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        // Both pipes are drained as data comes. Reading one to its end first could block the
        // program on the other once that pipe is full.
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data must be read as well: that read returns 0, which is what
            // closes the pipe and lowers the count.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, and so does the closing loop at the end.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int raw = 0;
    // Closed outputs do not mean an ended program, so until the deadline it is asked every 5 ms.
    // After that it is killed and the wait blocks, which collects the process before returning.
    // The pid cannot be reused before that, so the signal cannot reach a stranger.
    for (;;) {
        if (!run.hung && std::chrono::steady_clock::now() >= deadline) {
            run.hung = true;
        }
        if (run.hung) {
            ::kill(pid, SIGKILL);
        }
        const pid_t done = ::waitpid(pid, &raw, run.hung ? 0 : WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Pipes are still open here only when reading stopped early, at the deadline or because poll
    // failed.
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    // A run killed at the deadline keeps status -1 and has signal 9, with hung telling it from a
    // program that died by itself.
    if (WIFEXITED(raw)) {
        run.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        run.signal = WTERMSIG(raw);
    }
    return run;
}

// A file of mode 0644 with 4 bytes gives "644 file of 4 bytes, " and a hash. std::hash is only
// stable within one execution, so snapshots must be compared in the process that took them and not
// stored.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // The entry stays in the map with a text of its own, so a file that disappears during
            // the walk still makes the snapshots differ.
            entries[path] = "vanished while looked at";
            continue;
        }
        std::ostringstream what;
        what << std::oct << (st.st_mode & 07777) << std::dec << ' ';
        if (S_ISLNK(st.st_mode)) {
            what << "link to " << fs::read_symlink(it->path(), error).string();
        } else if (S_ISDIR(st.st_mode)) {
            what << "folder";
        } else if (S_ISREG(st.st_mode)) {
            what << "file of " << st.st_size << " bytes, "
                 << std::hash<std::string>{}(ReadAll(path));
        } else {
            what << "special file";
        }
        entries[path] = what.str();
    }
    EXPECT_FALSE(error) << folder << ": " << error.message();
    return entries;
}

// Folder order is not defined, so sorting is what lets tests compare the result with a fixed
// vector.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadAll(const std::string& path) {
    // Never waits on a named pipe: only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string contents;
    // The type is asked of the open descriptor, so it belongs to the file that is read even if the
    // name is replaced meanwhile. Missing, unreadable and non-regular files all give an empty
    // string, the same as an empty file.
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
            contents.append(buffer, static_cast<std::size_t>(got));
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return contents;
}

void WriteAll(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Closing before the check matters: buffered bytes are written here, and a full disk may only
    // show now.
    out.close();
    EXPECT_TRUE(out) << "cannot write " << path;
}

// The same size and seed give the same bytes, and a shorter song is the beginning of a longer one
// with the same seed, so a test can compute the expected contents again.
std::string SongBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps at 32 bits by definition. With seed 0 the state starts at 1,
    // becomes 1015568748, and its top byte gives 60 as the first byte. The top byte is used
    // because the low bits of such a generator repeat quickly.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string Stored(const std::string& path) {
    std::string stored;
    for (char c : path) {
        stored += c;
        if (c == '/') {
            stored += c;
        }
    }
    return stored;
}

SongRecord Record(const std::string& path, std::uint32_t size, SongState state,
                  std::uint16_t number) {
    SongRecord record{};
    record.state = state;
    record.number = number;
    // One byte less than the field is copied at most; the record starts zeroed, so a terminator
    // always follows. A longer path is cut without a failure.
    std::memcpy(record.path, path.data(), std::min(path.size(), kPathFieldBytes - 1));
    record.size = size;
    return record;
}

// Records beyond kSongListRecords are dropped. With 268 bytes to a record, two records fill the
// first 536 bytes.
std::string ListBytes(const std::vector<SongRecord>& records) {
    std::string bytes(kSongListBytes, '\0');
    if (!records.empty()) {  // an empty vector's data() may be null, which memcpy must not get
        std::memcpy(bytes.data(), records.data(),
                    std::min(records.size(), kSongListRecords) * kSongRecordSize);
    }
    return bytes;
}

// Bytes past the fixed list length are ignored, so a longer list would be seen only in part.
SongImage ImageOf(const std::string& bytes) {
    SongImage image{};
    std::memcpy(image.data(), bytes.data(), std::min(bytes.size(), kSongListBytes));
    return image;
}

int ExpectStickWhole(const std::string& stick, const std::string& before,
                     const std::map<std::string, std::string>& songs,
                     const std::vector<std::string>& kept) {
    const std::string now = ReadAll(stick + "/qPlayLst.dat");
    EXPECT_EQ(now.size(), kSongListBytes) << "the song list on the stick is not whole";
    // Comparing records makes no sense on a list of another length, so -1 is returned, a value no
    // count of gained songs can have.
    if (now.size() != kSongListBytes) {
        return -1;
    }
    const std::string transfer = stick + "/qMp3";
    const std::vector<std::string> copies = NamesIn(transfer);
    for (const std::string& name : copies) {
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) {
            continue;
        }
        // "0001.mp3" passes; "12345.mp3" fails because its fifth character is not a dot.
        const bool finalName = name.size() >= 5 && name[4] == '.' &&
                               std::all_of(name.begin(), name.begin() + 4,
                                           [](char c) { return c >= '0' && c <= '9'; });
        EXPECT_TRUE(finalName) << "qMp3 holds " << name;
        const std::string bytes = ReadAll(transfer + "/" + name);
        // Here the copy may equal any of the songs; whether it is the right one is checked below,
        // through the record that carries its number.
        const bool whole = std::any_of(songs.begin(), songs.end(),
                                       [&](const auto& song) { return song.second == bytes; });
        EXPECT_TRUE(whole) << "qMp3/" << name << " (" << bytes.size()
                           << " bytes) is not a whole song";
    }

    const SongImage old = ImageOf(before);
    const SongImage current = ImageOf(now);
    int gained = 0;
    for (std::size_t i = 0; i < kSongListRecords; ++i) {
        if (std::memcmp(&old[i], &current[i], kSongRecordSize) == 0) {
            continue;
        }
        const SongRecord& was = old[i];
        const SongRecord& is = current[i];
        const std::string path = PlainOf(is.path, kPathFieldBytes);
        EXPECT_TRUE(std::memcmp(was.path, is.path, kPathFieldBytes) == 0 && was.size == is.size)
            << "record " << i << " changed more than its state and number";
        // Missing is accepted only with the number untouched, since no copy was made for it.
        if (was.state == SongState::Waiting && is.state == SongState::Missing &&
            is.number == was.number) {
            continue;
        }
        if (was.state != SongState::Waiting || is.state != SongState::Transferred) {
            ADD_FAILURE() << "record " << i << " went from state " << static_cast<int>(was.state)
                          << " to " << static_cast<int>(is.state);
            continue;
        }
        // Counted before the copy is looked up, so the result is what the list claims, even when
        // the checks below fail.
        ++gained;
        char prefix[8];
        // Number 7 becomes "0007.", and the dot belongs to the comparison. A number of five digits
        // fits the buffer but matches no copy, since only five characters of each name are
        // compared.
        std::snprintf(prefix, sizeof prefix, "%04d.", static_cast<int>(is.number));
        const auto copy = std::find_if(copies.begin(), copies.end(), [&](const std::string& n) {
            return n.compare(0, 5, prefix) == 0;
        });
        if (copy == copies.end()) {
            ADD_FAILURE() << "record " << i << " is Transferred as " << is.number
                          << " but qMp3 holds no such copy";
            continue;
        }
        // The key is the path as the record stores it, with doubled separators, so `songs` must be
        // keyed the same way, as MakeSongsOnStick does.
        const auto song = songs.find(path);
        EXPECT_TRUE(song != songs.end() && ReadAll(transfer + "/" + *copy) == song->second)
            << "qMp3/" << *copy << " is not the song of record " << i;
    }

    // Names in `kept` are not excused here: a leftover with this mark fails wherever it came from.
    for (const std::string& folder : {stick, transfer}) {
        for (const std::string& name : NamesIn(folder)) {
            EXPECT_EQ(name.find(".tunvale-"), std::string::npos)
                << "a temporary file was left: " << folder << "/" << name;
        }
    }
    return gained;
}

// Adds to `songs` without clearing it, so a caller that makes a second stick with the same map has
// to empty it first.
std::string MakeSongsOnStick(const Sandbox& box, int count, std::size_t bytes,
                             std::map<std::string, std::string>& songs) {
    std::vector<SongRecord> records;
    for (int i = 0; i < count; ++i) {
        // The index is the seed, so the songs differ from each other and a copy of the wrong one
        // is noticed.
        const unsigned seed = static_cast<unsigned>(i);
        const std::string path =
            box.Write("music/song" + std::to_string(i) + ".mp3", SongBytes(bytes, seed));
        songs[Stored(path)] = SongBytes(bytes, seed);
        records.push_back(Record(Stored(path), static_cast<std::uint32_t>(bytes)));
    }
    const std::string list = ListBytes(records);
    WriteAll(box.stick() + "/qPlayLst.dat", list);
    std::filesystem::create_directory(box.stick() + "/qMp3");
    return list;
}

}  // namespace tunvale::testing
