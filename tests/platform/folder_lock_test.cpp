#include "platform/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/files.h"
#include "support/work_folder.h"

extern char** environ;

namespace tunvale {
namespace {

using tunvale::testing::WorkFolder;

// A process of its own that takes a folder's lock and keeps it until it is killed.
class HoldingProcess {
  public:
    explicit HoldingProcess(const std::string& folder) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            FolderLock lock;
            const char outcome = static_cast<char>(lock.TryTake(folder.c_str()));
            [[maybe_unused]] const ssize_t sent = ::write(ready[1], &outcome, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char outcome = -1;
        if (pid_ > 0 && ::read(ready[0], &outcome, 1) == 1) {
            outcome_ = static_cast<FolderLockOutcome>(outcome);
        }
        ::close(ready[0]);
    }
    ~HoldingProcess() { Kill(); }

    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }
    std::optional<FolderLockOutcome> outcome() const { return outcome_; }

  private:
    pid_t pid_ = -1;
    std::optional<FolderLockOutcome> outcome_;
};

// What a process of its own gets when it tries the lock (it lets go when it ends).
FolderLockOutcome TryInAnotherProcess(const std::string& folder) {
    HoldingProcess other(folder);
    return other.outcome().value_or(FolderLockOutcome::kFailed);
}

// Sets an environment variable (or removes it) for the life of the object.
class EnvironmentValue {
  public:
    EnvironmentValue(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvironmentValue() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(FolderLock, AnotherProcessIsRefusedAndNamedUntilTheHolderDies) {
    WorkFolder work;
    ASSERT_EQ(::mkdir("stick", 0700), 0);
    HoldingProcess holder("stick");
    ASSERT_EQ(holder.outcome(), FolderLockOutcome::kHeld);

    FolderLock lock;
    EXPECT_EQ(lock.TryTake("stick"), FolderLockOutcome::kBusy);
    EXPECT_EQ(lock.HolderPid(), holder.pid());
    EXPECT_FALSE(lock.Held());

    // A holder killed outright leaves no lock behind, and nothing in the folder.
    holder.Kill();
    ASSERT_EQ(lock.TryTake("stick"), FolderLockOutcome::kHeld);
    EXPECT_EQ(::rmdir("stick"), 0) << "the lock may leave no file in the folder";
    ASSERT_EQ(::mkdir("stick", 0700), 0);
    ASSERT_EQ(lock.TryTake("stick"), FolderLockOutcome::kHeld);
    EXPECT_EQ(TryInAnotherProcess("stick"), FolderLockOutcome::kBusy);
    lock.Release();
    EXPECT_EQ(TryInAnotherProcess("stick"), FolderLockOutcome::kHeld);
}

TEST(FolderLock, TheFolderCountsNotTheNameItIsReachedBy) {
    WorkFolder work;
    ASSERT_EQ(::mkdir("stick", 0700), 0);
    ASSERT_EQ(::mkdir("other", 0700), 0);
    ASSERT_EQ(::symlink("stick", "link"), 0);
    FolderLock lock;
    ASSERT_EQ(lock.TryTake("stick"), FolderLockOutcome::kHeld);
    EXPECT_EQ(lock.TryTake("stick"), FolderLockOutcome::kHeld);  // taken again: kept
    EXPECT_EQ(TryInAnotherProcess(work.path() + "/link"), FolderLockOutcome::kBusy);
    EXPECT_EQ(TryInAnotherProcess("other"), FolderLockOutcome::kHeld);

    // Taking another folder's lock lets the first one go.
    ASSERT_EQ(lock.TryTake("other"), FolderLockOutcome::kHeld);
    EXPECT_EQ(TryInAnotherProcess("stick"), FolderLockOutcome::kHeld);
    EXPECT_EQ(TryInAnotherProcess("other"), FolderLockOutcome::kBusy);
    EXPECT_EQ(lock.TryTake("missing"), FolderLockOutcome::kFailed);
    EXPECT_EQ(TryInAnotherProcess("other"), FolderLockOutcome::kHeld);
}

// A session locks the folder it holds open. Two locks on one folder conflict within one process
// too (each is an open file of its own, and flock locks belong to the open file), so two
// sessions on one stick in one process never both hold it.
TEST(FolderLock, AnOpenFolderIsLockedAsItsNameIsAlsoTwiceInOneProcess) {
    WorkFolder work;
    ASSERT_EQ(::mkdir("stick", 0700), 0);
    work.WriteFile("file", "x");
    const FolderHandle stick(OpenFolder("stick"));
    const FolderHandle again(OpenFolder("stick"));
    ASSERT_GE(stick.get(), 0);
    ASSERT_GE(again.get(), 0);

    FolderLock first;
    ASSERT_EQ(first.TryTake(stick.get()), FolderLockOutcome::kHeld);
    struct stat st {};
    ASSERT_EQ(::stat("stick", &st), 0);
    EXPECT_EQ(first.Device(), st.st_dev);
    EXPECT_EQ(first.Inode(), st.st_ino);
    EXPECT_EQ(first.TryTake(stick.get()), FolderLockOutcome::kHeld);  // taken again: kept

    FolderLock second;
    EXPECT_EQ(second.TryTake(again.get()), FolderLockOutcome::kBusy);
    EXPECT_EQ(second.HolderPid(), ::getpid());
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.TryTake("stick"), FolderLockOutcome::kBusy);
    EXPECT_EQ(TryInAnotherProcess("stick"), FolderLockOutcome::kBusy);

    // The open folder is locked where it has gone, not by the name it had.
    ASSERT_EQ(::rename("stick", "moved"), 0);
    EXPECT_EQ(TryInAnotherProcess("moved"), FolderLockOutcome::kBusy);
    first.Release();
    EXPECT_EQ(second.TryTake(again.get()), FolderLockOutcome::kHeld);
    EXPECT_EQ(first.TryTake(stick.get()), FolderLockOutcome::kBusy);

    const FolderHandle file(::open("file", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(file.get(), 0);
    const struct {
        const char* what;
        int folder;
    } refused[] = {{"a file", file.get()}, {"no descriptor", -1}};
    for (const auto& c : refused) {
        FolderLock lock;
        EXPECT_EQ(lock.TryTake(c.folder), FolderLockOutcome::kFailed) << c.what;
        EXPECT_FALSE(lock.Held()) << c.what;
    }
}

// Players and other programs started by the holder must not keep the lock after it is gone.
TEST(FolderLock, ProgramsStartedByTheHolderDoNotInheritIt) {
    WorkFolder work;
    FolderLock lock;
    ASSERT_EQ(lock.TryTake("."), FolderLockOutcome::kHeld);
    pid_t player = -1;
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&player, program, nullptr, nullptr, argv, environ), 0);
    lock.Release();
    EXPECT_EQ(TryInAnotherProcess("."), FolderLockOutcome::kHeld);
    ::kill(player, SIGKILL);
    ::waitpid(player, nullptr, 0);
}

// The lock belongs to the folder, not to where a process looks for lock files: a process with
// another runtime and temporary folder, or none, sees it all the same.
TEST(FolderLock, AnotherEnvironmentSeesTheLock) {
    WorkFolder work;
    ASSERT_EQ(::mkdir("stick", 0700), 0);
    ASSERT_EQ(::mkdir("runtime", 0700), 0);
    FolderLock lock;
    {
        EnvironmentValue xdg("XDG_RUNTIME_DIR", (work.path() + "/runtime").c_str());
        EnvironmentValue tmpdir("TMPDIR", (work.path() + "/runtime").c_str());
        ASSERT_EQ(lock.TryTake("stick"), FolderLockOutcome::kHeld);
    }
    EnvironmentValue xdg("XDG_RUNTIME_DIR", nullptr);
    EnvironmentValue tmpdir("TMPDIR", nullptr);
    EXPECT_EQ(TryInAnotherProcess(work.path() + "/stick"), FolderLockOutcome::kBusy);
    EXPECT_EQ(::rmdir("runtime"), 0) << "nothing may be made in the runtime folder";
}

// The holder is read from the system's lock table: only a granted flock on that very file
// names it.
TEST(FolderLock, TheHolderIsReadFromTheLockTable) {
    const dev_t device = makedev(0x103, 0x2c);
    const struct {
        const char* what;
        const char* table;
        pid_t holder;
    } cases[] = {
        {"held", "1: FLOCK  ADVISORY  WRITE 4321 103:2c:77 0 EOF\n", 4321},
        {"among others",
         "1: POSIX  ADVISORY  WRITE 11 103:2c:77 0 EOF\n"
         "2: FLOCK  ADVISORY  WRITE 12 103:2c:78 0 EOF\n"
         "3: FLOCK  ADVISORY  WRITE 13 103:2d:77 0 EOF\n"
         "4: FLOCK  ADVISORY  WRITE 14 103:2c:77 0 EOF",
         14},
        {"a waiter only", "1: -> FLOCK  ADVISORY  WRITE 99 103:2c:77 0 EOF\n", 0},
        {"empty", "", 0},
        {"garbage", "FLOCK 103:2c:77\n\n::\n", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FlockHolder(c.table, device, 77), c.holder) << c.what;
    }
}

}  // namespace
}  // namespace tunvale
