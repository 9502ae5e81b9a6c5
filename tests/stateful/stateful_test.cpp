// Random sequences of the command line's commands, of the user's own changes to the stick and
// the music collections, of pulled-stick cuts in the middle of a save or a copy and of a second
// tunvale-cli process, each step checked against a small reference model of the song list.
//
// The commands run in this process exactly as tunvale-cli runs them (its command functions,
// after a fresh start: a session of their own on the stick, its lock taken, settings read,
// leftover saves settled), so that the session's file system can pull the stick at any save or
// copy. After a cut the stick is "plugged in again": the command's session is dropped and a new
// one opened on the same folder, as a new process would, and the song list must then be the
// one before the command or the one the command was saving, never anything else. Nothing of
// this process's current folder is used: the sessions reach the stick through the folder they
// hold open.
//
// The work folder lies in /dev/shm (no cost for the syncs). Songs are files of a few bytes; a
// prepared list records sizes in megabytes for them, so that the capacities bind. Some setups'
// collections mix formats: .flac and .ogg songs of the same few bytes (which no decoder reads:
// a converting run marks them Missing) and a few real FLACs of 0.3 s, made once per run with
// ffmpeg, whose converted copies must be the bytes of one reference encode.
//
// ctest runs a bounded number of sequences (RC_PARAMS in tests/CMakeLists.txt). By hand:
//   RC_PARAMS="max_success=2000 max_size=200" ./build/tests/tunvale_stateful_tests
// A failure prints the seed and the shrunk sequence; run it again with
//   RC_PARAMS="reproduce=<the string it printed>" ./build/tests/tunvale_stateful_tests
// or RC_PARAMS="seed=N" for the whole run. TUNVALE_STATEFUL_VERBOSE=1 logs each step.
//
// Which checks depend on which of the newer rules is marked in their failure text:
//   [wrap]      past 9999 a run goes on from the lowest number free in qMp3; with none free
//               it fails (exit 1); an album is never split across the wrap.
//   [leftover]  a song list or korvex.ini is replaced from a leftover save only when it is
//               missing or unreadable; the newest whole leftover wins; leftovers are removed,
//               also those of lists over 4000 songs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/folder_lock.h"
#include "app/session.h"
#include "app/working_folder.h"
#include "commands.h"
#include "media/mp3_encode.h"
#include "media/play_length.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "scan/extension.h"
#include "scan/scan.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "support/test_session.h"
#include "transfer/run_state.h"
#include "world.h"

namespace tunvale::stateful {
namespace {

namespace fs = std::filesystem;

// The second process meets this process's lock on the working folder: an `exclude` run by the
// real tunvale-cli while a fill here is copying must be refused (exit 1) and change nothing.
constexpr bool kSecondProcessMeetsTheLock = true;

constexpr int kLastNumber = 9999;
constexpr std::size_t kRecord = kSongRecordSize;
const char* const kList = "qPlayLst.dat";

// ---- what the runs saw, for the report at the end --------------------------------------------

struct Figures {
    long sequences = 0;
    long steps = 0;
    long cuts = 0;
    long secondProcesses = 0;
    long secondSessions = 0;
    std::size_t largestList = 0;
    int highestNumber = 0;
    long wrappedRuns = 0;
    long copies = 0;
    long strays = 0;           // stray bytes appended to the list
    long straysPastFixed = 0;  // of them, to a list of 4000 songs or more
    long leftoverSets = 0;     // plug-ins among leftover saves of several ages
    long encoded = 0;          // copies encoded to MP3
    long undecodable = 0;      // songs a converting run found no decoder for
};
Figures figures;

class FiguresPrinter : public ::testing::Environment {
  public:
    void TearDown() override {
        std::printf(
            "stateful: %ld sequences, %ld steps (%ld pulled-stick cuts, %ld second processes, "
            "%ld second sessions), %ld songs copied; largest list %zu songs, highest transfer "
            "number %d, %ld runs went on past 9999; stray bytes appended %ld times (%ld to lists "
            "of 4000 songs or more), %ld plug-ins among leftover saves of several ages; %ld "
            "copies encoded, %ld songs found undecodable\n",
            figures.sequences, figures.steps, figures.cuts, figures.secondProcesses,
            figures.secondSessions, figures.copies, figures.largestList, figures.highestNumber,
            figures.wrappedRuns, figures.strays, figures.straysPastFixed, figures.leftoverSets,
            figures.encoded, figures.undecodable);
    }
};
const auto* const kPrinter = ::testing::AddGlobalTestEnvironment(new FiguresPrinter);

// Checks marked with a rule's tag that TUNVALE_STATEFUL_SKIP names ("wrap,leftover") are left
// out, so that a long run by hand can look for other faults past one already known.
bool Skipped(const std::string& text) {
    const char* skip = std::getenv("TUNVALE_STATEFUL_SKIP");
    if (skip == nullptr) {
        return false;
    }
    std::stringstream tags(skip);
    std::string tag;
    while (std::getline(tags, tag, ',')) {
        if (!tag.empty() && text.find("[" + tag + "]") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool Verbose() {
    static const bool verbose = std::getenv("TUNVALE_STATEFUL_VERBOSE") != nullptr;
    return verbose;
}

// ---- files -------------------------------------------------------------------------------------

std::optional<std::string> ReadBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path);
    }
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path);
    }
    ::close(fd);
}

// The stored form of a path: every separator written twice.
std::string Stored(const std::string& real) {
    std::string stored;
    for (const char c : real) {
        stored.push_back(c);
        if (c == '/') {
            stored.push_back('/');
        }
    }
    return stored;
}

std::string Real(const std::string& stored) {
    std::string real;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        real.push_back(stored[i]);
        if (stored[i] == '/' && i + 1 < stored.size() && stored[i + 1] == '/') {
            ++i;
        }
    }
    return real;
}

// A song's bytes name it, so a copy shows which song it is.
std::string ContentOf(const std::string& real) {
    return "song " + real + "\n";
}

// The album folder of a stored path: its bytes before the last separator.
std::string AlbumFolder(const std::string& stored) {
    const std::size_t slash = stored.rfind('/');
    return slash == std::string::npos ? std::string() : stored.substr(0, slash);
}

// The extension of a stored path, as a run takes it: the bytes after its last '.'.
std::string ExtensionOf(const std::string& stored) {
    const std::size_t dot = stored.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : stored.substr(dot + 1);
}

// The MP3 qualities (MP3Q) the sequences set; the first is the default.
constexpr int kQualities[] = {2, 0, 9};

// Real FLACs of a fraction of a second, each with its MP3 as a run encodes it at each of
// kQualities; made once per run. None when ffmpeg is not there (the mixed collections then hold
// undecodable songs only).
struct RealFlac {
    std::string bytes;
    std::map<int, std::string> mp3;  // by quality
};

const std::vector<RealFlac>& RealFlacs() {
    static const std::vector<RealFlac> flacs = [] {
        std::vector<RealFlac> made;
        char folder[] = "/dev/shm/tunvale-stateful-flacs-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            return made;
        }
        for (const int frequency : {330, 550, 770}) {
            const std::string path =
                std::string(folder) + "/" + std::to_string(frequency) + ".flac";
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                ":duration=0.3 -metadata title=Tone" + std::to_string(frequency) + " -c:a flac '" +
                path + "' </dev/null >/dev/null 2>&1";
            RealFlac flac;
            std::optional<std::string> bytes;
            if (std::system(command.c_str()) != 0 || !(bytes = ReadBytes(path))) {
                break;
            }
            flac.bytes = *bytes;
            bool encoded = true;
            for (const int quality : kQualities) {
                Mp3EncodeOptions options;
                options.vbrQuality = quality;
                encoded = encoded && EncodeToMp3(path.c_str(), options, flac.mp3[quality]) ==
                                         EncodeOutcome::Encoded;
            }
            if (!encoded) {
                break;
            }
            made.push_back(std::move(flac));
        }
        std::error_code error;
        fs::remove_all(folder, error);
        if (made.empty()) {
            std::printf("stateful: no real FLACs (ffmpeg missing?): converted copies go unseen\n");
        }
        return made;
    }();
    return flacs;
}

// The song list file as records: the songs (the prefix up to the first empty path), or the
// reason the file breaks the layout.
std::optional<SongVector> ParseList(const std::string& bytes, std::string& problem) {
    SongVector songs;
    if (bytes.size() % kRecord != 0) {
        problem = "size " + std::to_string(bytes.size()) + " is no whole number of records";
        return std::nullopt;
    }
    const std::size_t records = bytes.size() / kRecord;
    bool ended = false;
    for (std::size_t i = 0; i < records; ++i) {
        SongRecord record;
        std::memcpy(&record, bytes.data() + i * kRecord, kRecord);
        if (!IsUsed(record)) {
            ended = true;
            const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data() + i * kRecord);
            if (std::any_of(raw, raw + kRecord, [](unsigned char b) { return b != 0; })) {
                problem = "record " + std::to_string(i) + " after the last song is not zero";
                return std::nullopt;
            }
            continue;
        }
        if (ended) {
            problem = "song at record " + std::to_string(i) + " after an empty one";
            return std::nullopt;
        }
        Song song;
        song.state = static_cast<std::uint16_t>(record.state);
        song.number = record.number;
        song.path.assign(record.path, strnlen(record.path, kPathFieldBytes));
        song.size = record.size;
        songs.push_back(song);
    }
    const std::size_t expected = std::max(songs.size(), kSongListRecords) * kRecord;
    if (bytes.size() != expected) {
        problem = "a list of " + std::to_string(songs.size()) + " songs is " +
                  std::to_string(bytes.size()) + " bytes, not " + std::to_string(expected);
        return std::nullopt;
    }
    return songs;
}

std::string ListBytes(const SongVector& songs) {
    std::string bytes(std::max(songs.size(), kSongListRecords) * kRecord, '\0');
    for (std::size_t i = 0; i < songs.size(); ++i) {
        SongRecord record{};
        record.state = static_cast<SongState>(songs[i].state);
        record.number = songs[i].number;
        std::memcpy(record.path, songs[i].path.data(),
                    std::min(songs[i].path.size(), kPathFieldBytes - 1));
        record.size = songs[i].size;
        std::memcpy(bytes.data() + i * kRecord, &record, kRecord);
    }
    return bytes;
}

std::string Describe(const Song& song) {
    std::ostringstream out;
    out << "{state " << song.state << ", number " << song.number << ", size " << song.size << ", "
        << Real(song.path) << "}";
    return out.str();
}

