/*
 * Carries out commands on an open app::Session: the handlers take the session and the words after
 * the command name, and return kOk, kFailed or kUsage. Arguments are parsed first, so a usage
 * error returns before the song list is loaded or a scan is set up. The work itself is done by app
 * calls that share the session's state; the code here picks the calls, their order and the
 * messages. Fills and scans follow one pattern: Start, then WaitFor in a loop that shows progress,
 * then Finish, whose outcome decides the status. Results and progress go to standard output,
 * errors to standard error.
 */
#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/capacity.h"
#include "app/fill_run.h"
#include "app/folder_scan.h"
#include "app/fresh_run.h"
#include "app/scans.h"
#include "app/settings_view.h"
#include "app/song_length.h"
#include "app/song_list.h"
#include "app/song_rows.h"
#include "app/transfer_run.h"
#include "platform/language.h"

namespace tunvale::cli {

// The capacity sizes are spelled out here by hand, while the usage error in ParseFillArgs takes
// them from app::CapacityChoicesText, so a change to the sizes has to be made here as well.
const char* const kHelpText =
    "usage: tunvale-cli [-C DIR] COMMAND [ARGS]\n"
    "Works in DIR (default: the current folder) on korvex.ini, the song list and qMp3.\n"
    "-C DIR runs as if started in DIR: a relative FOLDER or FILE is taken from DIR.\n"
    "\n"
    "  fill [--capacity MB] [--album | --songs] [--convert] [--fresh] [--dry-run] [--eject]\n"
    "      copy random songs (or albums) not yet transferred into qMp3 until MB is used up;\n"
    "      MB is one of 30 60 120 240 480 960 1920 4096 8192 16384 32768, or free for the\n"
    "      free space of the stick (default: the window's default capacity)\n"
    "      --convert: hand the player MP3 only, encoding every other song on the way\n"
    "      --fresh: first take the songs of earlier runs off the stick (as ROTATE=1 does);\n"
    "      they stay transferred in the song list\n"
    "      --dry-run: only print what the run would take off and copy; change nothing\n"
    "      --eject: afterwards make the stick safe to pull, as eject does\n"
    "  list [--sorted]      the song list, in list order or sorted by state\n"
    "  status               how many songs are still waiting\n"
    "  reset --all          every song (but excluded ones) back to untransferred\n"
    "  reset ENTRY...       the songs with these entry numbers back to untransferred\n"
    "  exclude ENTRY...     exclude the songs with these entry numbers from transfer\n"
    "  create FOLDER [--ext EXT[,EXT...]]  make a new song list from FOLDER (default: mp3)\n"
    "  add FOLDER [--ext EXT[,EXT...]]     append the songs of FOLDER to the song list\n"
    "      the first EXT is the song extension, the others are listed beside it\n"
    "  maintain             rescan the music folder and keep every song's history\n"
    "  length FILE...       play length of songs: milliseconds, seconds + 3, path\n"
    "  eject                unmount the drive that holds DIR and switch it off (udisks2)\n"
    "  config               the settings of korvex.ini, each with what it means\n"
    "  config KEY VALUE     set one of them, checked as the Setup dialog checks it\n"
    "  auto on [--eject] [--types T,...] [--music FOLDER]\n"
    "      fill this stick whenever it is plugged in (while watch runs), from the music folder\n"
    "      its settings name (or FOLDER) only; kept on this computer by the stick's UUID;\n"
    "      --eject: make it safe to pull afterwards; --types: file system types (vfat,exfat)\n"
    "  auto off             no longer fill this stick when it is plugged in\n"
    "  watch                fill the sticks opted in as they are plugged in (no -C needed)\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed, 2 usage error.\n";

namespace {

// The longest wait between two looks at a running fill or scan, which limits redrawing to about 20
// times a second. WaitFor ends the loop as soon as it reports the work done.
constexpr auto kWatchPeriod = std::chrono::milliseconds(50);

// The texts given to these are translated already.
void Failure(const char* text) {
    // The text is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    std::fprintf(stderr, "%s\n", text);
}

// Puts the name of the list in front of the message, for errors where the user must know which
// list file is meant.
void ListFailure(const app::Session& session, const char* text) {
    std::fprintf(stderr, "%s: %s\n", app::GetText(session, app::TextSetting::SongListName), text);
}

// A message on standard output, on a line of its own.
void Say(const char* text) {
    std::printf("%s\n", text);
}

// Decides between redrawn and plain progress. A pipe or a regular file gives false, which keeps
// carriage returns and progress bars out of captured output.
bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

// Loads the song list, reporting a list that cannot be read.
bool LoadList(app::Session& session) {
    // Every outcome but Done gets the same message. Callers therefore need not name the cause
    // again; EditEntries only adds that its own edit failed.
    if (app::LoadSongList(session) != app::ListOutcome::Done) {
        ListFailure(session, session.speech.Tr(app::kListUnreadableText));
        return false;
    }
    return true;
}

// A path the user typed, as a shell started in the working folder would take it: a relative
// one from that folder (the session names it absolutely).
std::filesystem::path FromWorkingFolder(const app::Session& session, const std::string& path) {
    // The / operator joins a relative path but lets an absolute right side replace the left one:
    // with the folder /mnt/stick, "new/a" gives /mnt/stick/new/a, while "/music" stays /music.
    return std::filesystem::path(session.folder.Path()) / path;
}

// Accepts plain decimal digits only and the whole text must be used. "12" gives 12; "12a" stops at
// the "a", so ptr is not end; "-1", "+1" and " 1" fail at once, and a value too large for unsigned
// gives an error. All of these return nullopt.
std::optional<unsigned> ParseNumber(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// ---- fill ----------------------------------------------------------------------------------

void DrawProgressBar(const Speech& speech, int percent, int copied) {
    constexpr int kWidth = 30;
    // Keeps both memset lengths below between 0 and kWidth; a percentage outside 0 to 100 would
    // otherwise write outside bar.
    percent = std::clamp(percent, 0, 100);
    char bar[kWidth + 1];
    // Integer division rounds down: 50% fills 15 of the 30 cells and 99% fills 29, so the bar is
    // full only at 100%.
    const int filled = percent * kWidth / 100;
    std::memset(bar, '#', static_cast<std::size_t>(filled));
    std::memset(bar + filled, '.', static_cast<std::size_t>(kWidth - filled));
    bar[kWidth] = '\0';
    // The carriage return draws over the previous bar. The translated text serves as the format,
    // so a translation must keep the string, the percentage and the count in this order and with
    // these types.
    std::printf(speech.TrN("\r[%s] %3d%%  %d 曲", static_cast<unsigned long>(copied)), bar, percent,
                copied);
    // The line has no newline yet, so without the flush a line-buffered terminal would not show
    // it.
    std::fflush(stdout);
}

// Runs the fill and watches it the way the window's timer does: each progress line it sees
// is printed, or on a terminal a bar with the run's percentage.
app::FillReport RunFillWatched(const Speech& speech, app::FillRun& fill,
                               const app::FillChoice& choice) {
    const bool terminal = StdoutIsTerminal();
    const auto look = [&] {
        char line[app::kRunLineBytes];
        // TakeNewLine comes first in the condition so that it is called on a terminal too, where
        // the line is then not printed because the bar stands in for it.
        if (fill.TakeNewLine(line) && !terminal) {
            std::printf("%s\n", line);
        }
        if (terminal) {
            DrawProgressBar(speech, fill.Percent(), fill.Copied());
        }
    };
    fill.Start(choice);
    while (!fill.WaitFor(kWatchPeriod)) {
        look();
    }
    // One more look after the run has ended, for a line or a percentage that changed since the
    // last look in the loop. A run that ends within the first period is shown only by this one.
    look();
    if (terminal) {
        // Leaves the line of the bar, so that the report that follows does not overwrite it.
        std::printf("\n");
    }
    return fill.Finish();
}

// Parses "[--capacity MB] [--album | --songs] [--convert]"; returns kOk or the usage error's
// status.
int ParseFillArgs(const Args& args, app::FillChoice& fill) {
    // Options may come in any order and the last one wins: "--album --songs" leaves album false.
    // Fields without an option keep the defaults of FillChoice.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--capacity") {
            if (i + 1 >= args.size()) {
                return UsageError("--capacity needs a size in MB");
            }
            // The increment steps over the size, so the loop does not read it as an option. An
            // empty result means the text is not one of the offered sizes.
            fill.capacityItem = app::CapacityItemForText(args[++i]);
            if (!fill.capacityItem) {
                return UsageError(std::string("the capacity must be one of ") +
                                  app::CapacityChoicesText());
            }
        } else if (args[i] == "--album") {
            fill.album = true;
        } else if (args[i] == "--songs") {
            fill.album = false;
        } else if (args[i] == "--convert") {
            fill.convert = true;
        } else if (args[i] == "--fresh") {
            fill.fresh = true;
        } else if (args[i] == "--dry-run") {
            fill.dryRun = true;
        } else {
            return UsageError("unknown option " + args[i]);
        }
    }
    return kOk;
}

// Reports what the run copied, the songs it found missing or could not decode, and how it
// ended; returns the command's status.
int ReportRun(const app::Session& session, const app::FillReport& report) {
    const app::RunSummary& summary = report.summary;
    const app::RunOutcome outcome = report.outcome;
    // The copied songs are reported before the outcome is looked at, so a run that ended badly
    // still tells what it did.
    Say(summary.copied.c_str());
    if (!summary.failed.empty()) {
        Failure(summary.failed.c_str());
    }
    if (!summary.notDecoded.empty()) {
        // Written as it stands: fputs adds no newline, unlike Failure.
        std::fputs(summary.notDecoded.c_str(), stderr);
    }
    // Only the outcome sets the status. Songs that were missing or could not be decoded are
    // reported above, yet a run that ended as Saved still returns kOk.
    if (outcome == app::RunOutcome::Saved) {
        return kOk;
    }
    if (app::RunOutcomeIsAboutList(outcome)) {
        ListFailure(session, app::RunOutcomeText(session.speech, outcome).c_str());
    } else {
        Failure(app::RunOutcomeText(session.speech, outcome).c_str());
    }
    return kFailed;
}

// Runs the scan prepared for `mode` with `extension` (nullptr: the stored one); on a terminal
// shows that it runs and how many songs it has found.
void RunScanWatched(const Speech& speech, app::FolderScan& scan, const char* extension) {
    const bool terminal = StdoutIsTerminal();
    const auto look = [terminal, &scan, &speech] {
        if (terminal) {
            // The translated text is the format here, so a translation must keep exactly one %u.
            std::printf(speech.Tr("\r曲データ検索中！ %u 曲"), scan.SongsFound());
            std::fflush(stdout);
        }
    };
    // Extensions given here replace both stored ones: one alone leaves none beside it.
    const char* further =
        extension != nullptr && std::strchr(extension, ',') == nullptr ? "" : nullptr;
    // The value of further depends on the comma: "mp3" gives an empty string, while "mp3,wav" or
    // no extension at all gives nullptr. When Start refuses, there is nothing to wait for, and the
    // caller learns the result from Finish.
    if (scan.Start(extension, further)) {
        while (!scan.WaitFor(kWatchPeriod)) {
            look();
        }
        look();
    }
    if (terminal) {
        std::printf("\n");
    }
}

// Says on standard error how many songs the scan left out for the list's limit.
void TellSongsLeftOut(const app::FolderScan& scan) {
    // An empty message means there is nothing to tell, and nothing is printed.
    if (const std::string text = scan.LeftOutMessage(); !text.empty()) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// Takes the folder of the command line as the folder chooser would give it: an absolute path
// (a relative one is taken from DIR, the working folder), of a folder that can be scanned.
bool ChooseFolder(app::Session& session, app::FolderScan& scan, const std::string& folder) {
    // The steps go from the cheapest check to the scan's own one, and the first failure ends them.
    // The caller adds the line saying that its command failed.
    const std::filesystem::path path = FromWorkingFolder(session, folder);
    if (!path.is_absolute()) {
        return false;
    }
    // Works on the text alone, without following links: /mnt/stick/../music becomes /mnt/music.
    const std::string text = path.lexically_normal().string();
    // A null result means the folder has no problem. Otherwise the message quotes the folder as
    // the user typed it.
    if (const char* problem = app::TypedFolderText(
            session.speech, app::CheckTypedFolder(session.folder, text.c_str()))) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), problem);
        return false;
    }
    if (scan.ChooseFolder(text.c_str()) != app::ScanSetup::Ready) {
        // Quotes the full path and not the typed one, because it is the full path that is too
        // long, even when a short relative folder was typed.
        std::fprintf(stderr, "%s: %s\n", text.c_str(), session.speech.Tr("パスが長すぎます。"));
        return false;
    }
    return true;
}

