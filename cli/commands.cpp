#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "media/mp3_length.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scan/extension.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "store/song_list_ops.h"
#include "store/song_row.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"

namespace tunvale::cli {

const char* const kHelpText =
    "usage: tunvale-cli [-C DIR] COMMAND [ARGS]\n"
    "Works in DIR (default: the current folder) on korvex.ini, the song list and qMp3.\n"
    "\n"
    "  fill [--capacity MB] [--album | --songs] [--eject]\n"
    "      copy random songs (or albums) not yet transferred into qMp3 until MB is used up;\n"
    "      MB is one of 30 60 120 240 480 960 1920 (default: the window's default capacity);\n"
    "      --eject: afterwards make the stick safe to pull, as eject does\n"
    "  list [--sorted]      the song list, in list order or sorted by state\n"
    "  status               how many songs are still waiting\n"
    "  reset --all          every song (but excluded ones) back to untransferred\n"
    "  reset ENTRY...       the songs with these entry numbers back to untransferred\n"
    "  exclude ENTRY...     exclude the songs with these entry numbers from transfer\n"
    "  create FOLDER [--ext EXT]   make a new song list from FOLDER (default extension mp3)\n"
    "  add FOLDER [--ext EXT]      append the songs of FOLDER to the song list\n"
    "  maintain             rescan the music folder and keep every song's history\n"
    "  length FILE...       play length of MP3 files: milliseconds, seconds + 3, path\n"
    "  eject                unmount the drive that holds DIR and switch it off (udisks2)\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed, 2 usage error.\n";

namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(50);

void Failure(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

void ListFailure(const char* text) {
    std::fprintf(stderr, "%s: %s\n", Settings.PLAY, text);
}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

// Loads the song list into ListImage and sets SongCount, reporting a list that cannot be read
// (the whole-list counting operation itself reports nothing).
bool LoadList() {
    ZeroImage(ListImage);
    if (ReadSongList(Settings.PLAY, ListImage) == -1) {
        ListFailure("プレイリストを読み込めませんでした。");
        return false;
    }
    SongCount = LeadingCount(ListImage);
    return true;
}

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

void DrawProgressBar(int percent, int copied) {
    constexpr int kWidth = 30;
    percent = std::clamp(percent, 0, 100);
    char bar[kWidth + 1];
    const int filled = percent * kWidth / 100;
    std::memset(bar, '#', static_cast<std::size_t>(filled));
    std::memset(bar + filled, '.', static_cast<std::size_t>(kWidth - filled));
    bar[kWidth] = '\0';
    std::printf("\r[%s] %3d%%  %d 曲", bar, percent, copied);
    std::fflush(stdout);
}

// Runs `body` on a worker thread and calls `look` every watch period while it runs and once
// more after it has ended. The wait wakes as soon as the worker ends, so a short job is not
// held up by the period. False when the thread cannot be started.
template <typename Body, typename Look>
bool RunWatched(Body body, Look look) {
    std::promise<void> finished;
    std::future<void> ended = finished.get_future();
    std::thread worker;
    try {
        worker = std::thread([&body, &finished] {
            body();
            finished.set_value();
        });
    } catch (const std::system_error&) {
        return false;
    }
    while (ended.wait_for(kWatchPeriod) != std::future_status::ready) {
        look();
    }
    worker.join();
    look();
    return true;
}

// Runs TransferWorker on a worker thread and watches it the way the window's timer does: each
// progress line it sees is printed, or on a terminal a bar with the run's percentage.
int RunTransferWatched() {
    CopiedBytes = 0;
    ProgressLine.Clear();
    RunState.store(Running, std::memory_order_release);
    const bool terminal = StdoutIsTerminal();
    char last[kProgressLineBytes] = {};
    const auto look = [&] {
        char line[kProgressLineBytes];
        ProgressLine.Load(line);
        if (std::memcmp(line, last, sizeof line) != 0) {
            std::memcpy(last, line, sizeof line);
            if (!terminal) {
                std::printf("%s\n", line);
            }
        }
        if (terminal) {
            DrawProgressBar(RunPercent(CopiedBytes.load(), CapacityMb.load()), CopiedCount.load());
        }
    };
    int result = -1;
    if (!RunWatched([&result] { result = TransferWorker(); }, look)) {
        Failure("伝送を開始出来ませんでした。");
    }
    if (terminal) {
        std::printf("\n");
    }
    RunState.store(Idle);
    return result;
}

// ---- scans ---------------------------------------------------------------------------------

// Runs ScanWorker on a worker thread; on a terminal shows that it runs and how many songs it
// has found. Returns ScanResult.
int RunScanWatched() {
    ScanResult.store(2);
    const bool terminal = StdoutIsTerminal();
    const auto look = [terminal] {
        if (terminal) {
            std::printf("\r曲データ検索中！ %u 曲", SongCount.load());
            std::fflush(stdout);
        }
    };
    if (!RunWatched([] { ScanWorker(); }, look)) {
        ScanResult.store(0);
    }
    if (terminal) {
        std::printf("\n");
    }
    return ScanResult.load(std::memory_order_acquire);
}

// The folder as the folder chooser gives it: an absolute path without a final separator.
bool SetScanFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(folder, error);
    if (error) {
        return false;
    }
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == kSeparator) {
        text.pop_back();
    }
    if (text.size() >= kScanFolderBytes) {
        std::fprintf(stderr, "%s: パスが長すぎます。\n", text.c_str());
        return false;
    }
    std::memset(ScanFolder, 0, sizeof ScanFolder);
    std::memcpy(ScanFolder, text.data(), text.size());
    return true;
}