// The number a qMp3 name carries ("0042.mp3" -> 42), or 0.
int NumberOfName(const std::string& name) {
    if (name.size() < 5 || name[4] != '.') {
        return 0;
    }
    int number = 0;
    for (int i = 0; i < 4; ++i) {
        if (name[static_cast<std::size_t>(i)] < '0' || name[static_cast<std::size_t>(i)] > '9') {
            return 0;
        }
        number = number * 10 + (name[static_cast<std::size_t>(i)] - '0');
    }
    return number;
}

std::string NameOfNumber(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.mp3", number);
    return name;
}

// The scan of a folder as the model has it: songs (of `extensions`) in name order, folders
// entered in the same order. The test's own names are lower-case letters and digits, whose byte
// order is the scan's order.
void ScanInto(const std::string& folder, const std::string& stored,
              const std::vector<std::string>& extensions, SongVector& songs) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            ScanInto(entry.path().string(), stored + name + "//", extensions, songs);
        } else if (const std::string extension = ExtensionOf(name);
                   !extension.empty() &&
                   std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
            Song song;
            song.path = stored + name;
            song.size = static_cast<std::uint32_t>(entry.file_size());
            songs.push_back(song);
        }
    }
}

SongVector Scan(const std::string& folder, const std::vector<std::string>& extensions) {
    SongVector songs;
    ScanInto(folder, Stored(folder) + "//", extensions, songs);
    return songs;
}

// ---- a fresh process in this one ---------------------------------------------------------------

// What a new tunvale-cli process holds when its command begins: a session of its own on the
// stick (through `files` when given), the working folder's lock (the previous command's session
// is gone and has let its own go) and the settings it has just read, which settles leftover
// saves under that lock.
std::unique_ptr<app::Session> FreshProcess(const std::string& stick, FileSystem* files = nullptr,
                                           std::uint32_t seed = testing::kTestSeed) {
    std::unique_ptr<app::Session> session = testing::MakeSession(files, seed, stick.c_str());
    if (!session) {
        throw std::runtime_error("cannot open " + stick);
    }
    if (app::LockWorkingFolder(*session) != app::LockOutcome::kHeld) {
        throw std::runtime_error("cannot lock " + stick);
    }
    app::OpenSettings(*session, true);
    return session;
}

// The settings file as it is on the stick.
IniFile SettingsOnStick(const std::string& stick) {
    return IniFile::Load(RealFiles(), (stick + "/korvex.ini").c_str());
}

