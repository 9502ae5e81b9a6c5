/*
 * Builds a throwaway stick and music collection from a generated Setup, then runs commands on them
 * and checks what a pulled stick leaves behind. GenSetup draws the Setup, the World constructor
 * makes the folders and calls Prepare, and Run carries out one command at a time. The member ref_
 * holds what the stick is expected to contain: Prepare fills it together with the files, and Run
 * brings its settings up to date after each command. Random choices inside a World start from the
 * setup's seed.
 */
#include "model.h"

#include <rapidcheck.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "process.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "store/song_list.h"

namespace tunvale::stateful {

namespace fs = std::filesystem;

std::ostream& operator<<(std::ostream& out, const Setup& setup) {
    // Indexed by the value of SetupKind, so the names must stay in the order of its enumerators.
    static const char* const kKinds[] = {"fresh", "prepared", "near 4000", "near 10000"};
    return out << "setup{" << kKinds[static_cast<int>(setup.kind)] << ", songs " << setup.songs
               << ", extra " << setup.extra << ", transferred " << setup.transferred << ", highest "
               << setup.highest << ", kept " << setup.kept << (setup.mixed ? ", mixed" : "")
               << ", seed " << setup.seed << "}";
}

rc::Gen<Setup> GenSetup() {
    // The kind is drawn first because the ranges of the other fields depend on it. The weights add
    // up to 22, so each of the two large kinds, with thousands of songs to write, comes up about
    // once in 22 setups.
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
                        // A fresh stick has no list, so the fields about transferred songs are not
                        // drawn.
                        return setup;
                    case SetupKind::PreparedSmall:
                        setup.songs = *rc::gen::inRange(1, 60);
                        setup.extra = *rc::gen::inRange(0, 20);
                        break;
                    case SetupKind::Near4000:
                        // The upper bound of inRange is excluded: this draws 3975 to 4000.
                        setup.songs = *rc::gen::inRange(3975, 4001);
                        setup.extra = *rc::gen::inRange(1, 40);
                        break;
                    case SetupKind::Near10000:
                        setup.songs = *rc::gen::inRange(9985, 10060);
                        setup.extra = *rc::gen::inRange(0, 20);
                        break;
                }
                setup.transferred = *rc::gen::inRange(0, setup.songs + 1);
                // Favours the end of the number range: exactly 9999, then 9969 to 9999, then any
                // number from 0.
                setup.highest = *rc::gen::oneOf(rc::gen::just(kLastNumber),
                                                rc::gen::inRange(kLastNumber - 30, kLastNumber + 1),
                                                rc::gen::inRange(0, kLastNumber + 1));
                // Prepare numbers the copies downwards from highest, so there may be no more of
                // them than highest: with highest 5 and 5 transferred the numbers are 5 to 1, and
                // a sixth would get 0, which NumberOfName uses for "no number".
                setup.transferred = std::min({setup.transferred, setup.highest, kLastNumber});
                // All copies kept, none, or some number in between; never more than were
                // transferred.
                setup.kept = *rc::gen::oneOf(rc::gen::just(setup.transferred), rc::gen::just(0),
                                             rc::gen::inRange(0, setup.transferred + 1));
                return setup;
            });
        });
}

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
    // The folder has to exist before it can be opened, and the handle stays open for stickFiles_,
    // which is made from it.
    stickFolder_ = FolderHandle(OpenFolder(stick_.c_str()));
    if (stickFolder_.get() < 0) {
        throw std::runtime_error("cannot open " + stick_);
    }
    stickFiles_ = MakeFolderFiles(stickFolder_.get());
    mixed_ = setup.mixed;
    // The file formats have a random state of their own, so drawing them in AddAlbum takes nothing
    // from the generator that Prepare uses for album sizes.
    formats_ = setup.seed ^ 0x5bd1e995u;
    // Comes last, since Prepare writes below the folders set up above and AddAlbum reads mixed_
    // and formats_.
    Prepare(setup);
}

World::~World() {
    std::error_code error;
    // The error code form does not throw, which a destructor must not do.
    fs::remove_all(root_, error);
}

