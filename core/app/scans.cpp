/*
 * Supplies the steps of a scan as functions on the session: checking and choosing the folder,
 * preparing, starting the walk, and taking the songs in. They are joined by scan.result, which the
 * preparations set to 2, which StartScan sets to 0 when no thread can be had, and which the
 * finishing functions test for 1 before they touch a list. The choices made on the way go into
 * session.settings, and when these are saved depends on the kind of scan. A new scan must be
 * prepared before BeginScan, and the walk must have ended before a finishing function is called.
 */
#include "app/scans.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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

// Both a failed walk (0) and one that never ran (2) count as no success.
bool ScanSucceeded(const Session& session) {
    return session.scan.result.load(std::memory_order_acquire) == 1;
}

}  // namespace

// Tries in turn what a scan needs of the folder: that it exists and is a folder, that it can be
// listed, and that its entries can be reached. Links are followed, so a link to a folder passes.
TypedFolder CheckTypedFolder(const HeldFolder& workingFolder, const char* folder) {
    // A relative folder is taken from the working folder, as the scan takes it.
    struct stat st {};
    if (::fstatat(workingFolder.Fd(), folder, &st, 0) != 0) {
        if (errno == ENOENT) {
            return TypedFolder::Missing;
        }
        // ENOTDIR means that a part of the path before its end is a file, as in "song.mp3/x".
        return errno == ENOTDIR ? TypedFolder::NotAFolder : TypedFolder::Unreadable;
    }
    if (!S_ISDIR(st.st_mode)) {
        return TypedFolder::NotAFolder;
    }
    // The scan lists the folder and looks into what it lists.
    const int fd = ::openat(workingFolder.Fd(), folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return TypedFolder::Unreadable;
    }
    // On success the stream takes over fd and closedir closes it; on failure fd is still ours to
    // close.
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return TypedFolder::Unreadable;
    }
    ::closedir(listing);
    // Listing needs read permission, but reaching the entries needs search permission: a folder
    // with mode 0400 can be opened by its owner and still fail here.
    return ::faccessat(workingFolder.Fd(), folder, X_OK, 0) == 0 ? TypedFolder::Ok
                                                                 : TypedFolder::Unreadable;
}

// Gives nullptr for Ok, so a caller must test the result before using it as text.
const char* TypedFolderText(const Speech& speech, TypedFolder check) {
    switch (check) {
        case TypedFolder::Ok:
            return nullptr;
        case TypedFolder::Missing:
            return speech.Tr("フォルダが見つかりません。");
        case TypedFolder::NotAFolder:
            return speech.Tr("フォルダではありません。");
        case TypedFolder::Unreadable:
            break;
    }
    return speech.Tr("フォルダを読み込めません。");
}

ScanSetup ChooseScanFolder(Session& session, const char* folder) {
    // Cleared first, so that a refused folder does not leave the previous one to be scanned.
    session.scan.folder.clear();
    std::size_t length = std::strlen(folder);
    // A full path without a final separator (the root folder keeps its one).
    while (length > 1 && folder[length - 1] == '/') {
        // "/music//" shrinks from 8 characters to 6 and becomes "/music", while "//" stops at "/".
        --length;
    }
    if (length == 0) {
        return ScanSetup::NoFolder;
    }
    // A length equal to the limit is refused too, which leaves room for the closing zero byte.
    if (length >= kScanFolderBytes) {
        return ScanSetup::FolderTooLong;
    }
    session.scan.folder.assign(folder, length);
    SetText(session.settings.lastChosenFolder, session.scan.folder.c_str());
    return ScanSetup::Ready;
}

ScanSetup PrepareCreate(Session& session, const char* listName) {
    // listName must not be null, as its first byte is read here.
    if (listName[0] == '\0') {
        return ScanSetup::ListNameEmpty;
    }
    // A create must not replace an existing file, so a taken name is refused before anything in
    // the session changes.
    if (session.folder.Files().Exists(listName)) {
        return ScanSetup::ListNameTaken;
    }
    session.scan.listName = listName;
    // If the walk is then never started, the 2 stays and FinishCreate reports Cancelled.
    session.scan.result.store(2, std::memory_order_release);
    return ScanSetup::Ready;
}