// Standard output and error of a command, caught in a file while it runs.
class Captured {
  public:
    explicit Captured(const std::string& file) : file_(file) {
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = ::dup(1);
        err_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~Captured() { Release(); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    std::string Release() {
        if (out_ >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(out_, 1);
            ::dup2(err_, 2);
            ::close(out_);
            ::close(err_);
            out_ = err_ = -1;
        }
        return ReadBytes(file_).value_or("");
    }

  private:
    std::string file_;
    int out_ = -1;
    int err_ = -1;
};

// The real tunvale-cli, run to its end; its exit status (-1 when it did not exit).
int RunCliProcess(const std::vector<std::string>& args, const std::string& output) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TUNVALE_CLI_PATH));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(TUNVALE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- the setup a sequence starts from ---------------------------------------------------------

enum class SetupKind { Fresh, PreparedSmall, Near4000, Near10000 };

struct Setup {
    SetupKind kind = SetupKind::Fresh;
    int songs = 0;        // in collection c00
    int extra = 0;        // in collection c01
    int transferred = 0;  // prepared: songs already Transferred
    int highest = 0;      // prepared: their highest number
    int kept = 0;         // prepared: of their copies, how many are still in qMp3
    bool mixed = false;   // the collections hold songs of other formats beside MP3s
    unsigned seed = 1;
};

std::ostream& operator<<(std::ostream& out, const Setup& setup) {
    static const char* const kKinds[] = {"fresh", "prepared", "near 4000", "near 10000"};
    return out << "setup{" << kKinds[static_cast<int>(setup.kind)] << ", songs " << setup.songs
               << ", extra " << setup.extra << ", transferred " << setup.transferred << ", highest "
               << setup.highest << ", kept " << setup.kept << (setup.mixed ? ", mixed" : "")
               << ", seed " << setup.seed << "}";
}

rc::Gen<Setup> GenSetup() {
    return rc::gen::mapcat(
        rc::gen::weightedElement<SetupKind>({{12, SetupKind::Fresh},
                                             {8, SetupKind::PreparedSmall},
                                             {1, SetupKind::Near4000},
                                             {1, SetupKind::Near10000}}),
        [](SetupKind kind) {
            return rc::gen::exec([kind] {
                Setup setup;
                setup.kind = kind;
                setup.seed = *rc::gen::inRange(1u, 1000000u);
                setup.mixed = *rc::gen::weightedElement<bool>({{3, false}, {2, true}});
                switch (kind) {
                    case SetupKind::Fresh:
                        setup.songs = *rc::gen::inRange(0, 40);
                        setup.extra = *rc::gen::inRange(0, 20);
                        return setup;
                    case SetupKind::PreparedSmall:
                        setup.songs = *rc::gen::inRange(1, 60);
                        setup.extra = *rc::gen::inRange(0, 20);
                        break;
                    case SetupKind::Near4000:
                        setup.songs = *rc::gen::inRange(3975, 4001);
                        setup.extra = *rc::gen::inRange(1, 40);
                        break;
                    case SetupKind::Near10000:
                        setup.songs = *rc::gen::inRange(9985, 10060);
                        setup.extra = *rc::gen::inRange(0, 20);
                        break;
                }
                setup.transferred = *rc::gen::inRange(0, setup.songs + 1);
                setup.highest = *rc::gen::oneOf(rc::gen::just(kLastNumber),
                                                rc::gen::inRange(kLastNumber - 30, kLastNumber + 1),
                                                rc::gen::inRange(0, kLastNumber + 1));
                setup.transferred = std::min({setup.transferred, setup.highest, kLastNumber});
                setup.kept = *rc::gen::oneOf(rc::gen::just(setup.transferred), rc::gen::just(0),
                                             rc::gen::inRange(0, setup.transferred + 1));
                return setup;
            });
        });
}

// ---- the world: stick, collections and the reference model ------------------------------------

// A file of qMp3 as the model has it.
struct Copied {
    std::string name;   // "0042.mp3"
    std::string bytes;  // what it holds
};

struct Reference {
    bool listExists = false;
    SongVector list;
    std::string rootdir;             // ROOTDIR
    std::string adir;                // ADIR
    std::map<int, Copied> transfer;  // qMp3: number -> its file
    // Stray bytes another program appended to the list file that no save has dropped yet: the
    // list file is the list's own bytes and then these.
    std::string junk;
};

class World {
  public:
    explicit World(const Setup& setup);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    std::string Collection(int index) const {
        char name[16];
        std::snprintf(name, sizeof name, "/c%02d", index);
        return music_ + name;
    }
    const std::string& stick() const { return stick_; }
    // Outside the stick and the collections: what another program keeps elsewhere.
    std::string Outside() const { return root_ + "/outside"; }
    Reference& ref() { return ref_; }

    // The song list file without the stray bytes the model says are still appended to it.
    std::optional<std::string> ListOnStick() const;

    // The stick's folder, held open for the sequence, and its real file system: what a pullable
    // stick hands its calls to.
    int StickFolder() const { return stickFolder_.get(); }
    FileSystem& StickFiles() { return *stickFiles_; }

    // Runs one of the command line's commands here, on a session of its own on the stick (its
    // draws from `seed`), with the cut if any; then the stick is plugged in again (a fresh
    // start on a new session settles what the cut left) when it was pulled.
    struct Outcome {
        std::optional<int> status;  // nothing when the stick was pulled
        bool pulled = false;
        bool listChanged = false;
        std::string output;
        std::string adirMeant;  // ADIR as the command left it in memory
        // The player's formats and MP3 quality as the command read them from korvex.ini.
        std::string playerFormats;
        int quality = kQualities[0];
    };
    using CliCommand = int (*)(app::Session&, const cli::Args&);
    Outcome Run(const std::string& shown, CliCommand command, const cli::Args& args,
                const std::optional<Cut>& cut, bool cutRecovery,
                std::uint32_t seed = testing::kTestSeed,
                const std::function<void(PullableStick&)>& arm = {});

    // Checks the stick against the reference model.
    void Check(const std::string& after);

    // The numbers in qMp3 (any extension), and its other entries.
    std::set<int> TakenNumbers(std::vector<std::string>* others = nullptr) const;
    // The files in qMp3 that carry a number, by number.
    std::map<int, std::string> NumberNames() const;

    // The bytes of a song of a collection, and for a real FLAC its reference MP3 (else none).
    std::string SongBytes(const std::string& real) const;
    const std::string* EncodedOf(const std::string& real, int quality = kQualities[0]) const;

    // The extensions a create or add with `ext` ("--ext" given; empty: none) scans for, or a
    // maintenance (ext empty): KAKUCYO and KAKUCYO2 of the settings on the stick, as `ext`
    // changes them: the command line's --ext replaces both ("a,b,c": a, then b and c; one
    // alone leaves none beside it).
    std::vector<std::string> ScanExtensions(const std::string& ext = {}) const;

    // The songs of the reference list whose source file is still there.
    bool SourceExists(const Song& song) const { return fs::exists(Real(song.path)); }

    // A new album of `songs` songs in collection `index`; the album's folder.
    std::string AddAlbum(int index, int songs, std::uint32_t* serial);

    void Log(const std::string& line) {
        log_.push_back(line);
        if (Verbose()) {
            std::fprintf(stderr, "  %s\n", line.c_str());
        }
    }
    std::string History() const {
        std::string text;
        for (const std::string& line : log_) {
            text += "\n  " + line;
        }
        return text;
    }

  private:
    void Prepare(const Setup& setup);
    void WriteSong(const std::string& real) const { WriteBytes(real, SongBytes(real)); }

    std::string root_;
    std::string stick_;
    std::string music_;
    FolderHandle stickFolder_;
    std::unique_ptr<FileSystem> stickFiles_;
    std::uint32_t nextAlbum_ = 0;
    bool mixed_ = false;
    std::uint32_t formats_ = 1;                // draws the format of each new song when mixed
    std::map<std::string, std::size_t> real_;  // real FLACs: path -> index in RealFlacs()
    Reference ref_;
    std::vector<std::string> log_;
};

World::World(const Setup& setup) {
    char pattern[] = "/dev/shm/tunvale-stateful-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    root_ = pattern;
    stick_ = root_ + "/stick";
    music_ = root_ + "/m";
    fs::create_directories(stick_);
    fs::create_directories(music_);
    stickFolder_ = FolderHandle(OpenFolder(stick_.c_str()));
    if (stickFolder_.get() < 0) {
        throw std::runtime_error("cannot open " + stick_);
    }
    stickFiles_ = MakeFolderFiles(stickFolder_.get());
    mixed_ = setup.mixed;
    formats_ = setup.seed ^ 0x5bd1e995u;
    Prepare(setup);
}

World::~World() {
    std::error_code error;
    fs::remove_all(root_, error);
}

std::string World::AddAlbum(int index, int songs, std::uint32_t* serial) {
    char name[32];
    std::snprintf(name, sizeof name, "/a%05u", nextAlbum_++);
    const std::string album = Collection(index) + name;
    fs::create_directories(album);
    for (int i = 0; i < songs; ++i) {
        // Mixed: most songs MP3, the others FLAC or Ogg; a FLAC now and then a real one.
        const char* extension = "mp3";
        bool real = false;
        if (mixed_) {
            formats_ = formats_ * 1103515245u + 12345u;
            const std::uint32_t draw = (formats_ >> 8) % 10;
            extension = draw < 6 ? "mp3" : draw < 9 ? "flac" : "ogg";
            real = (draw == 6 || draw == 7) && !RealFlacs().empty();
        }
        std::snprintf(name, sizeof name, "/t%06u.%s", (*serial)++, extension);
        if (real) {
            real_[album + name] = (formats_ >> 4) % RealFlacs().size();
        }
        WriteSong(album + name);
    }
    return album;
}

std::string World::SongBytes(const std::string& real) const {
    const auto found = real_.find(real);
    return found == real_.end() ? ContentOf(real) : RealFlacs()[found->second].bytes;
}

const std::string* World::EncodedOf(const std::string& real, int quality) const {
    const auto found = real_.find(real);
    return found == real_.end() ? nullptr : &RealFlacs()[found->second].mp3.at(quality);
}

std::vector<std::string> World::ScanExtensions(const std::string& ext) const {
    const IniFile ini = SettingsOnStick(stick_);
    std::string first = ini.Get(kSettingsSection, "KAKUCYO").value_or("mp3");
    std::string further = ini.Get(kSettingsSection, "KAKUCYO2").value_or("");
    if (const std::size_t comma = ext.find(','); comma != std::string::npos) {
        first = ext.substr(0, comma);
        further = ext.substr(comma + 1);
    } else if (!ext.empty()) {
        first = ext;
        further.clear();
    }
    std::vector<std::string> extensions = {first.empty() ? std::string("mp3") : first};
    std::string word;
    std::stringstream words(further);
    while (std::getline(words, word, ',')) {
        std::stringstream parts(word);
        std::string part;
        while (parts >> part) {
            if (std::find(extensions.begin(), extensions.end(), part) == extensions.end()) {
                extensions.push_back(part);
            }
        }
    }
    return extensions;
}

void World::Prepare(const Setup& setup) {
    // Albums of 1 to 16 songs, from the setup's own small generator.
    std::uint32_t state = setup.seed;
    const auto next = [&state](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    std::uint32_t serial = 0;
    const auto fill = [&](int index, int songs) {
        fs::create_directories(Collection(index));
        while (songs > 0) {
            const int size = std::min(songs, 1 + static_cast<int>(next(16)));
            AddAlbum(index, size, &serial);
            songs -= size;
        }
    };
    fill(0, setup.songs);
    fill(1, setup.extra);
    if (setup.kind == SetupKind::Fresh) {
        return;
    }

    // A list kept for a while: the collection c00, sizes of megabytes, `transferred` songs
    // copied under the numbers up to `highest`, the newest `kept` copies still in qMp3.
    SongVector songs = Scan(Collection(0), {"mp3"});
    for (Song& song : songs) {
        song.size = static_cast<std::uint32_t>((1 + next(16)) * 1048576u + next(1000));
    }
    std::vector<std::size_t> order(songs.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (std::size_t i = order.size(); i > 1; --i) {
        std::swap(order[i - 1], order[next(static_cast<std::uint32_t>(i))]);
    }
    fs::create_directories(stick_ + "/qMp3");
    // The list holds the MP3s only: of a mixed collection that is fewer than the setup's songs.
    const int transferred = std::min(setup.transferred, static_cast<int>(songs.size()));
    for (int t = 0; t < transferred; ++t) {
        Song& song = songs[order[static_cast<std::size_t>(t)]];
        song.state = static_cast<std::uint16_t>(SongState::Transferred);
        song.number = static_cast<std::uint16_t>(setup.highest - t);
        if (t < setup.kept) {
            const std::string content = ContentOf(Real(song.path));
            WriteBytes(stick_ + "/qMp3/" + NameOfNumber(song.number), content);
            ref_.transfer[song.number] = {NameOfNumber(song.number), content};
        }
    }
    WriteBytes(stick_ + "/" + kList, ListBytes(songs));
    WriteBytes(stick_ + "/korvex.ini", "[Section1]\nROOTDIR=" + Collection(0) +
                                           "\nKAKUCYO=mp3\nPLAY=qPlayLst.dat\nSAKI=qMp3\n");
    ref_.listExists = true;
    ref_.list = songs;
    ref_.rootdir = Collection(0);
}

std::optional<std::string> World::ListOnStick() const {
    std::optional<std::string> bytes = ReadBytes(stick_ + "/" + kList);
    if (bytes && !ref_.junk.empty() && bytes->ends_with(ref_.junk)) {
        bytes->resize(bytes->size() - ref_.junk.size());
    }
    return bytes;
}

std::map<int, std::string> World::NumberNames() const {
    std::map<int, std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(stick_ + "/qMp3", error)) {
        const std::string name = entry.path().filename().string();
        if (const int number = NumberOfName(name); number > 0) {
            names[number] = name;
        }
    }
    return names;
}

std::set<int> World::TakenNumbers(std::vector<std::string>* others) const {
    std::set<int> numbers;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(stick_ + "/qMp3", error)) {
        const std::string name = entry.path().filename().string();
        if (const int number = NumberOfName(name); number > 0) {
            numbers.insert(number);
        } else if (others != nullptr) {
            others->push_back(name);
        }
    }
    return numbers;
}

World::Outcome World::Run(const std::string& shown, CliCommand command, const cli::Args& args,
                          const std::optional<Cut>& cut, bool cutRecovery, std::uint32_t seed,
                          const std::function<void(PullableStick&)>& arm) {
    Outcome outcome;
    const std::optional<std::string> before = ReadBytes(stick_ + "/" + kList);
    const std::string adirBefore = ref_.adir;
    const std::string rootBefore = ref_.rootdir;

    PullableStick stick(cut, StickFiles(), StickFolder());
    if (arm) {
        arm(stick);
    }
    int status = 0;
    std::string adirMeant;
    std::string rootMeant;
    {
        Captured captured(root_ + "/output");
        const std::unique_ptr<app::Session> process = FreshProcess(stick_, &stick, seed);
        stick.StartCommand();
        status = command(*process, args);
        outcome.output = captured.Release();
        adirMeant = process->settings.currentAlbum;
        rootMeant = process->settings.musicFolder;
        outcome.playerFormats = process->settings.playerFormats;
        outcome.quality = process->settings.mp3Quality;
    }  // the process ends: its session goes, and its lock with it
    outcome.adirMeant = adirMeant;
    outcome.pulled = stick.pulled();
    if (!outcome.pulled) {
        outcome.status = status;
    } else {
        ++figures.cuts;
        // Plugged in again; its recovery may itself be cut short by a second pull.
        if (cutRecovery) {
            PullableStick again(Cut{CutAt::ListSave, 1, CutKind::WholeTempNoFile}, StickFiles(),
                                StickFolder());
            again.StartCommand();
            Captured captured(root_ + "/output");
            FreshProcess(stick_, &again);
        }
        {
            Captured captured(root_ + "/output");
            FreshProcess(stick_);
        }
        const std::optional<std::string> after = ReadBytes(stick_ + "/" + kList);
        const bool asBefore = after == before;
        const bool asSaved = after && stick.listSave() && *after == *stick.listSave();
        const bool lost = !asBefore && !asSaved;
        if (lost && !after && Skipped("[leftover]")) {
            ref_.listExists = false;  // taken as it is, to look further
        } else if (lost) {
            std::ostringstream text;
            text << shown << ": after the stick was pulled and plugged in again the song list is "
                 << (after ? std::to_string(after->size()) + " bytes" : std::string("missing"))
                 << ", neither the list before the command ("
                 << (before ? std::to_string(before->size()) + " bytes" : std::string("none"))
                 << ") nor the one it was saving ("
                 << (stick.listSave() ? std::to_string(stick.listSave()->size()) + " bytes"
                                      : std::string("none"))
                 << ") [leftover]" << History();
            RC_FAIL(text.str());
        }
        outcome.listChanged = !asBefore && !lost;
        // Every leftover is settled by the fresh start.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(stick_, error)) {
            const std::string name = entry.path().filename().string();
            if (name.find(kSaveTemporaryInfix) != std::string::npos && !Skipped("[leftover]")) {
                RC_FAIL(shown + ": the leftover save " + name +
                        " is still on the stick after a fresh start [leftover]" + History());
            }
        }
        // The settings are those before the command or those it was saving.
        const IniFile ini = SettingsOnStick(stick_);
        const std::string adir = ini.Get(kSettingsSection, "ADIR").value_or("");
        const std::string root = ini.Get(kSettingsSection, "ROOTDIR").value_or("");
        if ((adir != adirBefore && adir != adirMeant) ||
            (root != rootBefore && root != rootMeant)) {
            RC_FAIL(shown + ": after a pulled stick korvex.ini holds ADIR \"" + adir +
                    "\" and ROOTDIR \"" + root + "\", neither before nor after [leftover]" +
                    History());
        }
        ref_.adir = adir;
        ref_.rootdir = root;
    }
    if (!outcome.pulled) {
        const std::optional<std::string> after = ReadBytes(stick_ + "/" + kList);
        outcome.listChanged = after != before;
        ref_.adir = adirMeant;
        ref_.rootdir = rootMeant;
    }
    // A list file written anew holds no stray bytes: a save writes the list's own records only.
    if (outcome.listChanged) {
        ref_.junk.clear();
    }
    return outcome;
}

