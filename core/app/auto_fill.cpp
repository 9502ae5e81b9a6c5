/*
 * Remembers which sticks the user wants filled on this computer, and fills such a stick when asked
 * to. The opt-ins live in one text file, keyed by file system uuid; a change loads them all,
 * alters the list in memory and writes the whole file again. For a fill, RunAutoFill opens the
 * music folder and the stick, and FillOpenStick then locks, checks and runs it on the open
 * session. The eject waits until all of that is closed. What happened travels in an
 * AutoFillReport, which AutoFillMessage turns into the user's text.
 */
#include "app/auto_fill.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "app/drive_choice.h"
#include "app/eject.h"
#include "app/fill_run.h"
#include "app/folder_lock.h"
#include "app/working_folder.h"
#include "platform/bounded_songs.h"
#include "platform/drives.h"
#include "platform/language.h"
#include "platform/text.h"
#include "scan/extension.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "transfer/run_state.h"

namespace tunvale::app {
namespace {

constexpr const char* kOptInFileName = "auto-fill";
constexpr const char* kOptInHeader =
    "# Sticks Tunvale fills when they are plugged in: uuid, file system types, eject (1/0),\n"
    "# song extensions, music folder; one stick a line, tab-separated.\n";
// 1 << 20 is 1,048,576 bytes, the limit LoadOptIns gives its read.
constexpr std::size_t kMaxOptInFileBytes = 1 << 20;
constexpr const char* kUnitName = "tunvale-watch.service";
// Also bounds how late a wish to stop is noticed: RunWatched asks once after each wait, so about
// 200 ms at worst.
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

// Keeps empty parts except a last one: "a,,b" gives three parts, "a," gives one and "" none.
// ParseOptIn relies on this, as an empty field in the middle of a line must still hold its place.
std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ",") + part;
    }
    return text;
}

// A type as the kernel and udisks2 name it: lower-case letters and digits.
bool IsTypeName(const std::string& type) {
    // Commas, tabs and newlines fail this test, so types that pass it can be joined into one field
    // and split again unchanged.
    return !type.empty() && std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// A field of the file may hold anything but its separators.
bool FitsField(const std::string& text) {
    return text.find_first_of("\t\n") == std::string::npos;
}

// Reads a line such as "1234-ABCD", "vfat,exfat", "1", "mp3", "/home/music" with tabs between: two
// types, eject on. Types and extensions may be empty, but the uuid may not, the flag must be
// exactly 0 or 1, and the folder must be absolute. One tab too many or too few makes the count
// differ from 5 and the line is refused as a whole.
std::optional<StickOptIn> ParseOptIn(const std::string& line) {
    const std::vector<std::string> fields = SplitOn(line, '\t');
    if (fields.size() != 5 || fields[0].empty() || (fields[2] != "0" && fields[2] != "1") ||
        fields[4].empty() || fields[4][0] != '/') {
        return std::nullopt;
    }
    StickOptIn optIn;
    optIn.uuid = fields[0];
    optIn.types = SplitOn(fields[1], ',');
    optIn.eject = fields[2] == "1";
    optIn.extensions = fields[3];
    optIn.musicFolder = fields[4];
    return optIn;
}

// Writes the header and the given records and nothing else, so comment lines added by hand, and
// lines ParseOptIn refused, are gone after the next change.
bool SaveOptIns(const std::vector<StickOptIn>& optIns) {
    const std::string file = OptInFilePath();
    // The first opt-in may come before Tunvale's config folder exists, hence the folders are made
    // first.
    if (file.empty() || !MakeFolders(UserConfigFolder())) {
        return false;
    }
    std::string text = kOptInHeader;
    for (const StickOptIn& optIn : optIns) {
        // The order of the fields must match the indexes in ParseOptIn.
        text += optIn.uuid + '\t' + Joined(optIn.types) + '\t' + (optIn.eject ? "1" : "0") + '\t' +
                optIn.extensions + '\t' + optIn.musicFolder + '\n';
    }
    return RealFiles().SaveWholeFile(file.c_str(), text.data(), text.size());
}

// The file system that holds the session's working folder.
std::optional<MountedFileSystem> WorkingFileSystem(const Session& session) {
    const std::string root = MountRootOf(session.folder.Path());
    if (root.empty()) {
        return std::nullopt;
    }
    std::optional<MountedFileSystem> fs = FileSystemAt(root);
    // The uuid is the key of an opt-in, so a file system without one can't be remembered, and one
    // with a tab or newline would break its line.
    if (!fs || fs->uuid.empty() || !FitsField(fs->uuid)) {
        return std::nullopt;
    }
    return fs;
}

// Works on the text alone and follows no links: "/home/me/../music//" becomes "/home/music/" and
// then "/home/music". The size test keeps "/" itself, and an empty name stays empty for the caller
// to refuse.
std::string Normal(const std::string& folder) {
    std::string normal = std::filesystem::path(folder).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

}  // namespace

std::string OptInFilePath() {
    const std::string folder = UserConfigFolder();
    return folder.empty() ? folder : folder + "/" + kOptInFileName;
}

// A file that is absent or can't be read gives an empty list, the same as having no opt-ins. Lines
// that don't parse are skipped one by one, and the rest still count.
std::vector<StickOptIn> LoadOptIns() {
    std::vector<StickOptIn> optIns;
    const std::string file = OptInFilePath();
    std::string text;
    if (file.empty() || !RealFiles().ReadWholeFile(file.c_str(), text, kMaxOptInFileBytes)) {
        return optIns;
    }
    for (const std::string& line : SplitOn(text, '\n')) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (std::optional<StickOptIn> optIn = ParseOptIn(line)) {
            optIns.push_back(std::move(*optIn));
        }
    }
    return optIns;
}