// The maintenance's part of an add: the scan of the folder chosen, appended to the list.
void PrepareAppend(Session& session) {
    // Emptied so that songs left from an earlier scan cannot end up in the list with the new ones.
    ZeroImage(session.lists.scan);
    session.scan.result.store(2, std::memory_order_release);
}

void PrepareAdd(Session& session) {
    SaveSettings(session.folder.Files(), session.settings);
    PrepareAppend(session);
}

void EndAddPrompt(Session& session) {
    SaveSettings(session.folder.Files(), session.settings);
}

ScanSetup PrepareMaintenance(Session& session) {
    // The folder is needed for the walk and the list name for the merge at the end; without either
    // one nothing is prepared.
    if (session.settings.musicFolder[0] == '\0' || session.settings.songListName[0] == '\0') {
        return ScanSetup::NotConfigured;
    }
    session.scan.folder = session.settings.musicFolder;
    PrepareAppend(session);
    return ScanSetup::Ready;
}

// Settles the extensions in the settings first and builds the request from them, so that the scan
// and the stored values agree. A null argument leaves the stored value in place.
ScanRequest BeginScan(Session& session, ScanMode mode, const char* extension, const char* further) {
    Settings& settings = session.settings;
    if (extension != nullptr && std::strchr(extension, ',') != nullptr) {
        // A list: the first is the song extension, the others go beside it.
        const std::string list(extension);
        // For "m4a,mp3,flac" the comma is at 3: "m4a" becomes the extension and "mp3,flac" the
        // further ones. An argument without a comma leaves the further ones alone.
        const std::size_t comma = list.find(',');
        SetText(settings.extension, list.substr(0, comma).c_str());
        SetText(
            settings.moreExtensions,
            JoinExtensions(SplitExtensions(list.c_str() + comma + 1, session.codePage)).c_str());
    } else if (extension != nullptr) {
        SetText(settings.extension, extension);
    }
    // Comes after the list above, so further extensions given here replace those taken from it.
    if (further != nullptr) {
        SetText(settings.moreExtensions,
                JoinExtensions(SplitExtensions(further, session.codePage)).c_str());
    }
    // As the prompt does: an empty extension is taken as "mp3"; a typed one is normalised (one
    // that begins with a blank then ends up empty and finds nothing).
    if (settings.extension[0] == '\0') {
        SetText(settings.extension, kDefaultExtension);
    }
    NormalizeExtension(settings.extension, kSettingTextBytes, session.codePage);
    // A create is left out because EndCreate is told by its caller whether to save.
    if ((extension != nullptr || further != nullptr) && mode != ScanMode::Create) {
        // Kept as the scan takes them, for the next maintenance.
        SaveSettings(session.folder.Files(), session.settings);
    }
    ScanRequest request;
    request.mode = mode;
    request.extensions =
        SongExtensions(settings.extension, settings.moreExtensions, session.codePage);
    // Set before the thread starts; a result left from an earlier scan would make a watcher think
    // that this one had already ended.
    session.scan.result.store(2, std::memory_order_release);
    return request;
}

void RunScanRequest(Session& session, const ScanRequest& request) {
    ScanWorker(session.folder.Files(), session.lists, session.scan, request.mode,
               request.extensions);
}

bool StartScan(Session& session, BackgroundJob& job, ScanMode mode, const char* extension,
               const char* further, const BackgroundJob::ThreadStarter& starter) {
    ScanRequest request = BeginScan(session, mode, extension, further);
    // The request is moved into the job because the walk outlives this call. The session is held
    // by reference and must stay alive until the job is joined.
    if (!job.Start([&session, request = std::move(request)] { RunScanRequest(session, request); },
                   starter)) {
        // With no thread there is nobody to store a result, and a watcher would wait on the 2 for
        // good.
        session.scan.result.store(0, std::memory_order_release);
        return false;
    }
    return true;
}