void World::Check(const std::string& after) {
    ++figures.steps;
    const std::optional<std::string> bytes = ListOnStick();
    if (bytes.has_value() != ref_.listExists) {
        RC_FAIL(after + ": the song list " + (bytes ? "exists" : "is missing") +
                ", the model says otherwise" + History());
    }
    if (bytes) {
        std::string problem;
        const std::optional<SongVector> songs = ParseList(*bytes, problem);
        if (!songs) {
            RC_FAIL(after + ": the song list breaks the layout: " + problem + History());
        }
        if (songs->size() != ref_.list.size()) {
            RC_FAIL(after + ": the song list holds " + std::to_string(songs->size()) +
                    " songs, the model " + std::to_string(ref_.list.size()) + History());
        }
        for (std::size_t i = 0; i < songs->size(); ++i) {
            if ((*songs)[i] != ref_.list[i]) {
                RC_FAIL(after + ": song " + std::to_string(i + 1) + " is " + Describe((*songs)[i]) +
                        ", the model says " + Describe(ref_.list[i]) + History());
            }
        }
        figures.largestList = std::max(figures.largestList, songs->size());
        for (const Song& song : *songs) {
            figures.highestNumber = std::max(figures.highestNumber, static_cast<int>(song.number));
        }
    }
    const IniFile ini = SettingsOnStick(stick_);
    if (ini.Get(kSettingsSection, "ADIR").value_or("") != ref_.adir) {
        RC_FAIL(after + ": ADIR is \"" + ini.Get(kSettingsSection, "ADIR").value_or("") +
                "\", the model says \"" + ref_.adir + "\"" + History());
    }
    const std::map<int, std::string> names = NumberNames();
    std::set<int> taken;
    for (const auto& [number, name] : names) {
        taken.insert(number);
    }
    std::set<int> expected;
    for (const auto& [number, copied] : ref_.transfer) {
        expected.insert(number);
        // A converted song is handed over as MP3, any other under its own extension.
        if (const auto found = names.find(number);
            found != names.end() && found->second != copied.name) {
            RC_FAIL(after + ": qMp3 holds " + found->second + ", the model " + copied.name +
                    History());
        }
    }
    if (taken != expected) {
        std::string extra;
        std::string lacking;
        for (const int n : taken) {
            extra += expected.count(n) != 0 ? "" : " " + std::to_string(n);
        }
        for (const int n : expected) {
            lacking += taken.count(n) != 0 ? "" : " " + std::to_string(n);
        }
        RC_FAIL(after + ": qMp3 differs from the model: not expected" + extra + "; missing" +
                lacking + History());
    }
}

// ---- the model's side of each command ---------------------------------------------------------

// The album table of a list (index of each album's first song), as a run builds it.
std::vector<std::size_t> AlbumStarts(const SongVector& list) {
    std::vector<std::size_t> starts;
    std::string current;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string folder = AlbumFolder(list[i].path);
        const std::size_t length = folder.size();
        if (starts.empty() || current.compare(0, length, folder) != 0 || current.size() < length) {
            starts.push_back(i);
            if (current.size() < length) {
                current.resize(length);
            }
            current.replace(0, length, folder);
        }
    }
    return starts;
}

// Numbers in the order a run gives them: after the list's highest, then from the lowest [wrap].
std::vector<int> NumberOrder(int highest) {
    std::vector<int> order;
    const int start = highest >= kLastNumber ? 1 : highest + 1;
    for (int n = start; n <= kLastNumber; ++n) {
        order.push_back(n);
    }
    for (int n = 1; n < start; ++n) {
        order.push_back(n);
    }
    return order;
}

struct FillFacts {
    bool album = false;
    std::optional<std::uint64_t> limit;  // nothing for the free space
    std::optional<int> status;           // nothing when the stick was pulled
    std::string adirBefore;
    bool convert = false;       // --convert: every song that is not MP3 is encoded
    std::string playerFormats;  // PLAYERFMT: the player plays these, every other is encoded
    int quality = kQualities[0];
};

// What a run weighs and spends for a song: a song it encodes is judged by the estimate for its
// play length before it is encoded, and spends its MP3's size (an undecodable one: nothing).
struct Costs {
    World& world;
    bool convert;
    std::vector<std::string> plays;  // the player's formats; none: --convert decides
    int quality = kQualities[0];
    bool Converted(const Song& song) const {
        const std::string extension = ExtensionOf(song.path);
        if (extension == "mp3") {
            return false;
        }
        if (!plays.empty()) {
            return std::find(plays.begin(), plays.end(), extension) == plays.end();
        }
        return convert;
    }
    std::uint64_t Need(const Song& song) const {
        if (!Converted(song)) {
            return song.size;
        }
        const int ms = PlayLengthMs(Real(song.path).c_str()).value_or(0);
        return EstimateMp3Bytes(ms, quality);
    }
    std::uint64_t Spent(const Song& song) const {
        if (!Converted(song)) {
            return song.size;
        }
        const std::string* mp3 = world.EncodedOf(Real(song.path), quality);
        return mp3 != nullptr ? mp3->size() : 0;
    }
    // The name and bytes of the file a copy of the song is.
    Copied File(const Song& song, int number) const {
        std::string name = NameOfNumber(number);
        if (Converted(song)) {
            const std::string* mp3 = world.EncodedOf(Real(song.path), quality);
            return {name, mp3 != nullptr ? *mp3 : std::string()};
        }
        name.resize(5);
        return {name + ExtensionOf(song.path), world.SongBytes(Real(song.path))};
    }
};

// Checks what a fill did to the list (`before` -> `after`) against the rules and takes it into
// the reference: exactly the copied songs became Transferred, under fresh numbers in the run's
// order, each copy in qMp3 whole, the capacity kept, Missing only for deleted sources, albums
// whole and in order, ADIR on an album of the run, and a run that stopped had a reason to.
void CheckFill(World& world, const std::string& shown, const SongVector& before,
               const SongVector& after, const std::set<int>& takenBefore,
               const std::string& adirAfter, const FillFacts& facts) {
    const auto fail = [&](const std::string& text) {
        if (!Skipped(text)) {
            RC_FAIL(shown + ": " + text + world.History());
        }
    };
    if (after.size() != before.size()) {
        fail("a fill changed the number of songs");
    }
    int highest = 0;
    for (const Song& song : before) {
        highest = std::max(highest, static_cast<int>(song.number));
    }
    const std::vector<int> order = NumberOrder(highest);
    std::vector<int> position(kLastNumber + 1, -1);
    for (std::size_t p = 0; p < order.size(); ++p) {
        position[static_cast<std::size_t>(order[p])] = static_cast<int>(p);
    }

    struct Copy {
        std::size_t index;
        int number;
    };
    std::vector<Copy> copies;
    std::uint64_t used = 0;
    const Costs costs{world, facts.convert, SplitExtensions(facts.playerFormats.c_str()),
                      facts.quality};
    for (std::size_t i = 0; i < after.size(); ++i) {
        const Song& b = before[i];
        const Song& a = after[i];
        if (a.path != b.path || a.size != b.size) {
            fail("song " + std::to_string(i + 1) + " changed its path or size");
        }
        if (b.state == 0 && a.state == 1) {
            if (a.number < 1 || a.number > kLastNumber) {
                fail("song " + std::to_string(i + 1) + " was copied under number " +
                     std::to_string(a.number) + ", outside 1..9999");
            }
            copies.push_back({i, a.number});
            used += costs.Spent(a);
            figures.encoded += costs.Converted(a) ? 1 : 0;
            if (costs.Converted(a) && world.EncodedOf(Real(a.path), facts.quality) == nullptr) {
                fail("song " + std::to_string(i + 1) + " was converted, yet no decoder reads it");
            }
        } else if (b.state == 0 && a.state == 2) {
            // Missing: its file is gone, or a run that encodes it could not decode it.
            const bool undecodable =
                costs.Converted(a) && world.EncodedOf(Real(a.path), facts.quality) == nullptr;
            figures.undecodable += undecodable && world.SourceExists(a) ? 1 : 0;
            if ((world.SourceExists(a) && !undecodable) || a.number != b.number) {
                fail("song " + std::to_string(i + 1) + " became Missing, its file is there");
            }
        } else if (a != b) {
            fail("song " + std::to_string(i + 1) + " changed from " + Describe(b) + " to " +
                 Describe(a));
        }
    }
    figures.copies += static_cast<long>(copies.size());

    // Fresh, distinct numbers, each file in qMp3 whole and the song's own bytes.
    std::set<int> numbers;
    for (const Copy& copy : copies) {
        if (!numbers.insert(copy.number).second || takenBefore.count(copy.number) != 0) {
            fail("number " + std::to_string(copy.number) + " was given twice or was taken");
        }
        const Copied file = costs.File(after[copy.index], copy.number);
        if (ReadBytes(world.stick() + "/qMp3/" + file.name) != file.bytes) {
            fail(file.name + " in qMp3 is not a whole " +
                 (costs.Converted(after[copy.index]) ? "encode" : "copy") + " of " +
                 Real(after[copy.index].path));
        }
        world.ref().transfer[copy.number] = file;
    }
    if (facts.limit && used > *facts.limit) {
        fail("the run copied " + std::to_string(used) + " bytes, more than its capacity " +
             std::to_string(*facts.limit));
    }

    // The run's order of numbers: after the list's highest, then from the lowest free [wrap].
    std::sort(copies.begin(), copies.end(), [&](const Copy& x, const Copy& y) {
        return position[static_cast<std::size_t>(x.number)] <
               position[static_cast<std::size_t>(y.number)];
    });
    std::vector<int> firstFree;
    for (const int n : order) {
        if (firstFree.size() == copies.size()) {
            break;
        }
        if (takenBefore.count(n) == 0) {
            firstFree.push_back(n);
        }
    }
    const bool allAfterHighest = std::all_of(copies.begin(), copies.end(),
                                             [&](const Copy& c) { return c.number > highest; });
    if (!copies.empty() && !allAfterHighest) {
        ++figures.wrappedRuns;
    }
    if (!facts.album || allAfterHighest) {
        for (std::size_t c = 0; c < copies.size(); ++c) {
            if (copies[c].number != firstFree[c]) {
                fail("the copies took number " + std::to_string(copies[c].number) +
                     " where the next free number was " + std::to_string(firstFree[c]) + " [wrap]");
            }
        }
    }

    // Albums: each album's copies come together, in list order under rising numbers, and only
    // the last album of the run may keep songs that could have been copied.
    const std::vector<std::size_t> starts = AlbumStarts(before);
    const auto albumOf = [&](std::size_t index) {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), index) -
                                        starts.begin() - 1);
    };
    const auto albumEnd = [&](std::size_t album) {
        return album + 1 < starts.size() ? starts[album + 1] : before.size();
    };
    const auto keepsCopiable = [&](std::size_t album) {
        for (std::size_t i = starts[album]; i < albumEnd(album); ++i) {
            if (after[i].state == 0 && world.SourceExists(after[i])) {
                return true;
            }
        }
        return false;
    };
    if (facts.album && !copies.empty()) {
        std::set<std::size_t> finished;
        for (std::size_t c = 0; c < copies.size(); ++c) {
            const std::size_t album = albumOf(copies[c].index);
            const bool continues = c > 0 && albumOf(copies[c - 1].index) == album;
            if (!continues && finished.count(album) != 0) {
                fail("album " + Real(AlbumFolder(before[copies[c].index].path)) +
                     " was copied in two parts");
            }
            if (continues && (copies[c].index < copies[c - 1].index ||
                              copies[c].number < copies[c - 1].number)) {
                fail("album " + Real(AlbumFolder(before[copies[c].index].path)) +
                     " was not copied in list order under rising numbers, or was split across "
                     "9999 [wrap]");
            }
            const bool last = c + 1 == copies.size();
            if (!last && albumOf(copies[c + 1].index) != album) {
                finished.insert(album);
                if (facts.status && keepsCopiable(album)) {
                    fail("album " + Real(AlbumFolder(before[copies[c].index].path)) +
                         " was left unfinished while another was taken up");
                }
            }
        }
        // ADIR names the album the run took up last.
        const std::size_t lastAlbum = albumOf(copies.back().index);
        bool named = false;
        for (std::size_t album = 0; album < starts.size(); ++album) {
            named = named || AlbumFolder(before[starts[album]].path) == adirAfter;
        }
        if (!named) {
            fail("after an album run ADIR \"" + adirAfter + "\" names no album of the list");
        }
        if (adirAfter != AlbumFolder(before[starts[lastAlbum]].path) &&
            adirAfter != facts.adirBefore && facts.limit && facts.status == 0) {
            bool stopper = false;
            for (std::size_t album = 0; album < starts.size(); ++album) {
                if (AlbumFolder(before[starts[album]].path) != adirAfter) {
                    continue;
                }
                // Its next song did not fit, or every song it had left was found missing.
                for (std::size_t i = starts[album]; i < albumEnd(album); ++i) {
                    stopper = stopper ||
                              (after[i].state == 0 && world.SourceExists(after[i]) &&
                               costs.Need(after[i]) > *facts.limit - used) ||
                              (before[i].state == 0 && after[i].state == 2);
                }
            }
            if (!stopper) {
                fail("ADIR \"" + adirAfter +
                     "\" is neither the album copied last nor one whose next song did not fit");
            }
        }
    }

    // A run that stopped with songs left had a reason: the next one did not fit, or no number
    // was free (and then it says so with exit 1 [wrap]).
    if (facts.status && facts.limit) {
        bool left = false;
        bool fits = false;
        bool tooLarge = false;
        for (const Song& song : after) {
            // The size is weighed before the file is looked for: a waiting song whose file is
            // gone stops the run as well when it does not fit. A song to encode is looked for
            // first, then weighed by its estimate.
            const bool exists = song.state == 0 && world.SourceExists(song);
            if (song.state == 0 && (exists || !costs.Converted(song)) &&
                costs.Need(song) > *facts.limit - used) {
                tooLarge = true;
            }
            if (exists) {
                left = true;
                fits = fits || costs.Need(song) <= *facts.limit - used;
            }
        }
        const std::size_t taken = world.TakenNumbers().size();
        const bool noneFree = taken >= static_cast<std::size_t>(kLastNumber);
        if (left && !tooLarge && !noneFree) {
            fail(std::to_string(kLastNumber - static_cast<int>(taken)) +
                 " numbers are free in qMp3 and every song left fits, yet the run stopped [wrap]");
        }
        if (noneFree && fits && *facts.status != 1) {
            fail("no number is free in qMp3 while songs wait, yet the run exited " +
                 std::to_string(*facts.status) + " [wrap]");
        }
        if (!noneFree && *facts.status != 0) {
            fail("the run exited " + std::to_string(*facts.status));
        }
    }
    world.ref().list = after;
}

