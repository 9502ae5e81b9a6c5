#include "platform/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(FolderLock, AnotherProcessIsRefusedAndNamedUntilTheHolderDies) {
    WorkFolder work;
    ASSERT_EQ(::mkdir("stick", 0700), 0);
    HoldingProcess holder("stick");
    ASSERT_EQ(holder.outcome(), FolderLockOutcome::kHeld);

    FolderLock lock;
    EXPECT_EQ(lock.TryTake("stick"), FolderLockOutcome::kBusy);
    EXPECT_EQ(lock.HolderPid(), holder.pid());
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lock.Path(), LockFilePath("stick"));

    // A holder killed outright leaves no lock behind; the next one writes its own id.
    holder.Kill();
    ASSERT_EQ(lock.TryTake("stick"), FolderLockOutcome::kHeld);
    EXPECT_EQ(WorkFolder::ReadFile(lock.Path()), std::to_string(::getpid()) + "\n");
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
    EXPECT_EQ(first.Path(), LockFilePath("stick"));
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

TEST(FolderLock, LockFilesLieInAPrivateFolderOfTheUser) {
    WorkFolder work;
    const std::string runtime = work.path() + "/runtime";
    const std::string tmp = work.path() + "/tmp";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(tmp.c_str(), 0777), 0);
    const std::string fallback = tmp + "/tunvale-" + std::to_string(::geteuid());
    EnvironmentValue tmpdir("TMPDIR", tmp.c_str());

    const struct {
        const char* what;
        std::optional<std::string> runtime;
        std::string expected;
    } cases[] = {
        {"the runtime folder", runtime, runtime + "/tunvale"},
        {"no runtime folder", std::nullopt, fallback},
        {"a runtime folder that is not there", work.path() + "/gone", fallback},
        {"a relative runtime folder", std::string("runtime"), fallback},
    };
    for (const auto& c : cases) {
        EnvironmentValue xdg("XDG_RUNTIME_DIR", c.runtime ? c.runtime->c_str() : nullptr);
        EXPECT_EQ(LockFolder(), c.expected) << c.what;
        EXPECT_EQ(ModeOf(c.expected), S_IFDIR | 0700) << c.what;
        FolderLock lock;
        EXPECT_EQ(lock.TryTake("."), FolderLockOutcome::kHeld) << c.what;
        EXPECT_EQ(lock.Path().rfind(c.expected + "/", 0), 0u) << c.what << " " << lock.Path();
        EXPECT_EQ(ModeOf(lock.Path()), S_IFREG | 0600) << c.what;
    }
}

// In the shared temporary folder another user could make the private folder first, or a link
// in its place; such a folder is never used. In the runtime folder the same leads to the
// temporary one.
TEST(FolderLock, AFolderOthersCouldHavePlantedIsRefused) {
    WorkFolder work;
    const std::string tmp = work.path() + "/tmp";
    const std::string runtime = work.path() + "/runtime";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir("elsewhere", 0700), 0);
    const std::string fallback = tmp + "/tunvale-" + std::to_string(::geteuid());
    EnvironmentValue tmpdir("TMPDIR", tmp.c_str());

    const struct {
        const char* what;
        void (*plant)(const std::string& path);
        bool asRoot;  // needs to give a folder to another user
    } cases[] = {
        {"a link to a folder of ours",
         [](const std::string& path) { ASSERT_EQ(::symlink("../elsewhere", path.c_str()), 0); },
         false},
        {"a folder others can write to",
         [](const std::string& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
         },
         false},
        {"a folder of another user",
         [](const std::string& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        if (c.asRoot && ::geteuid() != 0) {
            continue;
        }
        {
            EnvironmentValue xdg("XDG_RUNTIME_DIR", nullptr);
            c.plant(fallback);
            std::string refused;
            EXPECT_EQ(LockFolder(&refused), "") << c.what;
            EXPECT_EQ(refused, fallback) << c.what;
            FolderLock lock;
            EXPECT_EQ(lock.TryTake("."), FolderLockOutcome::kFailed) << c.what;
            EXPECT_EQ(lock.Path(), fallback) << c.what;
            ASSERT_EQ(::remove(fallback.c_str()), 0);
        }
        {
            EnvironmentValue xdg("XDG_RUNTIME_DIR", runtime.c_str());
            c.plant(runtime + "/tunvale");
            EXPECT_EQ(LockFolder(), fallback) << c.what;
            ASSERT_EQ(::remove((runtime + "/tunvale").c_str()), 0);
            ASSERT_EQ(::rmdir(fallback.c_str()), 0);
        }
    }
    EXPECT_EQ(::rmdir("elsewhere"), 0) << "nothing may be made in the folder a link points to";
}

}  // namespace
}  // namespace tunvale
