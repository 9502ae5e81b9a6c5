#include "app/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/folder_lock.h"
#include "support/test_session.h"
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
    auto first = testing::MakeSession(nullptr, testing::kTestSeed, "first");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(app::LockWorkingFolder(*first), app::LockOutcome::kHeld);
    EXPECT_TRUE(app::HoldsWorkingFolder(*first));
    EXPECT_EQ(app::LockWorkingFolder(*first), app::LockOutcome::kHeld);
    EXPECT_EQ(TryInAnotherProcess("first"), FolderLockOutcome::kBusy);

    // A second session on the same folder, in the same process, is refused as another
    // process would be.
    const auto again = testing::MakeSession(nullptr, testing::kTestSeed, "first");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(app::LockWorkingFolder(*again), app::LockOutcome::kBusy);
    EXPECT_FALSE(app::HoldsWorkingFolder(*again));
    EXPECT_TRUE(app::HoldsWorkingFolder(*first));

    // Moving on to another folder takes its lock; the session left behind lets the first go.
    const auto second = testing::MakeSession(nullptr, testing::kTestSeed, "second");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(app::HoldsWorkingFolder(*second));
    ASSERT_EQ(app::LockWorkingFolder(*second), app::LockOutcome::kHeld);
    EXPECT_TRUE(app::HoldsWorkingFolder(*second));
    first.reset();
    EXPECT_EQ(TryInAnotherProcess("first"), FolderLockOutcome::kHeld);
    EXPECT_EQ(TryInAnotherProcess("second"), FolderLockOutcome::kBusy);

    app::UnlockWorkingFolder(*second);
    EXPECT_FALSE(app::HoldsWorkingFolder(*second));
    EXPECT_EQ(TryInAnotherProcess("second"), FolderLockOutcome::kHeld);
}

TEST(WorkingFolderLock, SaysWhoHoldsTheFolder) {
    WorkFolder work;
    const auto session = testing::MakeSession();
    ASSERT_NE(session, nullptr);
    FolderLock other;  // a lock of its own, as another process's would be
    ASSERT_EQ(other.TryTake("."), FolderLockOutcome::kHeld);
    ASSERT_EQ(app::LockWorkingFolder(*session), app::LockOutcome::kBusy);
    EXPECT_FALSE(app::HoldsWorkingFolder(*session));
    EXPECT_EQ(app::LockMessage(*session, app::LockOutcome::kBusy),
              "他の Tunvale (pid " + std::to_string(::getpid()) + ") がこのフォルダを使用中です。");
    EXPECT_EQ(app::LockMessage(*session, app::LockOutcome::kHeld), "");
    other.Release();
    EXPECT_EQ(app::LockWorkingFolder(*session), app::LockOutcome::kHeld);
    app::UnlockWorkingFolder(*session);
}

}  // namespace
}  // namespace tunvale