// ---- the model the sequences are generated from -----------------------------------------------

struct Model {
    bool list = false;
    std::uint32_t songs = 0;           // about as many songs as the list holds
    std::vector<std::uint32_t> sizes;  // songs per collection
    bool large = false;
};

using Command = rc::state::Command<Model, World>;

rc::Gen<std::optional<Cut>> GenCut(bool copies) {
    return rc::gen::weightedOneOf<std::optional<Cut>>(
        {{3, rc::gen::just(std::optional<Cut>())},
         {1, rc::gen::exec([copies] {
              Cut cut;
              cut.at = copies ? *rc::gen::element(CutAt::ListSave, CutAt::SettingsSave, CutAt::Copy)
                              : *rc::gen::element(CutAt::ListSave, CutAt::SettingsSave);
              cut.ordinal = cut.at == CutAt::Copy ? *rc::gen::inRange(1, 40) : 1;
              cut.kind =
                  *rc::gen::element(CutKind::Nothing, CutKind::PartialTemp, CutKind::WholeTemp,
                                    CutKind::WholeTempNoFile, CutKind::Done);
              return std::optional<Cut>(cut);
          })}});
}

std::string ShowCut(const std::optional<Cut>& cut, bool recovery) {
    if (!cut) {
        return "";
    }
    static const char* const kAt[] = {"list save", "settings save", "copy"};
    static const char* const kKind[] = {"before it began", "half a temporary file",
                                        "whole temporary file", "whole temporary file, old gone",
                                        "after it was done"};
    std::ostringstream out;
    out << "  [pulled at " << kAt[static_cast<int>(cut->at)] << " #" << cut->ordinal << ": "
        << kKind[static_cast<int>(cut->kind)] << (recovery ? "; again during recovery" : "") << "]";
    return out.str();
}

// A command of the command line run here, possibly cut short.
struct InProcess : Command {
    std::optional<Cut> cut;
    bool cutRecovery = false;

    void GenerateCut(bool copies) {
        cut = *GenCut(copies);
        cutRecovery = cut && *rc::gen::weightedElement<bool>({{4, false}, {1, true}});
    }
};

std::vector<unsigned> GenEntries(const Model& model) {
    const auto top = static_cast<unsigned>(std::max<std::uint32_t>(model.songs, 1)) + 1;
    return *rc::gen::container<std::vector<unsigned>>(
        static_cast<std::size_t>(*rc::gen::inRange(1, 4)), rc::gen::inRange(1u, top + 1));
}

cli::Args EntryArgs(const std::vector<unsigned>& entries) {
    cli::Args args;
    for (const unsigned e : entries) {
        args.push_back(std::to_string(e));
    }
    return args;
}

std::string Join(const cli::Args& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += " " + arg;
    }
    return text;
}

// Songs of the reference list that the entries name, or nothing when one names no song.
bool EntriesValid(const Reference& ref, const std::vector<unsigned>& entries) {
    return ref.listExists && std::all_of(entries.begin(), entries.end(), [&](unsigned e) {
               return e >= 1 && e <= ref.list.size();
           });
}

// Runs a command whose result the model computes exactly: `expected` is the list after it (and
// `listExists`), `exitWhenDone` its status when nothing was cut.
void RunExact(World& world, const std::string& shown, World::CliCommand command,
              const cli::Args& args, const std::optional<Cut>& cut, bool cutRecovery, bool succeeds,
              const SongVector& expected) {
    world.Log(shown + ShowCut(cut, cutRecovery));
    const World::Outcome outcome = world.Run(shown, command, args, cut, cutRecovery);
    Reference& ref = world.ref();
    if (outcome.status) {
        if ((*outcome.status == 0) != succeeds) {
            RC_FAIL(shown + ": exit " + std::to_string(*outcome.status) + ", expected " +
                    (succeeds ? "0" : "1") + "\n" + outcome.output + world.History());
        }
        if (succeeds) {
            ref.listExists = true;
            ref.list = expected;
        }
    } else if (outcome.listChanged) {
        ref.listExists = true;
        ref.list = expected;
    }
    world.Check(shown);
}

// The folder a create or add names: a collection, or now and then one mistyped (a folder
// that is not there), which is refused before anything is written.
struct TypedFolder {
    int collection = 0;
    bool typo = false;
    explicit TypedFolder(const Model& model)
        : collection(*rc::gen::inRange(0, static_cast<int>(model.sizes.size()))),
          typo(*rc::gen::weightedElement<bool>({{9, false}, {1, true}})) {}
    std::string Path(World& world) const {
        return world.Collection(collection) + (typo ? "-typo" : "");
    }
    std::string Shown() const { return "c" + std::to_string(collection) + (typo ? "-typo" : ""); }
};

// The extensions a create or add names, if any: one, or a list.
struct TypedExtensions {
    std::string ext;  // empty: no --ext
    TypedExtensions()
        : ext(*rc::gen::weightedElement<std::string>(
              {{4, ""}, {1, "mp3"}, {2, "mp3,flac"}, {1, "mp3,flac,ogg"}, {1, "flac,ogg"}})) {}
    cli::Args Args(const std::string& folder) const {
        return ext.empty() ? cli::Args{folder} : cli::Args{folder, "--ext", ext};
    }
    std::string Shown() const { return ext.empty() ? "" : " --ext " + ext; }
};

struct Create : InProcess {
    TypedFolder folder_;
    TypedExtensions ext_;
    explicit Create(const Model& model) : folder_(model) { GenerateCut(false); }
    void checkPreconditions(const Model& model) const override { RC_PRE(!model.list); }
    void apply(Model& model) const override {
        if (!folder_.typo) {
            model.list = true;
            model.songs = model.sizes[static_cast<std::size_t>(folder_.collection)];
        }
    }
    void run(const Model&, World& world) const override {
        const std::string folder = folder_.Path(world);
        const bool exists = world.ref().listExists;
        const SongVector expected =
            exists || folder_.typo
                ? world.ref().list
                : Scan(world.Collection(folder_.collection), world.ScanExtensions(ext_.ext));
        RunExact(world, "create " + folder_.Shown() + ext_.Shown(), cli::Create, ext_.Args(folder),
                 cut, cutRecovery, !exists && !folder_.typo, expected);
        if (!exists && world.ref().listExists) {
            RC_ASSERT(!folder_.typo);
            RC_ASSERT(world.ref().rootdir == folder || cut.has_value());
        }
    }
    void show(std::ostream& out) const override {
        out << "create " << folder_.Shown() << ext_.Shown() << ShowCut(cut, cutRecovery);
    }
};