// Parses "FOLDER [--ext EXT]"; returns kOk or the usage error's status. Without --ext the
// stored extension is used.
int ParseFolderArgs(const Speech& speech, const Args& args, std::string& folder,
                    std::optional<std::string>& extension) {
    // Both results are cleared first, so an extension left unset afterwards reliably means that
    // --ext was not given.
    folder.clear();
    extension.reset();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--ext") {
            if (i + 1 >= args.size()) {
                return UsageError("--ext needs an extension");
            }
            extension = args[++i];
            // An empty extension is refused here, so callers receive either no extension or one
            // with text in it.
            if (extension->empty()) {
                Failure(speech.Tr("拡張子が入力されていません。"));
                return kUsage;
            }
        } else if (args[i].starts_with("-") && args[i] != "-") {
            // A lone "-" does not get here; it is taken as a folder name. A folder whose name
            // begins with a dash can be given as "./-name".
            return UsageError("unknown option " + args[i]);
        } else if (folder.empty()) {
            // An empty folder doubles as the sign that none has been given yet, so an empty
            // argument counts as no folder and ends in the error below.
            folder = args[i];
        } else {
            return UsageError("only one folder can be given");
        }
    }
    if (folder.empty()) {
        return UsageError("a folder is needed");
    }
    return kOk;
}