// Both must match: a stick opted in for vfat is not found when the same uuid turns up with another
// type. The file is read afresh on each call, so a change made by `auto` is seen without a
// restart.
std::optional<StickOptIn> FindOptIn(const std::string& uuid, const std::string& type) {
    for (StickOptIn& optIn : LoadOptIns()) {
        if (optIn.uuid == uuid &&
            std::find(optIn.types.begin(), optIn.types.end(), type) != optIn.types.end()) {
            return std::move(optIn);
        }
    }
    return std::nullopt;
}

// Every check comes before the opt-ins are loaded, so a refused request leaves the file as it was.
OptInOutcome OptInWorkingStick(const Session& session, const OptInChoice& choice) {
    const std::optional<MountedFileSystem> fs = WorkingFileSystem(session);
    if (!fs) {
        return OptInOutcome::kNoFileSystem;
    }
    StickOptIn optIn;
    optIn.uuid = fs->uuid;
    optIn.eject = choice.eject;
    optIn.types = choice.types;
    if (optIn.types.empty()) {
        optIn.types = SplitOn(kDefaultAutoFillTypes, ',');
        // An opt-in the watcher would never act on is refused now rather than kept in silence;
        // types named by the user are theirs to choose.
        if (std::find(optIn.types.begin(), optIn.types.end(), fs->type) == optIn.types.end()) {
            return OptInOutcome::kOtherType;
        }
    }
    if (!std::all_of(optIn.types.begin(), optIn.types.end(), IsTypeName)) {
        return OptInOutcome::kBadType;
    }
    // A folder named in the choice wins over the one in the stick's settings.
    optIn.musicFolder =
        Normal(choice.musicFolder.empty() ? session.settings.musicFolder : choice.musicFolder);
    std::error_code error;
    // Only an absolute folder will do, because the fill runs later in another process, whose
    // current folder is not this one. With `error` passed, a failed lookup counts as no folder
    // instead of throwing.
    if (optIn.musicFolder.empty() || optIn.musicFolder[0] != '/' || !FitsField(optIn.musicFolder) ||
        !std::filesystem::is_directory(optIn.musicFolder, error)) {
        return OptInOutcome::kNoMusicFolder;
    }
    // The extensions the list's scan looked for, as the opt-in keeps them: separated by commas.
    optIn.extensions = Joined(SongExtensions(session.settings.extension,
                                             session.settings.moreExtensions, session.codePage));
    if (!FitsField(optIn.extensions)) {
        return OptInOutcome::kNotSaved;
    }
    std::vector<StickOptIn> optIns = LoadOptIns();
    // Keeps one record for each uuid. Opting in again replaces the old record whole, so an earlier
    // eject or type choice is not carried over. The lambda reads optIn.uuid, so the move into the
    // list has to come after it.
    std::erase_if(optIns, [&](const StickOptIn& other) { return other.uuid == optIn.uuid; });
    optIns.push_back(std::move(optIn));
    return SaveOptIns(optIns) ? OptInOutcome::kDone : OptInOutcome::kNotSaved;
}

