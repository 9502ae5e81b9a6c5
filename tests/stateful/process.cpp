/*
 * Stands in for a tunvale-cli process in two ways: as a session inside this process, or as a
 * forked child that runs the real program. The session needs the folder's lock before its settings
 * are opened, and a failure to get either session or lock throws. Captured swaps descriptors 1 and
 * 2 for a file and puts them back, while the child points its own at a file before exec.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "app/folder_lock.h"
#include "app/working_folder.h"
#include "files.h"
#include "settings/settings.h"

namespace tunvale::stateful {

std::unique_ptr<app::Session> FreshProcess(const std::string& stick, FileSystem* files,
                                           std::uint32_t seed) {
    std::unique_ptr<app::Session> session = testing::MakeSession(files, seed, stick.c_str());
    if (!session) {
        throw std::runtime_error("cannot open " + stick);
    }
    if (app::LockWorkingFolder(*session) != app::LockOutcome::kHeld) {
        throw std::runtime_error("cannot lock " + stick);
    }
    app::OpenSettings(*session, true);
    return session;
}

IniFile SettingsOnStick(const std::string& stick) {
    return IniFile::Load(RealFiles(), (stick + "/korvex.ini").c_str());
}

Captured::Captured(const std::string& file) : file_(file) {
    // Text buffered before the switch belongs to the old outputs, not to the file.
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = ::dup(1);
    err_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
}

std::string Captured::Release() {
    if (out_ >= 0) {
        // Flushed while 1 and 2 still lead to the file; later, the tail of the caught text would
        // reach the restored outputs.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
        // With -1 here a second call, such as the destructor's, restores nothing and just reads
        // the file.
        out_ = err_ = -1;
    }
    return ReadBytes(file_).value_or("");
}

// When exec fails the child leaves with 127, so the caller gets 127 and not -1.
int RunCliProcess(const std::vector<std::string>& args, const std::string& output) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TUNVALE_CLI_PATH));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(TUNVALE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tunvale::stateful