// ---- reset and exclude ---------------------------------------------------------------------

struct EntryEditTexts {
    // Holds texts marked with TrMark but not yet translated; EditEntries passes them through Tr
    // when it prints one. The pointers are not owned, and the callers here give string literals.
    const char* success;
    const char* failure;
};

// Does the work of both reset and exclude, which differ only in the edit and the two texts.
// Options are refused before the list is loaded, and the numbers are judged afterwards by
// app::EditEntries, which knows the list.
int EditEntries(app::Session& session, const Args& args, app::EntryEdit edit,
                const EntryEditTexts& texts) {
    if (args.empty()) {
        return UsageError("entry numbers are needed");
    }
    for (const std::string& arg : args) {
        if (arg.starts_with("-")) {
            return UsageError("unknown option " + arg);
        }
    }
    if (!LoadList(session)) {
        // The second of two lines: LoadList has already given the cause, and this one names the
        // edit that was not done.
        Failure(session.speech.Tr(texts.failure));
        return kFailed;
    }
    std::vector<unsigned> entries;
    for (const std::string& arg : args) {
        // A number too large for any list is as wrong as one past the end.
        entries.push_back(ParseNumber(arg).value_or(0));
    }
    unsigned bad = 0;
    switch (app::EditEntries(session, edit, entries, &bad)) {
        case app::ListOutcome::Done:
            Say(session.speech.Tr(texts.success));
            return kOk;
        case app::ListOutcome::NoSuchEntry: {
            // Turns the refused value back into the word the user typed. For "3 abc" the entries
            // are 3 and 0; if bad is 0, it is found at position 1 and the message quotes "abc".
            // This relies on bad being one of the values passed in.
            const auto wrong = std::find(entries.begin(), entries.end(), bad);
            std::fprintf(stderr, "%s: %s\n",
                         args[static_cast<std::size_t>(wrong - entries.begin())].c_str(),
                         session.speech.Tr("登録番号の曲がありません。"));
            break;
        }
        default:
            break;
    }
    Failure(session.speech.Tr(texts.failure));
    return kFailed;
}

}  // namespace

