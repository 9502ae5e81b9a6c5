/*
 * Ties the platform's folder lock to the session's working folder and words the refusals. The
 * functions share the session's lock object, which remembers the folder it was taken on.
 */
#include "app/folder_lock.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/folder_lock.h"
#include "platform/language.h"

namespace tunvale::app {
LockOutcome LockWorkingFolder(Session& session) {
    switch (session.Lock().TryTake(session.folder.Fd())) {
        case FolderLockOutcome::kHeld:
            return LockOutcome::kHeld;
        case FolderLockOutcome::kBusy:
            return LockOutcome::kBusy;
        case FolderLockOutcome::kFailed:
            break;
    }
    return LockOutcome::kFailed;
}

void UnlockWorkingFolder(Session& session) {
    session.Lock().Release();
}

bool HoldsWorkingFolder(const Session& session) {
    const FolderLock& lock = session.Lock();
    // Being held is not enough: device and inode must match those of the folder open now, so a
    // lock taken on another folder does not count. A failed fstat counts as not held.
    struct stat here {};
    return lock.Held() && ::fstat(session.folder.Fd(), &here) == 0 &&
           here.st_dev == lock.Device() && here.st_ino == lock.Inode();
}

std::string LockMessage(const Session& session, LockOutcome outcome) {
    const FolderLock& lock = session.Lock();
    char text[256];
    switch (outcome) {
        case LockOutcome::kHeld:
            return std::string();
        case LockOutcome::kBusy:
            // The process can be named when its pid is known; otherwise the message goes without
            // it. snprintf cuts a long translation to fit the 256 bytes.
            if (lock.HolderPid() > 0) {
                std::snprintf(
                    text, sizeof text,
                    session.speech.Tr("他の Tunvale (pid %ld) がこのフォルダを使用中です。"),
                    static_cast<long>(lock.HolderPid()));
                return text;
            }
            return session.speech.Tr("他の Tunvale がこのフォルダを使用中です。");
        case LockOutcome::kFailed:
            break;
    }
    const std::string what = session.speech.Tr("フォルダをロック出来ませんでした。");
    return session.folder.Path().empty() ? what : session.folder.Path() + ": " + what;
}

}  // namespace tunvale::app