struct Add : InProcess {
    TypedFolder folder_;
    TypedExtensions ext_;
    explicit Add(const Model& model) : folder_(model) { GenerateCut(false); }
    void checkPreconditions(const Model& model) const override { RC_PRE(model.list); }
    void apply(Model& model) const override {
        if (!folder_.typo) {
            model.songs += model.sizes[static_cast<std::size_t>(folder_.collection)];
        }
    }
    void run(const Model&, World& world) const override {
        SongVector expected = world.ref().list;
        if (!folder_.typo) {
            for (Song song :
                 Scan(world.Collection(folder_.collection), world.ScanExtensions(ext_.ext))) {
                expected.push_back(song);
            }
        }
        RunExact(world, "add " + folder_.Shown() + ext_.Shown(), cli::Add,
                 ext_.Args(folder_.Path(world)), cut, cutRecovery,
                 world.ref().listExists && !folder_.typo, expected);
    }
    void show(std::ostream& out) const override {
        out << "add " << folder_.Shown() << ext_.Shown() << ShowCut(cut, cutRecovery);
    }
};

struct Maintain : InProcess {
    explicit Maintain(const Model&) { GenerateCut(false); }
    void checkPreconditions(const Model& model) const override { RC_PRE(model.list); }
    void run(const Model&, World& world) const override {
        const Reference& ref = world.ref();
        const SongVector scanned =
            ref.rootdir.empty() ? SongVector() : Scan(ref.rootdir, world.ScanExtensions());
        // The later of two equal paths wins, as the merge does.
        std::map<std::string, const Song*> kept;
        for (const Song& old : ref.list) {
            kept[old.path] = &old;
        }
        SongVector expected = scanned;
        for (Song& song : expected) {
            if (const auto found = kept.find(song.path); found != kept.end()) {
                song = *found->second;
            }
        }
        RunExact(world, "maintain", cli::Maintain, {}, cut, cutRecovery,
                 ref.listExists && !scanned.empty(), expected);
    }
    void show(std::ostream& out) const override { out << "maintain" << ShowCut(cut, cutRecovery); }
};

struct Edit : InProcess {
    bool exclude = false;
    std::vector<unsigned> entries;
    explicit Edit(const Model& model) {
        exclude = *rc::gen::arbitrary<bool>();
        entries = GenEntries(model);
        GenerateCut(false);
    }
    void checkPreconditions(const Model& model) const override { RC_PRE(model.list); }
    void run(const Model&, World& world) const override {
        const Reference& ref = world.ref();
        SongVector expected = ref.list;
        const bool valid = EntriesValid(ref, entries);
        if (valid) {
            for (const unsigned e : entries) {
                Song& song = expected[e - 1];
                if (exclude) {
                    song.state = static_cast<std::uint16_t>(SongState::Excluded);
                } else {
                    song.state = 0;
                    song.number = 0;
                }
            }
        }
        const cli::Args args = EntryArgs(entries);
        RunExact(world, (exclude ? "exclude" : "reset") + Join(args),
                 exclude ? cli::Exclude : cli::Reset, args, cut, cutRecovery, valid, expected);
    }
    void show(std::ostream& out) const override {
        out << (exclude ? "exclude" : "reset") << Join(EntryArgs(entries))
            << ShowCut(cut, cutRecovery);
    }
};

struct ResetAll : InProcess {
    explicit ResetAll(const Model&) { GenerateCut(false); }
    void checkPreconditions(const Model& model) const override { RC_PRE(model.list); }
    void run(const Model&, World& world) const override {
        SongVector expected = world.ref().list;
        for (Song& song : expected) {
            if (song.state != static_cast<std::uint16_t>(SongState::Excluded)) {
                song.state = 0;
            }
            song.number = 0;
        }
        RunExact(world, "reset --all", cli::Reset, {"--all"}, cut, cutRecovery,
                 world.ref().listExists, expected);
        if (!cut && world.ref().listExists && !world.ref().adir.empty()) {
            RC_FAIL("reset --all left ADIR \"" + world.ref().adir + "\"" + world.History());
        }
    }
    void show(std::ostream& out) const override {
        out << "reset --all" << ShowCut(cut, cutRecovery);
    }
};

constexpr const char* kCapacities[] = {"30",   "60",   "120",  "240",   "480",   "960",
                                       "1920", "4096", "8192", "16384", "32768", "free"};

struct Fill : InProcess {
    int capacity = 0;  // an index of kCapacities, or -1 for none given (240)
    bool album = false;
    bool convert = false;
    std::uint32_t seed = 0;
    bool rival = false;
    explicit Fill(const Model&) {
        capacity = *rc::gen::inRange(-1, 12);
        album = *rc::gen::arbitrary<bool>();
        convert = *rc::gen::weightedElement<bool>({{2, false}, {1, true}});
        seed = *rc::gen::arbitrary<std::uint32_t>();
        rival =
            kSecondProcessMeetsTheLock && *rc::gen::weightedElement<bool>({{4, false}, {1, true}});
        GenerateCut(true);
    }
    cli::Args Args() const {
        cli::Args args;
        if (capacity >= 0) {
            args = {"--capacity", kCapacities[capacity]};
        }
        args.push_back(album ? "--album" : "--songs");
        if (convert) {
            args.push_back("--convert");
        }
        return args;
    }
    void run(const Model&, World& world) const override {
        const std::string shown = "fill" + Join(Args());
        world.Log(shown + (rival ? " (a second process excludes song 1 meanwhile)" : "") +
                  ShowCut(cut, cutRecovery));
        const Reference before = world.ref();
        const std::set<int> takenBefore = world.TakenNumbers();

        struct Rival {
            World* world;
            int status = -2;
        } rivalRun{&world};
        const auto arm = [&](PullableStick& stick) {
            if (rival) {
                stick.InsideFirstCopy(
                    [](void* context) {
                        auto* r = static_cast<Rival*>(context);
                        r->status = RunCliProcess({"-C", r->world->stick(), "exclude", "1"},
                                                  r->world->stick() + "/../rival");
                    },
                    &rivalRun);
            }
        };
        const World::Outcome outcome =
            world.Run(shown, cli::Fill, Args(), cut, cutRecovery, seed, arm);
        if (rival && rivalRun.status != -2 && rivalRun.status != 1) {
            RC_FAIL(shown + ": a second process changed the list while the fill held it (exit " +
                    std::to_string(rivalRun.status) + ")" + world.History());
        }

        Reference& ref = world.ref();
        // Copies the list does not record (the stick was pulled before the save) are whole
        // copies of songs of the list, or whole encodes: the next run skips their numbers.
        // (The songs' contents are gathered once: a run may copy thousands of them.)
        std::set<std::string> contents;
        for (const auto& [number, name] : world.NumberNames()) {
            if (ref.transfer.count(number) != 0) {
                continue;
            }
            const std::optional<std::string> content = ReadBytes(world.stick() + "/qMp3/" + name);
            if (contents.empty()) {
                for (const Song& song : before.list) {
                    contents.insert(world.SongBytes(Real(song.path)));
                    for (const int quality : kQualities) {
                        if (const std::string* mp3 = world.EncodedOf(Real(song.path), quality)) {
                            contents.insert(*mp3);
                        }
                    }
                }
            }
            if (!content || contents.count(*content) == 0) {
                RC_FAIL(shown + ": " + name + " in qMp3 is no whole song" + world.History());
            }
            ref.transfer[number] = {name, *content};
        }
        if (!before.listExists || !ref.listExists) {
            if (!before.listExists && outcome.status && *outcome.status != 1) {
                RC_FAIL(shown + ": a fill without a song list exited " +
                        std::to_string(*outcome.status) + world.History());
            }
            world.Check(shown);
            return;
        }
        const std::optional<std::string> bytes = world.ListOnStick();
        std::string problem;
        const std::optional<SongVector> after =
            bytes ? ParseList(*bytes, problem) : std::optional<SongVector>();
        if (!after) {
            RC_FAIL(shown + ": the song list cannot be read after the fill: " + problem +
                    world.History());
        }
        if (outcome.listChanged || outcome.status) {
            FillFacts facts;
            facts.album = album;
            facts.status = outcome.status;
            facts.adirBefore = before.adir;
            facts.convert = convert;
            facts.playerFormats = outcome.playerFormats;
            facts.quality = outcome.quality;
            if (capacity < 11) {
                const int mb = capacity < 0 ? 240 : std::atoi(kCapacities[capacity]);
                facts.limit = static_cast<std::uint64_t>(mb) * 1048576u;
            }
            CheckFill(world, shown, before.list, *after, takenBefore, outcome.adirMeant, facts);
        }
        if (!outcome.pulled) {
            std::vector<std::string> others;
            world.TakenNumbers(&others);
            if (!others.empty()) {
                RC_FAIL(shown + ": a finished run left " + others.front() + " in qMp3" +
                        world.History());
            }
        }
        world.Check(shown);
    }
    void show(std::ostream& out) const override {
        out << "fill" << Join(Args()) << " (seed " << seed << ")"
            << (rival ? " with a second process inside" : "") << ShowCut(cut, cutRecovery);
    }
};

// The player's part of Setup as the window saves it: PLAYERFMT (normalized as the window keeps
// it), MP3Q and COVER from `args` (formats, quality, cover 0/1). Exit 0 when saved.
int SavePlayerSetup(app::Session& session, const cli::Args& args) {
    const std::string formats = JoinExtensions(SplitExtensions(args.at(0).c_str()));
    std::snprintf(session.settings.playerFormats, sizeof session.settings.playerFormats, "%s",
                  formats.c_str());
    session.settings.mp3Quality = std::atoi(args.at(1).c_str());
    session.settings.withCover = std::atoi(args.at(2).c_str());
    return SaveSettings(session.folder.Files(), session.settings) == SettingsSave::Saved ? 0 : 1;
}