// Parses "FOLDER [--ext EXT]"; returns kOk or the usage error's status.
int ParseFolderArgs(const Args& args, std::string& folder) {
    folder.clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--ext") {
            if (i + 1 >= args.size()) {
                return UsageError("--ext needs an extension");
            }
            char extension[kSettingTextBytes] = {};
            std::strncpy(extension, args[++i].c_str(), sizeof extension - 1);
            if (extension[0] == '\0') {
                Failure("拡張子が入力されていません。");
                return kUsage;
            }
            NormalizeExtension(extension, sizeof extension);
            SetText(Settings.KAKUCYO, extension);
        } else if (args[i].starts_with("-") && args[i] != "-") {
            return UsageError("unknown option " + args[i]);
        } else if (folder.empty()) {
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

struct EntryEdit {
    const char* success;
    const char* failure;
    void (*change)(SongRecord&);
};

int EditEntries(const Args& args, const EntryEdit& edit) {
    if (args.empty()) {
        return UsageError("entry numbers are needed");
    }
    for (const std::string& arg : args) {
        if (arg.starts_with("-")) {
            return UsageError("unknown option " + arg);
        }
    }
    if (!LoadList()) {
        Failure(edit.failure);
        return kFailed;
    }
    // Every entry is checked before any record changes, so a wrong number changes nothing.
    std::vector<unsigned> entries;
    for (const std::string& arg : args) {
        const std::optional<unsigned> entry = ParseNumber(arg);
        if (!entry || *entry < 1 || *entry > SongCount.load()) {
            std::fprintf(stderr, "%s: 登録番号の曲がありません。\n", arg.c_str());
            Failure(edit.failure);
            return kFailed;
        }
        entries.push_back(*entry);
    }
    for (unsigned entry : entries) {
        edit.change(ListImage[entry - 1]);
    }
    if (SaveSongList() != 1) {
        Failure(edit.failure);
        return kFailed;
    }
    std::printf("%s\n", edit.success);
    return kOk;
}

}  // namespace

int UsageError(const std::string& message) {
    std::fprintf(stderr, "tunvale-cli: %s (tunvale-cli -h lists the commands)\n", message.c_str());
    return kUsage;
}

