#include "app/scans.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/song_list.h"
#include "platform/file_system.h"
#include "platform/language.h"
#include "scan/extension.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "store/song_list_ops.h"

namespace tunvale::app {

namespace {

constexpr const char* kDefaultExtension = "mp3";

// Songs the last create, add or maintenance found but could not take.
std::uint32_t lastLeftOut = 0;

bool ScanSucceeded() {
    return ScanResult.load(std::memory_order_acquire) == 1;
}

}  // namespace

TypedFolder CheckTypedFolder(const char* folder) {
    struct stat st {};
    if (::stat(folder, &st) != 0) {
        if (errno == ENOENT) {
            return TypedFolder::Missing;
        }
        return errno == ENOTDIR ? TypedFolder::NotAFolder : TypedFolder::Unreadable;
    }
    if (!S_ISDIR(st.st_mode)) {
        return TypedFolder::NotAFolder;
    }
    // The scan lists the folder and looks into what it lists.
    DIR* listing = ::opendir(folder);
    if (listing == nullptr) {
        return TypedFolder::Unreadable;
    }
    ::closedir(listing);
    return ::access(folder, X_OK) == 0 ? TypedFolder::Ok : TypedFolder::Unreadable;
}

const char* TypedFolderText(TypedFolder check) {
    switch (check) {
        case TypedFolder::Ok:
            return nullptr;
        case TypedFolder::Missing:
            return Tr("フォルダが見つかりません。");
        case TypedFolder::NotAFolder:
            return Tr("フォルダではありません。");
        case TypedFolder::Unreadable:
            break;
    }
    return Tr("フォルダを読み込めません。");
}

ScanSetup ChooseScanFolder(const char* folder) {
    std::memset(ScanFolder, 0, sizeof ScanFolder);
    std::size_t length = std::strlen(folder);
    // A full path without a final separator (the root folder keeps its one).
    while (length > 1 && folder[length - 1] == '/') {
        --length;
    }
    if (length == 0) {
        return ScanSetup::NoFolder;
    }
    if (length >= kScanFolderBytes) {
        return ScanSetup::FolderTooLong;
    }
    std::memcpy(ScanFolder, folder, length);
    SetText(Settings.MUSICDIR, ScanFolder);
    return ScanSetup::Ready;
}

ScanSetup PrepareCreate(const char* listName) {
    if (listName[0] == '\0') {
        return ScanSetup::ListNameEmpty;
    }
    if (Files().Exists(listName)) {
        return ScanSetup::ListNameTaken;
    }
    std::memset(ScanListName, 0, sizeof ScanListName);
    std::strncpy(ScanListName, listName, sizeof ScanListName - 1);
    AddMode = 0;
    ScanResult.store(2, std::memory_order_release);
    return ScanSetup::Ready;
}

// The maintenance's part of an add: the scan of the folder chosen, appended to the list.
void PrepareAppend() {
    AddMode = 1;
    ZeroImage(ScanImage);
    ScanResult.store(2, std::memory_order_release);
}

void PrepareAdd() {
    SaveSettings();
    PrepareAppend();
}

ScanSetup PrepareMaintenance() {
    if (Settings.ROOTDIR[0] == '\0' || Settings.PLAY[0] == '\0') {
        return ScanSetup::NotConfigured;
    }
    static_assert(sizeof ScanFolder == sizeof Settings.ROOTDIR);
    std::memcpy(ScanFolder, Settings.ROOTDIR, sizeof ScanFolder);
    PrepareAppend();
    return ScanSetup::Ready;
}

void BeginScan(const char* extension) {
    if (extension != nullptr) {
        SetText(Settings.KAKUCYO, extension);
    }
    // As the prompt does: an empty extension is taken as "mp3"; a typed one is normalised (one
    // that begins with a blank then ends up empty and finds nothing).
    if (Settings.KAKUCYO[0] == '\0') {
        SetText(Settings.KAKUCYO, kDefaultExtension);
    }
    NormalizeExtension(Settings.KAKUCYO, kSettingTextBytes);
    if (extension != nullptr) {
        // Kept as the scan takes it, for the next maintenance.
        SaveSettings();
    }
    ScanResult.store(2, std::memory_order_release);
}

bool StartScan(BackgroundJob& job, const char* extension) {
    BeginScan(extension);
    if (!job.Start([] { ScanWorker(); })) {
        ScanResult.store(0, std::memory_order_release);
        return false;
    }
    return true;
}

CreateOutcome FinishCreate() {
    std::memset(ScanListName, 0, sizeof ScanListName);
    const int result = ScanResult.load(std::memory_order_acquire);
    lastLeftOut = result == 1 ? ScanLeftOut.load() : 0;
    if (result == 2) {
        return CreateOutcome::Cancelled;
    }
    if (result != 1) {
        return CreateOutcome::Failed;
    }
    SetText(Settings.ROOTDIR, ScanFolder);
    return CreateOutcome::Created;
}

CreateOutcome EndCreate(bool takeIntoUse) {
    char listName[sizeof ScanListName];
    std::memcpy(listName, ScanListName, sizeof listName);
    const CreateOutcome outcome = FinishCreate();
    if (outcome == CreateOutcome::Created && takeIntoUse) {
        SetText(Settings.PLAY, listName);
    }
    SaveSettings();
    return outcome;
}

void AbandonCreate() {
    std::memset(ScanListName, 0, sizeof ScanListName);
}

AddOutcome FinishAdd() {
    lastLeftOut = 0;
    if (!ScanSucceeded()) {
        return AddOutcome::ScanFailed;
    }
    if (LoadSongList() != ListOutcome::Done) {
        return AddOutcome::Unreadable;
    }
    // Left out: what the scan did not store, and what did not fit into the list.
    std::uint32_t notAppended = 0;
    const bool full = SongCount.load() >= kSongListLimit;
    const int appended = AppendScannedSongs(Settings.PLAY, &notAppended);
    lastLeftOut = ScanLeftOut.load() + notAppended;
    if (full) {
        return AddOutcome::Full;
    }
    return appended == 1 ? AddOutcome::Added : AddOutcome::NotSaved;
}

MaintainOutcome FinishMaintenance() {
    lastLeftOut = 0;
    if (!ScanSucceeded()) {
        return MaintainOutcome::ScanFailed;
    }
    lastLeftOut = ScanLeftOut.load();
    if (LoadSongList() != ListOutcome::Done) {
        return MaintainOutcome::Unreadable;
    }
    if (LeadingCount(ScanImage) == 0) {
        return MaintainOutcome::EmptyScan;
    }
    return MergeScannedSongs(Settings.PLAY) == 1 ? MaintainOutcome::Merged
                                                 : MaintainOutcome::NotSaved;
}

std::uint32_t SongsLeftOut() {
    return lastLeftOut;
}

std::string LeftOutMessage() {
    if (lastLeftOut == 0) {
        return {};
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  TrN("曲数が上限の %zu 曲に達しました。%u 曲は登録されていません。", lastLeftOut),
                  kSongListLimit, lastLeftOut);
    return text;
}

}  // namespace tunvale::app