CreateOutcome FinishCreate(Session& session) {
    session.scan.listName.clear();
    const int result = session.scan.result.load(std::memory_order_acquire);
    // The walk's count is used after a success; otherwise it is 0, so that no message about
    // left-out songs appears.
    session.SetLeftOut(result == 1 ? session.scan.leftOut.load() : 0);
    if (result == 2) {
        return CreateOutcome::Cancelled;
    }
    if (result != 1) {
        return CreateOutcome::Failed;
    }
    // Recorded for a finished create alone, because later maintenance scans walk this folder.
    SetText(session.settings.musicFolder, session.scan.folder.c_str());
    return CreateOutcome::Created;
}

CreateOutcome EndCreate(Session& session, bool takeIntoUse, bool saveSettings) {
    // Copied first, because FinishCreate clears the name whatever the outcome.
    const std::string listName = session.scan.listName;
    const CreateOutcome outcome = FinishCreate(session);
    if (outcome == CreateOutcome::Created && takeIntoUse) {
        SetText(session.settings.songListName, listName.c_str());
    }
    // Comes after both names are settled, so that the music folder and the list name reach the
    // file together.
    if (saveSettings) {
        SaveSettings(session.folder.Files(), session.settings);
    }
    return outcome;
}

void AbandonCreate(Session& session) {
    session.scan.listName.clear();
}

AddOutcome FinishAdd(Session& session) {
    // Reset first, so that an early return does not leave the count of a previous scan to be
    // reported.
    session.SetLeftOut(0);
    if (!ScanSucceeded(session)) {
        return AddOutcome::ScanFailed;
    }
    if (LoadSongList(session) != ListOutcome::Done) {
        return AddOutcome::Unreadable;
    }
    // Left out: what the scan did not store, and what did not fit into the list.
    std::uint32_t notAppended = 0;
    // Read before appending, which can raise the count: Full means that the list had no room to
    // begin with, not that this add filled it.
    const bool full = session.lists.count.load() >= kSongListLimit;
    const int appended = AppendScannedSongs(session.folder.Files(), session.lists,
                                            session.settings.songListName, &notAppended);
    // If the walk left out 3 songs and 5 more found no place in the list, 8 are reported.
    session.SetLeftOut(session.scan.leftOut.load() + notAppended);
    if (full) {
        return AddOutcome::Full;
    }
    return appended == 1 ? AddOutcome::Added : AddOutcome::NotSaved;
}

MaintainOutcome FinishMaintenance(Session& session) {
    session.SetLeftOut(0);
    if (!ScanSucceeded(session)) {
        return MaintainOutcome::ScanFailed;
    }
    session.SetLeftOut(session.scan.leftOut.load());
    if (LoadSongList(session) != ListOutcome::Done) {
        return MaintainOutcome::Unreadable;
    }
    // Tested before the merge, so that a walk that found nothing cannot change the stored list.
    if (LeadingCount(session.lists.scan) == 0) {
        return MaintainOutcome::EmptyScan;
    }
    return MergeScannedSongs(session.folder.Files(), session.lists,
                             session.settings.songListName) == 1
               ? MaintainOutcome::Merged
               : MaintainOutcome::NotSaved;
}

std::uint32_t SongsLeftOut(const Session& session) {
    return session.LeftOut();
}

std::string LeftOutMessage(const Session& session) {
    // TrN is given the number of songs left out, not the limit, to choose the wording. A
    // translation must take the limit first and this number second, with the same formats, and is
    // cut to fit 160 bytes.
    const std::uint32_t lastLeftOut = session.LeftOut();
    if (lastLeftOut == 0) {
        return {};
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  session.speech.TrN("曲数が上限の %zu 曲に達しました。%u 曲は登録されていません。",
                                     lastLeftOut),
                  kSongListLimit, lastLeftOut);
    return text;
}

}  // namespace tunvale::app