OptInOutcome OptOutWorkingStick(const Session& session) {
    const std::optional<MountedFileSystem> fs = WorkingFileSystem(session);
    if (!fs) {
        return OptInOutcome::kNoFileSystem;
    }
    std::vector<StickOptIn> optIns = LoadOptIns();
    // Nothing erased means the stick was not opted in, which is already the wanted state: it
    // succeeds without writing the file.
    if (std::erase_if(optIns, [&](const StickOptIn& o) { return o.uuid == fs->uuid; }) == 0) {
        return OptInOutcome::kDone;
    }
    return SaveOptIns(optIns) ? OptInOutcome::kDone : OptInOutcome::kNotSaved;
}

// Looks at the uuid alone, where FindOptIn also wants the type to match; true here does not
// promise that FindOptIn will return the record.
bool IsWorkingStickOptedIn(const Session& session) {
    const std::optional<MountedFileSystem> fs = WorkingFileSystem(session);
    if (!fs) {
        return false;
    }
    const std::vector<StickOptIn> optIns = LoadOptIns();
    return std::any_of(optIns.begin(), optIns.end(),
                       [&](const StickOptIn& o) { return o.uuid == fs->uuid; });
}

// Empty for success, so callers test the outcome before they print.
std::string OptInMessage(const Speech& speech, OptInOutcome outcome) {
    switch (outcome) {
        case OptInOutcome::kDone:
            return {};
        case OptInOutcome::kNoFileSystem:
            return speech.Tr(
                "作業フォルダのファイルシステムが分からないので、自動転送にできません。");
        case OptInOutcome::kNoMusicFolder:
            return speech.Tr("音楽フォルダがないので、自動転送にできません。");
        case OptInOutcome::kBadType:
            return speech.Tr("ファイルシステムの種類が正しくありません。");
        case OptInOutcome::kOtherType:
            return speech.Tr(
                "このファイルシステムの種類は、指定しないと自動転送の対象になりません。");
        case OptInOutcome::kNotSaved:
            break;
    }
    return speech.Tr("自動転送の設定を保存できませんでした。");
}

std::string WatcherEnableHint(const Speech& speech) {
    const std::string config = UserConfigFolder();
    if (!config.empty()) {
        // The user's systemd folder lies beside Tunvale's own.
        const std::filesystem::path wants = std::filesystem::path(config).parent_path() /
                                            "systemd/user/default.target.wants" / kUnitName;
        std::error_code error;
        // symlink_status looks at the link itself, so an enabled unit counts even if the link's
        // target can't be reached. `systemctl enable` puts that link there for a unit wanted by
        // default.target.
        if (std::filesystem::exists(std::filesystem::symlink_status(wants, error))) {
            return {};
        }
    }
    return std::string(
               speech.Tr("差し込んだときに転送するには、次のコマンドで見張りを始めてください:")) +
           "\n  systemctl --user enable --now " + kUnitName;
}

// ---- the watcher's fill --------------------------------------------------------------------

