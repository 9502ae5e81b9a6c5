#include "steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/auto_fill.h"
#include "app/folder_lock.h"
#include "app/session.h"
#include "files.h"
#include "process.h"
#include "properties.h"
#include "report.h"
#include "scan/extension.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "support/test_session.h"
#include "support/work_folder.h"
#include "world.h"

namespace tunvale::stateful {
namespace {

namespace fs = std::filesystem;

// The second process meets this process's lock on the working folder: an `exclude` run by the
// real tunvale-cli while a fill here is copying must be refused (exit 1) and change nothing.
constexpr bool kSecondProcessMeetsTheLock = true;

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

// The extensions a run gives its copies: those of the list's songs (letter case aside), and
// MP3 for encoded ones. A fresh run takes off the files so named.
std::set<std::string> CopyExtensions(const SongVector& list) {
    std::set<std::string> extensions{"mp3"};
    for (const Song& song : list) {
        const std::string path = Real(song.path);
        const std::size_t dot = path.rfind('.');
        std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        extensions.insert(extension);
    }
    return extensions;
}

// What the user opted the stick in with: the music folder the list was made from and the
// song extensions of the settings, as `auto on` records them (or the defaults, korvex.ini gone).
app::StickOptIn OptInNow(World& world) {
    const IniFile ini = SettingsOnStick(world.stick());
    app::StickOptIn optIn;
    optIn.musicFolder = Real(world.ref().rootdir);
    for (const char* key : {"KAKUCYO", "KAKUCYO2"}) {
        optIn.extensions += " " + ini.Get(kSettingsSection, key)
                                      .value_or(SettingValue(DefaultSettings(), key).value_or(""));
    }
    return optIn;
}

// The opt-in of the stick the next watcher fill works on (a command is a plain function).
app::StickOptIn watcherOptIn;

// The watcher's fill of the stick just plugged in. 0 when it filled the stick, kRefusedBeyond
// when the list names a song beyond the opt-in's folder or extensions, 1 for any other refusal.
constexpr int kRefusedBeyond = 4;
int StatusOf(const app::AutoFillReport& report) {
    switch (report.outcome) {
        case app::AutoFillOutcome::kFilled:
            return 0;
        case app::AutoFillOutcome::kOutsideMusic:
            return kRefusedBeyond;
        default:
            return 1;
    }
}

// On this process's session, so that a pulled stick can cut it short.
int WatcherFill(app::Session& session, const cli::Args&) {
    return StatusOf(app::FillOpenStick(
        session, watcherOptIn, [](const app::AutoFillProgress&) {}, [] { return false; }));
}

// The watcher proper, in a process of its own as `tunvale-cli watch` runs it: a session of its
// own on the stick whose every song is opened beneath the music folder. This process lets the
// folder's lock go first, as the process of the command before would have ended.
int WatcherProcess(app::Session& session, const cli::Args&) {
    app::UnlockWorkingFolder(session);
    const std::string stick = session.folder.Path();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::_Exit(StatusOf(app::RunAutoFill(
            session.speech, session.codePage, watcherOptIn, stick,
            [](const app::AutoFillProgress&) {}, [] { return false; })));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// True when a waiting song of `list` lies beyond the opt-in's music folder or has an extension
// it does not name: the songs an `add` of another collection brings, say.
bool WaitingBeyond(const SongVector& list, const app::StickOptIn& optIn) {
    std::set<std::string> extensions;
    std::istringstream words(optIn.extensions);
    for (std::string word; words >> word;) {
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        extensions.insert(word);
    }
    for (const Song& song : list) {
        const std::string path = Real(song.path);
        std::string extension = path.substr(path.rfind('.') + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (song.state == 0 &&
            (!path.starts_with(optIn.musicFolder + "/") || extensions.count(extension) == 0)) {
            return true;
        }
    }
    return false;
}

struct Fill : InProcess {
    int capacity = 0;  // an index of kCapacities, or -1 for none given (240)
    bool album = false;
    bool convert = false;
    bool fresh = false;   // earlier runs' songs taken off first (also whenever ROTATE=1)
    bool dryRun = false;  // only the preview: nothing may change
    std::uint32_t seed = 0;
    bool rival = false;
    // The watcher's fill of the stick plugged in: every choice the stored one; `apart`: in a
    // process of its own (no cut reaches into it).
    bool watcher = false;
    bool apart = false;
    explicit Fill(const Model&) {
        watcher = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
        apart = watcher && *rc::gen::arbitrary<bool>();
        capacity = watcher ? -1 : *rc::gen::inRange(-1, 12);
        album = *rc::gen::arbitrary<bool>();
        convert = !watcher && *rc::gen::weightedElement<bool>({{2, false}, {1, true}});
        fresh = !watcher && *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
        dryRun = !watcher && *rc::gen::weightedElement<bool>({{6, false}, {1, true}});
        seed = *rc::gen::arbitrary<std::uint32_t>();
        rival = !dryRun && kSecondProcessMeetsTheLock &&
                *rc::gen::weightedElement<bool>({{4, false}, {1, true}});
        GenerateCut(true);
        if (dryRun || apart) {
            cut.reset();  // it writes nothing a pulled stick could cut, or runs elsewhere
        }
        rival = rival && !apart;
    }
    cli::Args Args() const {
        cli::Args args;
        if (watcher) {
            return args;
        }
        if (capacity >= 0) {
            args = {"--capacity", kCapacities[capacity]};
        }
        args.push_back(album ? "--album" : "--songs");
        if (convert) {
            args.push_back("--convert");
        }
        if (fresh) {
            args.push_back("--fresh");
        }
        if (dryRun) {
            args.push_back("--dry-run");
        }
        return args;
    }

    // The preview changes no byte of the stick (once the start has settled what cut-off saves
    // left, as any start does), and fails only where the run would.
    void RunPreview(World& world, const std::string& shown) const {
        world.Log(shown);
        ++figures.previews;
        {
            Captured captured(world.Outside() + "-settle");
            FreshProcess(world.stick());
        }
        const auto before = testing::WorkFolder::Tree(world.stick());
        const World::Outcome outcome =
            world.Run(shown, cli::Fill, Args(), std::nullopt, false, seed);
        if (testing::WorkFolder::Tree(world.stick()) != before) {
            RC_FAIL(shown + ": a dry run changed the stick" + world.History());
        }
        if (!world.ref().listExists && outcome.status != 1) {
            RC_FAIL(shown + ": a dry run without a song list did not fail\n" + outcome.output +
                    world.History());
        }
        world.Check(shown);
    }

    // A fresh run took the earlier runs' songs off before it copied (it got as far as the list):
    // the model forgets them, and their numbers are no longer taken.
    static void TakeOffEarlier(World& world, const Reference& before,
                               const std::map<int, std::string>& namesBefore,
                               std::set<int>& taken) {
        const std::set<std::string> extensions = CopyExtensions(before.list);
        for (const auto& [number, name] : namesBefore) {
            std::string extension = name.substr(5);
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (name.size() > 5 && name[4] == '.' && extensions.count(extension) != 0) {
                world.ref().transfer.erase(number);
                taken.erase(number);
                figures.takenOff += 1;
            }
        }
    }

    std::string Shown() const {
        return !watcher ? "fill" + Join(Args())
               : apart  ? "watcher fill (its own process)"
                        : "watcher fill";
    }

    // A list naming a song beyond the music folder or its extensions is refused whole: nothing
    // on the stick changes, and the model says there is such a song.
    static void CheckRefusedBeyond(World& world, const std::string& shown, const Reference& before,
                                   const std::optional<std::string>& listBefore,
                                   const std::map<int, std::string>& namesBefore) {
        ++figures.watcherRefused;
        if (!WaitingBeyond(before.list, watcherOptIn)) {
            RC_FAIL(shown + ": refused a list whose waiting songs all lie in the music folder" +
                    world.History());
        }
        if (world.ListOnStick() != listBefore || world.NumberNames() != namesBefore) {
            RC_FAIL(shown + ": a refused list changed the stick" + world.History());
        }
        world.Check(shown);
    }

    void run(const Model&, World& world) const override {
        const std::string shown = Shown();
        if (dryRun) {
            RunPreview(world, shown);
            return;
        }
        world.Log(shown + (rival ? " (a second process excludes song 1 meanwhile)" : "") +
                  ShowCut(cut, cutRecovery));
        if (watcher) {
            watcherOptIn = OptInNow(world);
            if (watcherOptIn.musicFolder.empty()) {
                // No list was made on this stick yet, so there is no music folder to opt in.
                world.Check(shown + " (not opted in: no music folder)");
                return;
            }
        }
        const Reference before = world.ref();
        std::set<int> takenBefore = world.TakenNumbers();
        const std::map<int, std::string> namesBefore = world.NumberNames();
        const std::optional<std::string> listBefore = world.ListOnStick();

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
        const World::CliCommand command = !watcher ? cli::Fill
                                          : apart  ? WatcherProcess
                                                   : WatcherFill;
        const World::Outcome outcome =
            world.Run(shown, command, Args(), cut, cutRecovery, seed, arm);
        figures.watcherRuns += watcher ? 1 : 0;
        figures.watcherApart += apart ? 1 : 0;
        if (watcher && outcome.status == kRefusedBeyond) {
            CheckRefusedBeyond(world, shown, before, listBefore, namesBefore);
            return;
        }
        if (watcher && outcome.status == 0 && WaitingBeyond(before.list, watcherOptIn)) {
            RC_FAIL(shown + ": filled the stick from a list naming songs beyond the music folder" +
                    world.History());
        }
        if (rival && rivalRun.status != -2 && rivalRun.status != 1) {
            RC_FAIL(shown + ": a second process changed the list while the fill held it (exit " +
                    std::to_string(rivalRun.status) + ")" + world.History());
        }
        if (before.listExists && (fresh || outcome.freshStored)) {
            TakeOffEarlier(world, before, namesBefore, takenBefore);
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
            facts.album = watcher ? outcome.albumStored : album;
            facts.status = outcome.status;
            facts.adirBefore = before.adir;
            facts.convert = convert;
            facts.playerFormats = outcome.playerFormats;
            facts.quality = outcome.quality;
            // Without --capacity the run takes the stored item (config may have set it); one
            // out of the box's range gives 240 MB.
            const int item = capacity >= 0 ? capacity : outcome.capacityItem;
            if (item != 11) {
                const int mb = item < 0 || item > 11 ? 240 : std::atoi(kCapacities[item]);
                facts.limit = static_cast<std::uint64_t>(mb) * 1048576u;
            }
            CheckFill(world, shown, before.list, *after, takenBefore, outcome.adirMeant, facts);
        }
        if (!outcome.pulled) {
            std::vector<std::string> others;
            world.TakenNumbers(&others);
            std::erase(others, "tunvale.m3u8");
            if (!others.empty()) {
                RC_FAIL(shown + ": a finished run left " + others.front() + " in qMp3" +
                        world.History());
            }
            if (outcome.playlistStored) {
                CheckPlaylist(world, shown);
            }
        }
        world.Check(shown);
    }

    // With PLAYLIST=1 a run leaves a playlist of every song in qMp3, in number order.
    static void CheckPlaylist(World& world, const std::string& shown) {
        const std::optional<std::string> text = ReadBytes(world.stick() + "/qMp3/tunvale.m3u8");
        std::vector<std::string> listed;
        std::istringstream lines(text.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != '#') {
                listed.push_back(line);
            }
        }
        std::vector<std::string> songs;
        for (const auto& [number, name] : world.NumberNames()) {
            songs.push_back(name);
        }
        if (!text || text->rfind("#EXTM3U\n", 0) != 0 || listed != songs) {
            RC_FAIL(shown + ": the playlist does not list the " + std::to_string(songs.size()) +
                    " songs of qMp3 in number order" + world.History());
        }
        ++figures.playlists;
    }
    void show(std::ostream& out) const override {
        out << Shown() << " (seed " << seed << ")" << (rival ? " with a second process inside" : "")
            << ShowCut(cut, cutRecovery);
    }
};

// The player's part of Setup as the window saves it: PLAYERFMT (normalized as the window keeps
// it), MP3Q and COVER from `args` (formats, quality, cover 0/1). Exit 0 when saved.
int SavePlayerSetup(app::Session& session, const cli::Args& args) {
    const std::string formats =
        JoinExtensions(SplitExtensions(args.at(0).c_str(), session.codePage));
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

// The user sets one setting by its name on the command line: fresh runs on or off, the player's
// formats, the MP3 quality (one the world has reference encodes for), the cover, the capacity
// item; now and then a value Setup would not take, which changes nothing.
struct ConfigSet : InProcess {
    std::string key;
    std::string value;
    explicit ConfigSet(const Model&) {
        static constexpr std::pair<const char*, const char*> kChoices[] = {
            {"ROTATE", "1"},    {"ROTATE", "0"},   {"PLAYERFMT", "MP3, ogg"},
            {"PLAYERFMT", ""},  {"MP3Q", "0"},     {"MP3Q", "9"},
            {"MP3Q", "2"},      {"COVER", "0"},    {"COMBODEF", "0"},
            {"COMBODEF", "-1"}, {"PLAYLIST", "1"}, {"PLAYLIST", "0"},
            {"MP3Q", "12"},     {"ROTATE", "on"}};
        // At full size: the choices are alike, none is simpler than another.
        const auto& choice = kChoices[*rc::gen::resize(
            rc::kNominalSize, rc::gen::inRange<std::size_t>(0, std::size(kChoices)))];
        key = choice.first;
        value = choice.second;
        GenerateCut(false);
    }
    bool Valid() const { return value != "12" && value != "on"; }
    std::string Shown() const { return "config " + key + " \"" + value + "\""; }
    void run(const Model&, World& world) const override {
        world.Log(Shown() + ShowCut(cut, cutRecovery));
        const std::optional<std::string> before = ReadBytes(world.stick() + "/korvex.ini");
        const World::Outcome outcome =
            world.Run(Shown(), cli::Config, {key, value}, cut, cutRecovery);
        if (outcome.status && (*outcome.status == 0) != Valid()) {
            RC_FAIL(Shown() + ": exit " + std::to_string(*outcome.status) + "\n" + outcome.output +
                    world.History());
        }
        if (outcome.status && !Valid() && ReadBytes(world.stick() + "/korvex.ini") != before) {
            RC_FAIL(Shown() + ": a refused value changed korvex.ini" + world.History());
        }
        if (outcome.status == 0) {
            const std::string stored = SettingsOnStick(world.stick())
                                           .Get("Section1", key)
                                           .value_or(*SettingValue(DefaultSettings(), key));
            const std::string meant = key == "PLAYERFMT" && !value.empty() ? "mp3 ogg" : value;
            if (stored != meant) {
                RC_FAIL(Shown() + ": korvex.ini holds " + key + "=" + stored + world.History());
            }
        }
        world.Check(Shown());
    }
    void show(std::ostream& out) const override { out << Shown() << ShowCut(cut, cutRecovery); }
};

rc::Gen<std::shared_ptr<const Command>> GenStep(const Model& model) {
    return rc::state::gen::execOneOfWithArgs<
        Create, Add, Maintain, Edit, ResetAll, Fill, Fill, Fill, PlayerSetup, ConfigSet,
        SecondProcess, SecondSession, DeleteCopies, ChangeCollection, StrayBytes, LeftoverSaves>()(
        model);
}

}  // namespace tunvale::stateful
