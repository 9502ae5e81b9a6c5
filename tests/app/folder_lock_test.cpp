#include "app/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/folder_lock.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using tunvale::testing::WorkFolder;

// What a process of its own gets when it tries the lock of `folder`.
FolderLockOutcome TryInAnotherProcess(const std::string& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        FolderLock lock;
        ::_exit(static_cast<int>(lock.TryTake(folder.c_str())));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? static_cast<FolderLockOutcome>(WEXITSTATUS(status))
                             : FolderLockOutcome::kFailed;
}

TEST(WorkingFolderLock, FollowsTheWorkingFolder) {
    WorkFolder work;
    ASSERT_EQ(::mkdir("first", 0700), 0);
    ASSERT_EQ(::mkdir("second", 0700), 0);
    ASSERT_EQ(::chdir("first"), 0);
    ASSERT_EQ(app::LockWorkingFolder(), app::LockOutcome::kHeld);
    EXPECT_TRUE(app::HoldsWorkingFolder());
    EXPECT_EQ(app::LockWorkingFolder(), app::LockOutcome::kHeld);
    EXPECT_EQ(TryInAnotherProcess("."), FolderLockOutcome::kBusy);

    // Moving on to another folder takes its lock and lets the first one go.
    ASSERT_EQ(::chdir("../second"), 0);
    EXPECT_FALSE(app::HoldsWorkingFolder());
    ASSERT_EQ(app::LockWorkingFolder(), app::LockOutcome::kHeld);
    EXPECT_TRUE(app::HoldsWorkingFolder());
    EXPECT_EQ(TryInAnotherProcess("../first"), FolderLockOutcome::kHeld);
    EXPECT_EQ(TryInAnotherProcess("."), FolderLockOutcome::kBusy);

    app::UnlockWorkingFolder();
    EXPECT_FALSE(app::HoldsWorkingFolder());
    EXPECT_EQ(TryInAnotherProcess("."), FolderLockOutcome::kHeld);
}

TEST(WorkingFolderLock, SaysWhoHoldsTheFolder) {
    WorkFolder work;
    FolderLock other;  // a lock of its own, as another process's would be
    ASSERT_EQ(other.TryTake("."), FolderLockOutcome::kHeld);
    ASSERT_EQ(app::LockWorkingFolder(), app::LockOutcome::kBusy);
    EXPECT_FALSE(app::HoldsWorkingFolder());
    EXPECT_EQ(app::LockMessage(app::LockOutcome::kBusy),
              "他の Tunvale (pid " + std::to_string(::getpid()) + ") がこのフォルダを使用中です。");
    EXPECT_EQ(app::LockMessage(app::LockOutcome::kHeld), "");
    other.Release();
    EXPECT_EQ(app::LockWorkingFolder(), app::LockOutcome::kHeld);
    app::UnlockWorkingFolder();
}

}  // namespace
}  // namespace tunvale