int Fill(const Args& args) {
    std::optional<std::int32_t> capacity;
    std::optional<int> album;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--capacity") {
            if (i + 1 >= args.size()) {
                return UsageError("--capacity needs a size in MB");
            }
            const std::optional<unsigned> mb = ParseNumber(args[++i]);
            const auto* found = mb ? std::find(std::begin(kCapacities), std::end(kCapacities),
                                               static_cast<std::int32_t>(*mb))
                                   : std::end(kCapacities);
            if (found == std::end(kCapacities)) {
                return UsageError("the capacity must be one of 30 60 120 240 480 960 1920");
            }
            capacity = *found;
        } else if (args[i] == "--album") {
            album = 1;
        } else if (args[i] == "--songs") {
            album = 0;
        } else {
            return UsageError("unknown option " + args[i]);
        }
    }

    if (!CanEnterFolder(kTransferFolder)) {
        if (!MakeFolder(kTransferFolder)) {
            Failure("qMp3 ﾌｫﾙﾀﾞ作成出来ませんでした。");
            return kFailed;
        }
        std::printf("qMp3 ﾌｫﾙﾀﾞを作成しました。\n");
        SetText(Settings.SAKI, kTransferFolder);
        SaveSettings();
    }
    char probe = 0;
    if (Files().ReadUpTo(Settings.PLAY, &probe, 1) < 0) {
        ListFailure("プレイリストを読み込めませんでした。");
        return kFailed;
    }

    // The mode given on the command line is for this run only; the stored one stays.
    const int storedAlbum = Settings.ALBUM;
    if (album) {
        Settings.ALBUM = *album;
    }
    CapacityMb = capacity.value_or(CapacityForItem(Settings.COMBODEF));
    const int result = RunTransferWatched();
    Settings.ALBUM = storedAlbum;

    std::printf("%d 曲伝送しました。\n", CopiedCount.load());
    if (FailedCount.load() != 0) {
        std::fprintf(stderr, "%d 曲伝送出来ませんでした。\n", FailedCount.load());
    }
    SaveSettings();
    if (result == -1) {
        ListFailure("プレイリストを保存出来ませんでした。");
        return kFailed;
    }
    return kOk;
}

