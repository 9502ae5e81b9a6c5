// The setup a sequence starts from and the world it works on: the stick, the music collections
// and the reference model of what the stick holds, with the command line's commands run on it.
#pragma once

#include <rapidcheck.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/session.h"
#include "commands.h"
#include "files.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "report.h"
#include "support/test_session.h"
#include "world.h"

namespace tunvale::stateful {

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

std::ostream& operator<<(std::ostream& out, const Setup& setup);

rc::Gen<Setup> GenSetup();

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
        bool freshStored = false;     // ROTATE=1 as the command read korvex.ini
        int capacityItem = 3;         // COMBODEF likewise
        bool playlistStored = false;  // PLAYLIST=1 likewise
        bool albumStored = false;     // ALBUM=1 likewise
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
    bool SourceExists(const Song& song) const { return std::filesystem::exists(Real(song.path)); }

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

}  // namespace tunvale::stateful
