/*
 * Leads one scan through its setup, its walk and its end, choosing the session-level steps by
 * kind_. The walk runs on job_'s thread and reports through scan.result, where 2 means no result
 * yet and 1 means success. Finish joins that thread before it looks at anything, then turns the
 * outcome of the create, add or maintenance into the one ScanOutcome the front ends know.
 */
#include "app/folder_scan.h"

#include <utility>

#include "scan/scan.h"
#include "store/song_list.h"

namespace tunvale::app {

bool FolderScan::Ended() const {
    // Acquire pairs with the release store of a result, so what was written before it can be read
    // once this returns true.
    return session_.scan.result.load(std::memory_order_acquire) != 2;
}

bool FolderScan::Succeeded() const {
    return session_.scan.result.load(std::memory_order_acquire) == 1;
}

std::uint32_t FolderScan::SongsFound() const {
    return session_.lists.count.load();
}

FolderScan::FolderScan(Session& session, ScanKind kind, BackgroundJob::ThreadStarter starter)
    : session_(session), kind_(kind), starter_(std::move(starter)) {}

ScanSetup FolderScan::NameList(const char* listName) {
    return PrepareCreate(session_, listName);
}

ScanSetup FolderScan::ChooseFolder(const char* folder) {
    const ScanSetup setup = ChooseScanFolder(session_, folder);
    // Done after the folder is accepted: PrepareAdd saves the settings and empties the scan image,
    // and a refused folder should cause neither.
    if (setup == ScanSetup::Ready && kind_ == ScanKind::Add) {
        PrepareAdd(session_);
    }
    return setup;
}

ScanSetup FolderScan::ChooseMusicFolder() {
    return PrepareMaintenance(session_);
}

bool FolderScan::Start(const char* extension, const char* further) {
    // A maintenance walks in Add mode as well; it differs in where its folder comes from and in
    // how Finish merges the songs.
    const ScanMode mode = kind_ == ScanKind::Create ? ScanMode::Create : ScanMode::Add;
    return StartScan(session_, job_, mode, extension, further, starter_);
}

void FolderScan::EndPrompt() {
    if (kind_ == ScanKind::Add) {
        EndAddPrompt(session_);
    }
}

ScanOutcome FolderScan::Finish(bool takeIntoUse, bool saveSettings) {
    // The walk writes the session's images, so they must not be read or merged before its thread
    // has ended.
    job_.Join();
    switch (kind_) {
        case ScanKind::Create:
            switch (EndCreate(session_, takeIntoUse, saveSettings)) {
                case CreateOutcome::Created:
                    session_.lists.scan = session_.lists.list;
                    return ScanOutcome::Done;
                case CreateOutcome::Cancelled:
                    return ScanOutcome::Cancelled;
                case CreateOutcome::Failed:
                    break;
            }
            return ScanOutcome::ScanFailed;
        case ScanKind::Add:
            switch (FinishAdd(session_)) {
                case AddOutcome::Added:
                    return ScanOutcome::Done;
                case AddOutcome::ScanFailed:
                    return ScanOutcome::ScanFailed;
                case AddOutcome::Unreadable:
                    return ScanOutcome::Unreadable;
                case AddOutcome::Full:
                    return ScanOutcome::Full;
                case AddOutcome::NotSaved:
                    break;
            }
            return ScanOutcome::NotSaved;
        case ScanKind::Maintenance:
            // Leaves the switch for the maintenance's own outcomes below; the other two kinds have
            // returned by now.
            break;
    }
    switch (FinishMaintenance(session_)) {
        case MaintainOutcome::Merged:
            return ScanOutcome::Done;
        case MaintainOutcome::ScanFailed:
            return ScanOutcome::ScanFailed;
        case MaintainOutcome::Unreadable:
            return ScanOutcome::Unreadable;
        case MaintainOutcome::EmptyScan:
            return ScanOutcome::EmptyScan;
        case MaintainOutcome::NotSaved:
            break;
    }
    return ScanOutcome::NotSaved;
}

void FolderScan::Abandon() {
    job_.Join();
    // Just a create has a list name to forget; the other kinds keep the folder and settings they
    // have set.
    if (kind_ == ScanKind::Create) {
        AbandonCreate(session_);
    }
}

}  // namespace tunvale::app