std::string World::AddAlbum(int index, int songs, std::uint32_t* serial) {
    char name[32];
    // nextAlbum_ counts across all collections, so an album name is not used twice in a World. The
    // buffer is reused for the song names once album has its copy.
    std::snprintf(name, sizeof name, "/a%05u", nextAlbum_++);
    const std::string album = Collection(index) + name;
    fs::create_directories(album);
    for (int i = 0; i < songs; ++i) {
        // Mixed: most songs MP3, the others FLAC or Ogg; a FLAC now and then a real one.
        const char* extension = "mp3";
        bool real = false;
        if (mixed_) {
            formats_ = formats_ * 1103515245u + 12345u;
            // Of ten values, 0 to 5 give mp3, 6 to 8 flac and 9 ogg. A flac drawn with 6 or 7 is a
            // real one if there are any; with 8 it holds plain text. RealFlacs is called only for
            // a 6 or 7, so an unmixed World does not start ffmpeg here.
            const std::uint32_t draw = (formats_ >> 8) % 10;
            extension = draw < 6 ? "mp3" : draw < 9 ? "flac" : "ogg";
            real = (draw == 6 || draw == 7) && !RealFlacs().empty();
        }
        std::snprintf(name, sizeof name, "/t%06u.%s", (*serial)++, extension);
        if (real) {
            // Entered before WriteSong is called, so that from then on SongBytes and EncodedOf
            // know this path as a real FLAC.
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
    // Null means the song is not a real FLAC and has no MP3 to compare with. Otherwise the pointer
    // stays valid, as it leads into the static vector; a quality outside kQualities makes at()
    // throw.
    return found == real_.end() ? nullptr : &RealFlacs()[found->second].mp3.at(quality);
}

std::vector<std::string> World::ScanExtensions(const std::string& ext) const {
    const IniFile ini = SettingsOnStick(stick_);
    std::string first = ini.Get(kSettingsSection, "KAKUCYO").value_or("mp3");
    std::string further = ini.Get(kSettingsSection, "KAKUCYO2").value_or("");
    // A given ext replaces both settings, even when it names one extension only: "flac" leaves
    // nothing further. "flac,mp3 ogg" gives flac, then mp3 and ogg.
    if (const std::size_t comma = ext.find(','); comma != std::string::npos) {
        first = ext.substr(0, comma);
        further = ext.substr(comma + 1);
    } else if (!ext.empty()) {
        first = ext;
        further.clear();
    }
    // The first extension is taken whole and falls back to mp3 when empty, so ",ogg" gives mp3 and
    // ogg.
    std::vector<std::string> extensions = {first.empty() ? std::string("mp3") : first};
    std::string word;
    std::stringstream words(further);
    while (std::getline(words, word, ',')) {
        std::stringstream parts(word);
        std::string part;
        while (parts >> part) {
            // Further extensions may be separated by commas or white space, and repeats are
            // dropped: "ogg, mp3 ogg" after mp3 adds ogg once.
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
    // A linear congruential generator that drops its low 8 bits, which repeat after short periods.
    // n must not be 0. Adding or moving a call changes what the following draws give for the same
    // seed.
    const auto next = [&state](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    std::uint32_t serial = 0;
    const auto fill = [&](int index, int songs) {
        fs::create_directories(Collection(index));
        while (songs > 0) {
            // The last album takes what is left: with 5 songs to go and a draw of 9 it gets 5.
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
        // The list claims 1 to 16 MiB plus up to 999 bytes per song, though the files themselves
        // are tiny, so these sizes do not match a new scan.
        song.size = static_cast<std::uint32_t>((1 + next(16)) * 1048576u + next(1000));
    }
    std::vector<std::size_t> order(songs.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // A Fisher-Yates shuffle of the indices: the transferred songs end up scattered over the list,
    // while the list itself stays in scan order. With fewer than two songs the loop does not run.
    for (std::size_t i = order.size(); i > 1; --i) {
        std::swap(order[i - 1], order[next(static_cast<std::uint32_t>(i))]);
    }
    fs::create_directories(stick_ + "/qMp3");
    // The list holds the MP3s only: of a mixed collection that is fewer than the setup's songs.
    const int transferred = std::min(setup.transferred, static_cast<int>(songs.size()));
    for (int t = 0; t < transferred; ++t) {
        Song& song = songs[order[static_cast<std::size_t>(t)]];
        song.state = static_cast<std::uint16_t>(SongState::Transferred);
        // The first in the shuffled order is the newest copy. With highest 9999, 3 transferred and
        // 2 kept, the songs get 9999, 9998 and 9997, and only 9999.mp3 and 9998.mp3 are written.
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
    // ref_ must say the same as the files just written, because Run compares the ROOTDIR found on
    // the stick with ref_.rootdir.
    ref_.listExists = true;
    ref_.list = songs;
    ref_.rootdir = Collection(0);
}

std::optional<std::string> World::ListOnStick() const {
    std::optional<std::string> bytes = ReadBytes(stick_ + "/" + kList);
    // Cuts off the stray bytes known from ref_.junk, so that the rest can be parsed as whole
    // records. A list without them at its end is returned as it is.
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
            // If two names carry the same number, such as "0042.mp3" and "0042.txt", the one
            // visited last stays.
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
            // Names without a number, "0000.mp3" among them, are handed over only if the caller
            // passed a vector. A missing qMp3 folder gives an empty set.
            numbers.insert(number);
        } else if (others != nullptr) {
            others->push_back(name);
        }
    }
    return numbers;
}

// Runs one command in a session of its own and reports through Outcome whether the list file
// changed; ref_.list is left alone. If the stick was pulled, a fresh session first gets the chance
// to recover, then the list, the leftover files and the settings are checked.
World::Outcome World::Run(const std::string& shown, CliCommand command, const cli::Args& args,
                          const std::optional<Cut>& cut, bool cutRecovery, std::uint32_t seed,
                          const std::function<void(PullableStick&)>& arm) {
    Outcome outcome;
    // Read before the command starts, as this is one of the two states the list may be in after a
    // pull.
    const std::optional<std::string> before = ReadBytes(stick_ + "/" + kList);
    const std::string adirBefore = ref_.adir;
    const std::string rootBefore = ref_.rootdir;

    PullableStick stick(cut, StickFiles(), StickFolder());
    if (arm) {
        // Runs before StartCommand, so whatever arm sets on the stick is in place when the command
        // begins.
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
        // The settings are copied out while the session still exists. After a pull they tell what
        // the command was trying to save.
        adirMeant = process->settings.currentAlbum;
        rootMeant = process->settings.musicFolder;
        outcome.playerFormats = process->settings.playerFormats;
        outcome.quality = process->settings.mp3Quality;
        outcome.freshStored = process->settings.freshSongs == 1;
        outcome.capacityItem = process->settings.capacityItem;
        outcome.playlistStored = process->settings.writePlaylist == 1;
        outcome.albumStored = process->settings.albumMode == 1;
    }  // the process ends: its session goes, and its lock with it
    outcome.adirMeant = adirMeant;
    outcome.pulled = stick.pulled();
    if (!outcome.pulled) {
        outcome.status = status;
    } else {
        ++figures.cuts;
        // Plugged in again; its recovery may itself be cut short by a second pull.
        if (cutRecovery) {
            // This session gets a stick that is itself cut at its first list save. The returned
            // session is destroyed at the end of the statement, before the next one starts.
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
        // Two missing files compare equal, so a stick that had no list before and has none now
        // counts as unchanged.
        const bool asBefore = after == before;
        // Needs both a list on the stick and a save that was begun, and the bytes must be exactly
        // those of that save.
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
        // Each setting is compared on its own: if ADIR was "a" and the command meant "b", then "a"
        // and "b" pass and "c" fails.
        if ((adir != adirBefore && adir != adirMeant) ||
            (root != rootBefore && root != rootMeant)) {
            RC_FAIL(shown + ": after a pulled stick korvex.ini holds ADIR \"" + adir +
                    "\" and ROOTDIR \"" + root + "\", neither before nor after [leftover]" +
                    History());
        }
        // Either value is allowed after a pull, so ref_ takes over the one actually found, and the
        // next command is judged against that.
        ref_.adir = adir;
        ref_.rootdir = root;
    }
    if (!outcome.pulled) {
        const std::optional<std::string> after = ReadBytes(stick_ + "/" + kList);
        // Compares the raw bytes, stray ones included, so a save that only drops them also counts
        // as a change.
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

}  // namespace tunvale::stateful