// Returns kUsage so that a parser or a command can report the error and leave in one statement.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "tunvale-cli: %s (tunvale-cli -h lists the commands)\n", message.c_str());
    return kUsage;
}

int Fill(app::Session& session, const Args& args) {
    app::FillChoice choice;
    if (const int status = ParseFillArgs(args, choice); status != kOk) {
        return status;
    }
    app::FillRun fill(session);
    if (choice.dryRun) {
        // Branches off before ReadyTransferFolder, which can create the folder, because a preview
        // must change nothing.
        return PreviewFill(session, fill, choice);
    }
    // The folder has to be ready before the list is loaded and the run started. A folder just made
    // is announced, one already there is passed over in silence.
    switch (fill.ReadyTransferFolder()) {
        case app::TransferFolderCheck::NotMade:
            Failure(session.speech.Tr("qMp3 ﾌｫﾙﾀﾞ作成出来ませんでした。"));
            return kFailed;
        case app::TransferFolderCheck::Made:
            Say(session.speech.Tr("qMp3 ﾌｫﾙﾀﾞを作成しました。"));
            break;
        case app::TransferFolderCheck::Present:
            break;
    }
    if (!fill.LoadList()) {
        ListFailure(session, session.speech.Tr(app::kListUnreadableText));
        return kFailed;
    }
    // The mode given on the command line is for this run only; the stored one stays.
    return ReportRun(session, RunFillWatched(session.speech, fill, choice));
}