namespace {

// True when the stick names `name` by a link: its own files are read as they lie on the stick.
bool IsLinkOnStick(const Session& session, const char* name) {
    // Asks about the entry relative to the open folder and doesn't follow it. A name that isn't
    // there is no link and gives false; its absence is left to the steps that open it.
    struct stat st {};
    return name[0] != '\0' && ::fstatat(session.folder.Fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

// The first waiting song of the list that the bound refuses, if any.
std::optional<std::string> SongBeyond(const Session& session, const SongFolderBound& bound) {
    // Only songs still waiting to be copied matter; those in another state can't refuse the stick.
    // A missing file passes too, so one deleted song doesn't hold up the rest.
    for (const SongRecord& song : session.lists.list) {
        if (!IsUsed(song) || song.state != SongState::Waiting) {
            continue;
        }
        // strnlen stops at the end of the array, since a path that fills it may have no
        // terminating zero.
        const std::string path(song.path, strnlen(song.path, sizeof song.path));
        const SongBound judged = bound.Judge(path.c_str());
        if (judged != SongBound::kInside && judged != SongBound::kMissing) {
            // Named for the user as a path is written, not as the list stores it.
            return SingleSeparators(path);
        }
    }
    return std::nullopt;
}

// The stick's checks before anything is copied; the outcome that refuses it, if any.
std::optional<AutoFillOutcome> RefusedStick(Session& session, FillRun& fill,
                                            const SongFolderBound& bound, std::string& detail) {
    // The order matters. The settings file is checked before it is read, and the song list's name
    // is known only from those settings, so its check has to follow OpenSettings but come before
    // LoadList. The transfer folder is readied last, after every refusal that only needs reading.
    if (IsLinkOnStick(session, kSettingsFileName)) {
        return AutoFillOutcome::kLinkOnStick;
    }
    // May settle what a cut-off save left behind, because FillOpenStick already holds the lock.
    OpenSettings(session, true);
    if (IsLinkOnStick(session, session.settings.songListName) ||
        IsLinkOnStick(session, kTransferFolder)) {
        return AutoFillOutcome::kLinkOnStick;
    }
    if (!fill.LoadList()) {
        return AutoFillOutcome::kNoList;
    }
    if (std::optional<std::string> song = SongBeyond(session, bound)) {
        detail = std::move(*song);
        return AutoFillOutcome::kOutsideMusic;
    }
    if (fill.ReadyTransferFolder() == TransferFolderCheck::NotMade) {
        detail = session.speech.Tr("qMp3 ﾌｫﾙﾀﾞ作成出来ませんでした。");
        return AutoFillOutcome::kRunFailed;
    }
    return std::nullopt;
}

// Runs the fill, telling its progress and passing a wish to stop on to the run.
void RunWatched(Session& session, FillRun& fill,
                const std::function<void(const AutoFillProgress&)>& progress,
                const std::function<bool()>& stop, AutoFillReport& report) {
    fill.Start(FillChoice{});
    while (!fill.WaitFor(kProgressPeriod)) {
        if (stop()) {
            // This only asks. The loop goes on until the run has ended by itself, so Finish is
            // reached on every path and progress is still told meanwhile.
            session.run.stopAsked.store(true);
        }
        progress({fill.Percent(), fill.Copied()});
    }
    report.copied = fill.Copied();
    const FillReport done = fill.Finish();
    if (done.outcome == RunOutcome::Saved) {
        report.outcome = AutoFillOutcome::kFilled;
        return;
    }
    report.outcome = AutoFillOutcome::kRunFailed;
    report.detail = RunOutcomeText(session.speech, done.outcome);
}

// Takes the mount root and not a session, which is closed by the time this runs. A failed eject
// leaves report.outcome at kFilled, as the songs are on the stick; only `ejected` and
// `ejectMessage` tell of it.
void Eject(const Speech& speech, const std::string& mountRoot, AutoFillReport& report) {
    const DriveEjectResult drive = EjectDriveAt(mountRoot, kMountInfo, true);
    EjectResult result;
    result.outcome = FromDrive(drive.outcome);
    result.mountRoot = mountRoot;
    result.drive = drive.drive;
    result.detail = drive.detail;
    result.poweredOff = drive.outcome == DriveEjectOutcome::kPoweredOff;
    report.ejected = result.outcome == EjectOutcome::kEjected;
    report.ejectMessage = EjectMessage(speech, result);
}

}  // namespace

AutoFillReport FillOpenStick(Session& session, const StickOptIn& optIn,
                             const std::function<void(const AutoFillProgress&)>& progress,
                             const std::function<bool()>& stop) {
    AutoFillReport report;
    // Here the bound judges the songs in the list; the one in RunAutoFill stands behind the files
    // the session reads.
    const SongFolderBound bound(optIn.musicFolder, optIn.extensions);
    if (!bound.Opened()) {
        report.outcome = AutoFillOutcome::kNoMusicFolder;
        return report;
    }
    // Taken before the checks, since they open the settings for repair and may make the transfer
    // folder. It is not released here but goes with the session, which the caller owns.
    if (const LockOutcome lock = LockWorkingFolder(session); lock != LockOutcome::kHeld) {
        report.outcome =
            lock == LockOutcome::kBusy ? AutoFillOutcome::kBusy : AutoFillOutcome::kRunFailed;
        report.detail = LockMessage(session, lock);
        return report;
    }
    FillRun fill(session);
    if (const std::optional<AutoFillOutcome> refused =
            RefusedStick(session, fill, bound, report.detail)) {
        report.outcome = *refused;
        return report;
    }
    // The last chance to stop before anything is copied. It is reported as a fill without songs
    // and not as a failure; RunAutoFill asks stop() again before it ejects.
    if (stop()) {
        report.outcome = AutoFillOutcome::kFilled;
        return report;
    }
    RunWatched(session, fill, progress, stop, report);
    return report;
}

AutoFillReport RunAutoFill(const Speech& speech, CodePage page, const StickOptIn& optIn,
                           const std::string& mountRoot,
                           const std::function<void(const AutoFillProgress&)>& progress,
                           const std::function<bool()>& stop) {
    AutoFillReport report;
    const SongFolderBound bound(optIn.musicFolder, optIn.extensions);
    if (!bound.Opened()) {
        report.outcome = AutoFillOutcome::kNoMusicFolder;
        return report;
    }
    {
        // The stick's own files through a folder held open here; songs only through the bound.
        const OwnedFd stick(OpenFolder(mountRoot.c_str()));
        // A stick that can't be opened, here or as a working folder below, is reported the same
        // way as one without a song list.
        if (stick.get() < 0) {
            report.outcome = AutoFillOutcome::kNoList;
            return report;
        }
        const std::unique_ptr<FileSystem> stickFiles = MakeFolderFiles(stick.get());
        const std::unique_ptr<FileSystem> files = MakeBoundedSongFiles(*stickFiles, bound);
        // Locals are destroyed in reverse order: the session first, then the file layers it was
        // given as a bare pointer, and the folder's descriptor last. Declaring the session above
        // them would leave it with dangling files.
        std::unique_ptr<Session> session;
        if (OpenWorkingFolder(mountRoot.c_str(), session, speech, page, files.get()) !=
            FolderOutcome::Opened) {
            report.outcome = AutoFillOutcome::kNoList;
            return report;
        }
        report = FillOpenStick(*session, optIn, progress, stop);
    }
    // Everything of the stick is closed now (the session, its lock, the folder), so that it can
    // be unmounted.
    if (report.outcome == AutoFillOutcome::kFilled && optIn.eject && !stop()) {
        Eject(speech, mountRoot, report);
    }
    return report;
}

namespace {

// Why the watcher left a stick as it was; the stick's label takes the %s.
const char* RefusalText(AutoFillOutcome outcome) {
    // The texts are only marked here and translated by Tr in AutoFillMessage. kFilled and
    // kRunFailed give nullptr, which sends the caller on to word them itself.
    switch (outcome) {
        case AutoFillOutcome::kBusy:
            return TrMark("%s は他のプログラムが使っているので、転送しません。");
        case AutoFillOutcome::kNoList:
            return TrMark("%s には曲リストがないので、転送しません。");
        case AutoFillOutcome::kOutsideMusic:
            return TrMark("%s の曲リストに音楽フォルダの外の曲があるので、転送しません。");
        case AutoFillOutcome::kLinkOnStick:
            return TrMark("%s の設定、曲リストか qMp3 がリンクなので、転送しません。");
        case AutoFillOutcome::kNoMusicFolder:
            return TrMark("音楽フォルダを開けないので、%s に転送しません。");
        case AutoFillOutcome::kFilled:
        case AutoFillOutcome::kRunFailed:
            break;
    }
    return nullptr;
}

}  // namespace

std::string AutoFillMessage(const Speech& speech, const AutoFillReport& report,
                            const std::string& label) {
    char text[512];
    if (const char* refusal = RefusalText(report.outcome)) {
        FormatInto(text, speech.Tr(refusal), label.c_str());
        // The song that lies beyond the music folder, so that the user can find it.
        return report.detail.empty() ? text : std::string(text) + "\n" + report.detail;
    }
    if (report.outcome == AutoFillOutcome::kRunFailed) {
        return label + ": " + report.detail;
    }
    // For the label "MUSIC", 3 songs and a finished eject, this gives "MUSIC: 3 曲を転送しました。" and the
    // line that the stick can be pulled.
    FormatInto(text,
               speech.TrN("%s: %d 曲を転送しました。", static_cast<unsigned long>(report.copied)),
               label.c_str(), report.copied);
    if (report.ejected) {
        return std::string(text) + "\n" + speech.Tr("取り外せます。");
    }
    // An empty ejectMessage means no eject was tried, and the count stands alone; otherwise the
    // reason the eject failed follows on a second line.
    return report.ejectMessage.empty() ? text : std::string(text) + "\n" + report.ejectMessage;
}

}  // namespace tunvale::app