int List(const Args& args) {
    bool sorted = false;
    for (const std::string& arg : args) {
        if (arg == "--sorted") {
            sorted = true;
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    if (!LoadList()) {
        return kFailed;
    }
    // Item values as the song list window holds them: record i is value i + 2.
    std::vector<unsigned> values;
    for (unsigned i = 0; i < SongCount.load() && IsUsed(ListImage[i]); ++i) {
        values.push_back(i + 2);
    }
    if (sorted) {
        std::sort(values.begin(), values.end(),
                  [](unsigned a, unsigned b) { return CompareSongRows(a, b) < 0; });
    }
    std::printf("%s\n", kSongRowHeader);
    char row[kSongRowBytes];
    for (unsigned value : values) {
        FormatSongRow(ListImage[value - 2], value - 1, row);
        std::printf("%s\n", row);
    }
    return kOk;
}

int Status(const Args& args) {
    if (!args.empty()) {
        return UsageError("status takes no arguments");
    }
    if (!LoadList()) {
        return kFailed;
    }
    char summary[kSummaryBytes];
    FormatWaitingSummary(CountWaiting(ListImage, SongCount.load()), summary);
    std::printf("%s\n", summary);
    return kOk;
}

int Reset(const Args& args) {
    if (args.size() == 1 && args[0] == "--all") {
        if (ResetAllSongs() != 1) {
            Failure("全てを未伝送に出来ませんでした。");
            return kFailed;
        }
        std::memset(Settings.ADIR, 0, sizeof Settings.ADIR);
        SaveSettings();
        std::printf("全てを未伝送にしました。\n");
        return kOk;
    }
    return EditEntries(args, {"選択曲を未伝送にしました。", "選択曲を未伝送に出来ませんでした。",
                              [](SongRecord& record) {
                                  record.state = SongState::Waiting;
                                  record.number = 0;
                              }});
}

int Exclude(const Args& args) {
    return EditEntries(args, {"選択曲を除外しました。", "選択曲を除外出来ませんでした。",
                              [](SongRecord& record) { record.state = SongState::Excluded; }});
}

int Create(const Args& args) {
    std::string folder;
    if (const int status = ParseFolderArgs(args, folder); status != kOk) {
        return status;
    }
    if (Settings.PLAY[0] == '\0') {
        Failure("ファイル名が空白です。");
        return kFailed;
    }
    if (Files().Exists(Settings.PLAY)) {
        Failure("同一ファイル名が存在します。");
        return kFailed;
    }
    if (!SetScanFolder(folder)) {
        Failure("ﾌﾟﾚｲﾘｽﾄ作成出来ませんでした。");
        return kFailed;
    }
    SetText(Settings.MUSICDIR, ScanFolder);
    AddMode = 0;
    const int result = RunScanWatched();
    if (result == 1) {
        SetText(Settings.ROOTDIR, ScanFolder);
    }
    SaveSettings();
    if (result != 1) {
        Failure("ﾌﾟﾚｲﾘｽﾄ作成出来ませんでした。");
        return kFailed;
    }
    std::printf("ﾌﾟﾚｲﾘｽﾄを作成しました。\n");
    return kOk;
}

int Add(const Args& args) {
    std::string folder;
    if (const int status = ParseFolderArgs(args, folder); status != kOk) {
        return status;
    }
    if (!SetScanFolder(folder)) {
        Failure("ﾌﾟﾚｲﾘｽﾄ追加失敗しました。");
        return kFailed;
    }
    SetText(Settings.MUSICDIR, ScanFolder);
    SaveSettings();
    AddMode = 1;
    ZeroImage(ScanImage);
    const int result = RunScanWatched();
    if (result != 1 || AppendScannedSongs() != 1) {
        Failure("ﾌﾟﾚｲﾘｽﾄ追加失敗しました。");
        return kFailed;
    }
    std::printf("ﾌﾟﾚｲﾘｽﾄ追加しました。\n");
    return kOk;
}

int Maintain(const Args& args) {
    if (!args.empty()) {
        return UsageError("maintain takes no arguments");
    }
    if (Settings.ROOTDIR[0] == '\0' || Settings.PLAY[0] == '\0') {
        Failure("ROOTDIR と PLAY を設定して下さい。");
        return kFailed;
    }
    if (Settings.KAKUCYO[0] == '\0') {
        Failure("拡張子が入力されていません。");
        return kFailed;
    }
    ZeroImage(ScanImage);
    SetText(ScanFolder, Settings.ROOTDIR);
    AddMode = 1;
    if (RunScanWatched() != 1) {
        return kFailed;
    }
    if (!LoadList()) {
        return kFailed;
    }
    // An empty scan (the music folder unreachable) keeps the list and every song's history.
    if (LeadingCount(ScanImage) == 0) {
        std::fprintf(stderr, "%s: 曲が見つかりませんでした。プレイリストはそのままです。\n",
                     Settings.ROOTDIR);
        return kFailed;
    }
    if (MergeScannedSongs() != 1) {
        ListFailure("プレイリストを保存出来ませんでした。");
        return kFailed;
    }
    return kOk;
}

int Length(const Args& args) {
    if (args.empty()) {
        return UsageError("files are needed");
    }
    int status = kOk;
    for (const std::string& path : args) {
        // Measured once; a file that cannot be opened shows -1 as the stream length does.
        const std::optional<int> ms = Mp3FileLengthMs(path.c_str());
        if (!ms) {
            status = kFailed;
        }
        std::printf("%d\t%u\t%s\n", ms.value_or(-1), ms ? PlaySecondsForLength(*ms) : 0u,
                    path.c_str());
    }
    return status;
}

}  // namespace tunvale::cli