int List(app::Session& session, const Args& args) {
    bool sorted = false;
    for (const std::string& arg : args) {
        if (arg == "--sorted") {
            sorted = true;
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    if (!LoadList(session)) {
        return kFailed;
    }
    // The values stand for rows and are not the rows themselves, so sorting moves only these
    // numbers and the text is built later, one row at a time.
    std::vector<unsigned> values = app::SongRowValues(session);
    if (sorted) {
        app::SortSongRowValues(session, values);
    }
    Say(session.speech.Tr(app::SongRowHeader()));
    for (const unsigned value : values) {
        // A value that yields no row is skipped without a message and does not change the status.
        if (const std::optional<app::SongRow> row = app::ListSongRow(session, value)) {
            std::printf("%s\n", row->text.c_str());
        }
    }
    return kOk;
}

int Status(app::Session& session, const Args& args) {
    if (!args.empty()) {
        return UsageError("status takes no arguments");
    }
    if (!LoadList(session)) {
        return kFailed;
    }
    std::printf("%s\n", app::SummarizeList(session).text.c_str());
    return kOk;
}

int Reset(app::Session& session, const Args& args) {
    // --all counts only as the sole argument. In "--all 5" it reaches EditEntries, which refuses
    // it as an unknown option, so a mixed command resets nothing.
    if (args.size() == 1 && args[0] == "--all") {
        if (app::ResetAll(session) != app::ListOutcome::Done) {
            Failure(session.speech.Tr("全てを未伝送に出来ませんでした。"));
            return kFailed;
        }
        Say(session.speech.Tr("全てを未伝送にしました。"));
        return kOk;
    }
    return EditEntries(
        session, args, app::EntryEdit::Reset,
        {TrMark("選択曲を未伝送にしました。"), TrMark("選択曲を未伝送に出来ませんでした。")});
}

int Exclude(app::Session& session, const Args& args) {
    return EditEntries(
        session, args, app::EntryEdit::Exclude,
        {TrMark("選択曲を除外しました。"), TrMark("選択曲を除外出来ませんでした。")});
}

int Create(app::Session& session, const Args& args) {
    std::string folder;
    std::optional<std::string> extension;
    if (const int status = ParseFolderArgs(session.speech, args, folder, extension);
        status != kOk) {
        return status;
    }
    // Declared after extension and thus destroyed before it, so the pointer given to
    // RunScanWatched stays valid for as long as the scan exists.
    app::FolderScan scan(session, app::ScanKind::Create);
    // The name is settled before the folder is checked, so an empty or taken name is reported
    // first and no walk is started for it.
    switch (scan.NameList(app::GetText(session, app::TextSetting::SongListName))) {
        case app::ScanSetup::ListNameEmpty:
            Failure(session.speech.Tr("ファイル名が空白です。"));
            return kFailed;
        case app::ScanSetup::ListNameTaken:
            Failure(session.speech.Tr("同一ファイル名が存在します。"));
            return kFailed;
        default:
            break;
    }
    if (!ChooseFolder(session, scan, folder)) {
        // The scan already has its list name at this point but will never be started, so it is
        // given up explicitly instead of being finished.
        scan.Abandon();
        Failure(session.speech.Tr("ﾌﾟﾚｲﾘｽﾄ作成出来ませんでした。"));
        return kFailed;
    }
    RunScanWatched(session.speech, scan, extension ? extension->c_str() : nullptr);
    // The list is named songListName already.
    const app::ScanOutcome outcome = scan.Finish(/*takeIntoUse=*/true, /*saveSettings=*/true);
    // Told before the outcome is tested, so the user hears of songs left out even when the command
    // then fails.
    TellSongsLeftOut(scan);
    if (outcome != app::ScanOutcome::Done) {
        Failure(session.speech.Tr("ﾌﾟﾚｲﾘｽﾄ作成出来ませんでした。"));
        return kFailed;
    }
    Say(session.speech.Tr("ﾌﾟﾚｲﾘｽﾄを作成しました。"));
    return kOk;
}

int Add(app::Session& session, const Args& args) {
    std::string folder;
    std::optional<std::string> extension;
    if (const int status = ParseFolderArgs(session.speech, args, folder, extension);
        status != kOk) {
        return status;
    }
    app::FolderScan scan(session, app::ScanKind::Add);
    if (!ChooseFolder(session, scan, folder)) {
        Failure(session.speech.Tr("ﾌﾟﾚｲﾘｽﾄ追加失敗しました。"));
        return kFailed;
    }
    RunScanWatched(session.speech, scan, extension ? extension->c_str() : nullptr);
    // Finish is called even if the scan could not start; its outcome is the one source for the
    // messages below.
    const app::ScanOutcome outcome = scan.Finish();
    TellSongsLeftOut(scan);
    switch (outcome) {
        case app::ScanOutcome::Done:
            Say(session.speech.Tr("ﾌﾟﾚｲﾘｽﾄ追加しました。"));
            return kOk;
        case app::ScanOutcome::Unreadable:
            // For a problem with the list file two lines appear: this one with the cause, then the
            // general failure after the switch. Other outcomes give the general line alone.
            ListFailure(session, session.speech.Tr(app::kListUnreadableText));
            break;
        case app::ScanOutcome::NotSaved:
            ListFailure(session, session.speech.Tr(app::kListNotSavedText));
            break;
        default:
            break;
    }
    Failure(session.speech.Tr("ﾌﾟﾚｲﾘｽﾄ追加失敗しました。"));
    return kFailed;
}

int Maintain(app::Session& session, const Args& args) {
    if (!args.empty()) {
        return UsageError("maintain takes no arguments");
    }
    app::FolderScan scan(session, app::ScanKind::Maintenance);
    // Takes no folder from the command line, since the music folder comes from the settings;
    // anything but Ready asks the user to set them.
    if (scan.ChooseMusicFolder() != app::ScanSetup::Ready) {
        Failure(session.speech.Tr("ROOTDIR と PLAY を設定して下さい。"));
        return kFailed;
    }
    // With nullptr the scan uses the stored extensions.
    RunScanWatched(session.speech, scan, nullptr);
    const app::ScanOutcome outcome = scan.Finish();
    TellSongsLeftOut(scan);
    switch (outcome) {
        case app::ScanOutcome::Done:
            return kOk;
        case app::ScanOutcome::Unreadable:
            ListFailure(session, session.speech.Tr(app::kListUnreadableText));
            break;
        case app::ScanOutcome::EmptyScan:
            // Names the music folder and not the list, since that is where nothing was found.
            std::fprintf(
                stderr, "%s: %s\n", app::GetText(session, app::TextSetting::MusicFolder),
                session.speech.Tr("曲が見つかりませんでした。プレイリストはそのままです。"));
            break;
        case app::ScanOutcome::NotSaved:
            ListFailure(session, session.speech.Tr(app::kListNotSavedText));
            break;
        default:  // the walk failed, or never ran
            break;
    }
    return kFailed;
}

int Length(app::Session& session, const Args& args) {
    if (args.empty()) {
        return UsageError("files are needed");
    }
    // One failed file sets the status for good, but the loop goes on, so the remaining files are
    // still measured and printed.
    int status = kOk;
    for (const std::string& path : args) {
        // Measured once; a file that cannot be opened shows -1 as the stream length does.
        const std::optional<int> ms = app::SongLengthMs(session, path.c_str());
        if (!ms) {
            status = kFailed;
        }
        // The fields are separated by tabs, with the path last. A file that could not be measured
        // prints -1 and 0 before its path, so the output keeps one row for each argument; ms is
        // tested before it is dereferenced.
        std::printf("%d\t%u\t%s\n", ms.value_or(-1), ms ? app::PlaySecondsForMs(*ms) : 0u,
                    path.c_str());
    }
    return status;
}

}  // namespace tunvale::cli