// The user sets in Setup which formats the player plays, the MP3 quality and the cover: the
// fills that follow encode by them.
struct PlayerSetup : InProcess {
    std::string formats;
    int quality = kQualities[0];
    bool cover = true;
    explicit PlayerSetup(const Model&) {
        formats = *rc::gen::weightedElement<std::string>(
            {{2, ""}, {1, "mp3"}, {1, "MP3 Ogg"}, {1, "flac mp3"}});
        quality = *rc::gen::element(kQualities[0], kQualities[1], kQualities[2]);
        cover = *rc::gen::arbitrary<bool>();
        GenerateCut(false);
    }
    void checkPreconditions(const Model& model) const override { RC_PRE(model.list); }
    cli::Args Args() const { return {formats, std::to_string(quality), cover ? "1" : "0"}; }
    std::string Shown() const {
        return "setup: the player plays \"" + formats + "\", MP3 V" + std::to_string(quality) +
               (cover ? "" : ", no cover");
    }
    void run(const Model&, World& world) const override {
        // The song list is not touched: it is what it was, or missing as it was.
        world.Log(Shown() + ShowCut(cut, cutRecovery));
        const World::Outcome outcome =
            world.Run(Shown(), SavePlayerSetup, Args(), cut, cutRecovery);
        if (outcome.status && *outcome.status != 0) {
            RC_FAIL(Shown() + ": not saved\n" + outcome.output + world.History());
        }
        world.Check(Shown());
    }
    void show(std::ostream& out) const override { out << Shown() << ShowCut(cut, cutRecovery); }
};

// The real tunvale-cli, as a second process between two commands.
struct SecondProcess : Command {
    bool exclude = false;
    std::vector<unsigned> entries;
    explicit SecondProcess(const Model& model) {
        exclude = *rc::gen::arbitrary<bool>();
        entries = GenEntries(model);
    }
    void run(const Model&, World& world) const override {
        const cli::Args args = EntryArgs(entries);
        const std::string shown = std::string("second process: tunvale-cli ") +
                                  (exclude ? "exclude" : "reset") + Join(args);
        world.Log(shown);
        ++figures.secondProcesses;
        cli::Args argv = {"-C", world.stick(), exclude ? "exclude" : "reset"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::optional<std::string> before = ReadBytes(world.stick() + "/" + kList);
        const int status = RunCliProcess(argv, world.stick() + "/../second");
        Reference& ref = world.ref();
        if (ReadBytes(world.stick() + "/" + kList) != before) {
            ref.junk.clear();  // saved anew
        }
        const bool valid = EntriesValid(ref, entries);
        if ((status == 0) != valid) {
            RC_FAIL(shown + ": exit " + std::to_string(status) + world.History());
        }
        if (valid) {
            for (const unsigned e : entries) {
                Song& song = ref.list[e - 1];
                if (exclude) {
                    song.state = static_cast<std::uint16_t>(SongState::Excluded);
                } else {
                    song.state = 0;
                    song.number = 0;
                }
            }
        }
        world.Check(shown);
    }
    void show(std::ostream& out) const override {
        out << "second process: " << (exclude ? "exclude" : "reset") << Join(EntryArgs(entries));
    }
};

// A second session on the stick in this same process while a command's session holds it: it
// cannot take the folder's lock, so that two sessions of one process never change one stick at
// once, and it changes nothing. Once the first is gone, the lock is free for it.
struct SecondSession : Command {
    explicit SecondSession(const Model&) {}
    void run(const Model&, World& world) const override {
        const std::string shown = "a second session in this process meets the first one's lock";
        world.Log(shown);
        ++figures.secondSessions;
        Captured captured(world.stick() + "/../output");
        std::unique_ptr<app::Session> first = FreshProcess(world.stick());
        std::unique_ptr<app::Session> second =
            testing::MakeSession(nullptr, testing::kTestSeed, world.stick().c_str());
        RC_ASSERT(second != nullptr);
        if (app::LockWorkingFolder(*second) != app::LockOutcome::kBusy) {
            RC_FAIL(shown + ": the second session took the lock the first one holds" +
                    world.History());
        }
        if (app::HoldsWorkingFolder(*second) || !app::HoldsWorkingFolder(*first)) {
            RC_FAIL(shown + ": the second session's try moved the lock" + world.History());
        }
        first.reset();
        if (app::LockWorkingFolder(*second) != app::LockOutcome::kHeld) {
            RC_FAIL(shown + ": the lock stayed taken after the first session was gone" +
                    world.History());
        }
        second.reset();
        captured.Release();
        world.Check(shown);
    }
    void show(std::ostream& out) const override { out << "a second session in this process"; }
};

// The user deletes files in qMp3 (to make room on the player).
struct DeleteCopies : Command {
    int percent = 0;
    std::uint32_t seed = 0;
    explicit DeleteCopies(const Model&) {
        percent = *rc::gen::element(10, 50, 100);
        seed = *rc::gen::arbitrary<std::uint32_t>();
    }
    void run(const Model&, World& world) const override {
        world.Log("the user deletes " + std::to_string(percent) + "% of qMp3");
        std::uint32_t state = seed;
        auto& transfer = world.ref().transfer;
        for (auto it = transfer.begin(); it != transfer.end();) {
            state = state * 1103515245u + 12345u;
            if (static_cast<int>((state >> 8) % 100) < percent) {
                fs::remove(world.stick() + "/qMp3/" + it->second.name);
                it = transfer.erase(it);
            } else {
                ++it;
            }
        }
        world.Check("the user deleted copies");
    }
    void show(std::ostream& out) const override {
        out << "the user deletes " << percent << "% of qMp3 (seed " << seed << ")";
    }
};

// The user deletes songs in a collection, or adds an album to it.
struct ChangeCollection : Command {
    int collection = 0;
    int percent = 0;  // deletes this share of its songs; 0: adds an album
    int songs = 0;
    std::uint32_t seed = 0;
    explicit ChangeCollection(const Model& model) {
        collection = *rc::gen::inRange(0, static_cast<int>(model.sizes.size()));
        percent = *rc::gen::element(0, 0, 5, 30);
        songs = *rc::gen::inRange(1, 9);
        seed = *rc::gen::arbitrary<std::uint32_t>();
    }
    void apply(Model& model) const override {
        auto& size = model.sizes[static_cast<std::size_t>(collection)];
        size =
            percent == 0 ? size + static_cast<std::uint32_t>(songs) : size * (100 - percent) / 100;
    }
    void run(const Model&, World& world) const override {
        std::ostringstream shown;
        show(shown);
        world.Log(shown.str());
        if (percent == 0) {
            std::uint32_t serial = 0;
            world.AddAlbum(collection, songs, &serial);
        } else {
            std::uint32_t state = seed;
            std::vector<fs::path> files;
            std::error_code error;
            for (const auto& entry :
                 fs::recursive_directory_iterator(world.Collection(collection), error)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                state = state * 1103515245u + 12345u;
                if (static_cast<int>((state >> 8) % 100) < percent) {
                    fs::remove(file);
                }
            }
        }
        world.Check(shown.str());
    }
    void show(std::ostream& out) const override {
        if (percent == 0) {
            out << "the user adds an album of " << songs << " songs to c" << collection;
        } else {
            out << "the user deletes " << percent << "% of the songs of c" << collection
                << " (seed " << seed << ")";
        }
    }
};

// Another program appends stray bytes to the song list file: part of a record, whole records
// of junk or of zeros, or whole records of songs it added. A list that ends before record 4000
// is read as its first 1,072,000 bytes, whatever follows; a list of 4000 songs or more goes on
// record by record, so whole records of songs past it are songs of the list, zero records past
// its last song are no songs, and a cut last record is left out. The next save writes the
// list's own records only.
struct StrayBytes : Command {
    enum Kind { Junk, Zeros, Songs };
    Kind kind = Junk;
    int records = 0;  // whole records appended
    int tail = 0;     // bytes past them
    std::uint32_t seed = 0;
    explicit StrayBytes(const Model&) {
        kind = *rc::gen::element(Junk, Zeros, Songs);
        records = *rc::gen::weightedElement<int>({{2, 0}, {1, 1}, {1, 2}, {1, 3}});
        tail = records == 0 ? *rc::gen::inRange(1, 601) : *rc::gen::inRange(0, 601);
        seed = *rc::gen::arbitrary<std::uint32_t>();
    }
    void checkPreconditions(const Model& model) const override { RC_PRE(model.list); }
    void run(const Model&, World& world) const override {
        std::ostringstream shown;
        show(shown);
        Reference& ref = world.ref();
        const bool pastFixed = ref.list.size() >= kSongListRecords;
        if (!ref.listExists || (pastFixed && !ref.junk.empty())) {
            // No list to append to; or the end of a long list is junk already, and records
            // appended after it would not be records of the list.
            world.Log(shown.str() + " (nothing to append to)");
            world.Check(shown.str());
            return;
        }
        world.Log(shown.str());
        ++figures.strays;
        figures.straysPastFixed += pastFixed ? 1 : 0;
        std::uint32_t state = seed;
        const auto next = [&state] {
            state = state * 1103515245u + 12345u;
            return static_cast<char>((state >> 16) & 0xff);
        };
        // Songs another program added: real files outside every collection.
        SongVector added;
        std::string appended;
        for (int r = 0; r < records; ++r) {
            // Past the fixed size whole records are songs of the list whatever they hold; junk
            // there would be songs of no known state, so another program's songs stand for it.
            if (kind == Songs || (kind == Junk && pastFixed)) {
                fs::create_directories(world.Outside());
                char name[32];
                std::snprintf(name, sizeof name, "/s%08x.mp3", seed + static_cast<unsigned>(r));
                const std::string real = world.Outside() + name;
                WriteBytes(real, ContentOf(real));
                Song song;
                song.path = Stored(real);
                song.size = 1048576u + static_cast<std::uint32_t>(r);
                added.push_back(song);
                appended += ListBytes({song}).substr(0, kRecord);
            } else if (kind == Zeros) {
                appended.append(kRecord, '\0');
            } else {
                for (std::size_t i = 0; i < kRecord; ++i) {
                    appended.push_back(next());
                }
            }
        }
        // Past the fixed size a tail of a whole record or more would be records of the list.
        const int tailBytes = pastFixed ? tail % static_cast<int>(kRecord) : tail;
        for (int i = 0; i < tailBytes; ++i) {
            appended.push_back(next());
        }
        const std::string path = world.stick() + "/" + kList;
        std::string bytes = ReadBytes(path).value_or("");
        WriteBytes(path, bytes + appended);
        if (pastFixed && kind != Zeros) {
            ref.list.insert(ref.list.end(), added.begin(), added.end());
            ref.junk = appended.substr(added.size() * kRecord);
        } else {
            ref.junk += appended;
        }
        world.Check(shown.str());
    }
    void show(std::ostream& out) const override {
        static const char* const kKinds[] = {"junk", "zero", "song"};
        out << "another program appends " << records << " " << kKinds[kind] << " records and "
            << tail << " stray bytes to the song list (seed " << seed << ")";
    }
};

// Saves of the list cut short one after another on some other day, each leaving its whole (or
// half) temporary file behind, their times well apart; maybe the list itself went with the
// last cut; maybe a hostile stick also holds leftover names that are links to files outside
// it. Plugged in again: a list that is there stays as it is; a missing one becomes the newest
// whole leftover (by time, whatever the names); a link is never taken, nor what it leads to
// touched; korvex.ini is never replaced while it is there, with or without its final newline.
struct LeftoverSaves : Command {
    int saves = 0;
    std::vector<bool> whole;
    std::vector<int> gaps;  // seconds between one save and the next (> 2: FAT's step)
    bool listGone = false;
    int links = 0;  // 0: none; 1: a link as a list leftover; 2: and one as a settings leftover
    bool linkNewest = false;
    int ini = 0;  // 0: as it is; 1: its final newline cut off; 2: gone
    std::uint32_t seed = 0;
    explicit LeftoverSaves(const Model&) {
        saves = *rc::gen::inRange(2, 5);
        for (int i = 0; i < saves; ++i) {
            whole.push_back(*rc::gen::weightedElement<bool>({{3, true}, {1, false}}));
            gaps.push_back(*rc::gen::inRange(3, 120));
        }
        listGone = *rc::gen::weightedElement<bool>({{1, false}, {2, true}});
        links = *rc::gen::weightedElement<int>({{2, 0}, {1, 1}, {1, 2}});
        linkNewest = *rc::gen::arbitrary<bool>();
        ini = *rc::gen::weightedElement<int>({{4, 0}, {2, 1}, {1, 2}});
        seed = *rc::gen::arbitrary<std::uint32_t>();
    }
    void checkPreconditions(const Model& model) const override { RC_PRE(model.list); }
    void run(const Model&, World& world) const override {
        std::ostringstream shown;
        show(shown);
        world.Log(shown.str());
        Reference& ref = world.ref();
        const std::string listPath = world.stick() + "/" + kList;
        const std::string iniPath = world.stick() + "/korvex.ini";
        std::uint32_t state = seed;
        const auto next = [&state](std::uint32_t n) {
            state = state * 1103515245u + 12345u;
            return (state >> 8) % n;
        };
        // Names in no order of age: random letters.
        std::set<std::string> used;
        // A save names its file "-new-" once it is whole, "-save-" while it is written.
        const auto leftoverName = [&](const std::string& of, const char* infix) {
            std::string letters;
            do {
                letters.clear();
                for (int i = 0; i < 6; ++i) {
                    letters.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[next(36)]);
                }
            } while (!used.insert(letters).second);
            return world.stick() + "/." + of + infix + letters;
        };
        const auto setTime = [](const std::string& path, std::time_t when) {
            const timespec times[2] = {{when, 0}, {when, 0}};
            if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
                throw std::runtime_error("cannot set the time of " + path);
            }
        };

        // Oldest first; each a few songs excluded or put back more than the one before.
        std::time_t when = std::time(nullptr) - 3600;
        SongVector variant = ref.list;
        std::optional<SongVector> newestWhole;
        std::time_t newestWholeTime = 0;
        for (int k = 0; k < saves; ++k) {
            for (std::uint32_t flips = 1 + next(3); flips > 0 && !variant.empty(); --flips) {
                Song& song = variant[next(static_cast<std::uint32_t>(variant.size()))];
                if (song.state == static_cast<std::uint16_t>(SongState::Excluded)) {
                    song.state = 0;
                    song.number = 0;
                } else {
                    song.state = static_cast<std::uint16_t>(SongState::Excluded);
                }
            }
            when += gaps[static_cast<std::size_t>(k)];
            std::string bytes = ListBytes(variant);
            if (!whole[static_cast<std::size_t>(k)]) {
                // Cut inside a record: a cut on a record's border past the fixed size would be
                // a list of fewer songs, whole by every rule the file has.
                bytes.resize(bytes.size() / 2 / kRecord * kRecord + kRecord / 2);
            } else {
                newestWhole = variant;
                newestWholeTime = when;
            }
            const std::string name = leftoverName(
                kList, whole[static_cast<std::size_t>(k)] ? kSaveWholeInfix : kSaveTemporaryInfix);
            WriteBytes(name, bytes);
            setTime(name, when);
        }

        // The hostile stick's links, to files of the user's outside the stick.
        fs::create_directories(world.Outside());
        const std::string outsideList = world.Outside() + "/list";
        const std::string outsideIni = world.Outside() + "/settings";
        Song secret;
        secret.path = Stored(world.Outside() + "/secret.mp3");
        secret.size = 1;
        const std::string secretList = ListBytes({secret});
        const std::string secretIni = "[Section1]\nROOTDIR=" + world.Outside() +
                                      "\nADIR=secret\nPLAY=qPlayLst.dat\nSAKI=qMp3\n";
        const std::time_t linkTime =
            linkNewest ? when + 60 : std::time(nullptr) - 7200;  // newer or older than all
        if (links >= 1) {
            WriteBytes(outsideList, secretList);
            const std::string name = leftoverName(kList, kSaveWholeInfix);
            fs::create_symlink(outsideList, name);
            setTime(name, linkTime);
        }
        if (links >= 2) {
            WriteBytes(outsideIni, secretIni);
            const std::string name = leftoverName("korvex.ini", kSaveWholeInfix);
            fs::create_symlink(outsideIni, name);
            setTime(name, linkTime);
        }

        // The cut left the list gone, or not; korvex.ini as another hand left it.
        const std::optional<std::string> before = ReadBytes(listPath);
        if (listGone) {
            fs::remove(listPath);
        }
        if (const std::optional<std::string> text = ReadBytes(iniPath); text && ini == 1) {
            std::string cut = *text;
            while (!cut.empty() && cut.back() == '\n') {
                cut.pop_back();
            }
            WriteBytes(iniPath, cut);
        } else if (ini == 2) {
            fs::remove(iniPath);
        }

        ++figures.leftoverSets;
        {  // Plugged in again.
            Captured captured(world.stick() + "/../output");
            FreshProcess(world.stick());
        }

        const std::optional<std::string> after = ReadBytes(listPath);
        if (!listGone && before) {
            if (after != before) {
                RC_FAIL(shown.str() + ": a song list that was there was replaced [leftover]" +
                        world.History());
            }
        } else if (newestWhole) {
            const std::string expected = ListBytes(*newestWhole);
            if (after != expected) {
                RC_FAIL(
                    shown.str() + ": the missing song list became " +
                    (after ? std::to_string(after->size()) + " bytes" : std::string("nothing")) +
                    ", not the newest whole leftover (of " +
                    std::to_string(static_cast<long>(newestWholeTime - std::time(nullptr))) +
                    " s) [leftover]" + world.History());
            }
            ref.listExists = true;
            ref.list = *newestWhole;
            ref.junk.clear();
        } else {
            if (after) {
                RC_FAIL(shown.str() + ": with no whole leftover a song list of " +
                        std::to_string(after->size()) + " bytes came back [leftover]" +
                        world.History());
            }
            ref.listExists = false;
            ref.junk.clear();
        }
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(world.stick(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.find(kSaveTemporaryInfix) != std::string::npos) {
                RC_FAIL(shown.str() + ": the leftover " + name +
                        " is still on the stick after a fresh start [leftover]" + world.History());
            }
        }
        if ((links >= 1 && ReadBytes(outsideList) != secretList) ||
            (links >= 2 && ReadBytes(outsideIni) != secretIni)) {
            RC_FAIL(shown.str() + ": a file outside the stick that a leftover linked to changed" +
                    world.History());
        }
        const IniFile settings = SettingsOnStick(world.stick());
        const std::string root = settings.Get(kSettingsSection, "ROOTDIR").value_or("");
        const std::string adir = settings.Get(kSettingsSection, "ADIR").value_or("");
        const std::string rootExpected = ini == 2 ? std::string() : ref.rootdir;
        const std::string adirExpected = ini == 2 ? std::string() : ref.adir;
        if (root != rootExpected || adir != adirExpected) {
            RC_FAIL(shown.str() + ": korvex.ini holds ROOTDIR \"" + root + "\" and ADIR \"" + adir +
                    "\", not \"" + rootExpected + "\" and \"" + adirExpected + "\" [leftover]" +
                    world.History());
        }
        ref.rootdir = root;
        ref.adir = adir;
        world.Check(shown.str());
    }
    void show(std::ostream& out) const override {
        out << "saves cut " << saves << " times (";
        for (int k = 0; k < saves; ++k) {
            out << (k > 0 ? ", " : "") << (whole[static_cast<std::size_t>(k)] ? "whole" : "half")
                << " +" << gaps[static_cast<std::size_t>(k)] << " s";
        }
        out << ")" << (listGone ? ", the list gone" : "")
            << (links == 1   ? ", a link to a list outside"
                : links == 2 ? ", links to a list and settings outside"
                             : "")
            << (links > 0 ? (linkNewest ? " (newest)" : " (oldest)") : "")
            << (ini == 1   ? ", korvex.ini without its final newline"
                : ini == 2 ? ", korvex.ini gone"
                           : "")
            << " (seed " << seed << "); plugged in again";
    }
};

}  // namespace

RC_GTEST_PROP(Stateful, FeaturesMeetWithoutLosingData, ()) {
    std::setlocale(LC_ALL, "");
    const Setup setup = *GenSetup();
    World world(setup);
    std::ostringstream shown;
    shown << setup;
    world.Log(shown.str());
    ++figures.sequences;

    Model model;
    model.list = world.ref().listExists;
    model.songs = static_cast<std::uint32_t>(world.ref().list.size());
    model.sizes = {static_cast<std::uint32_t>(setup.songs),
                   static_cast<std::uint32_t>(setup.extra)};
    model.large = setup.kind == SetupKind::Near4000 || setup.kind == SetupKind::Near10000;
    world.Check("the setup");
    rc::state::check(
        model, world,
        rc::state::gen::execOneOfWithArgs<Create, Add, Maintain, Edit, ResetAll, Fill, Fill, Fill,
                                          PlayerSetup, SecondProcess, SecondSession, DeleteCopies,
                                          ChangeCollection, StrayBytes, LeftoverSaves>());
}

}  // namespace tunvale::stateful
