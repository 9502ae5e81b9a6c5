/*
 * Answers questions about names and free space by asking the kernel, mostly relative to an open
 * folder the caller passes in. The open tests and the free space query use a short-lived
 * descriptor, closed before they return, while OpenFolder hands its descriptor to the caller.
 * Failures come back as false, an empty value or -1.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tunvale {

namespace {

bool NameTooLong(const char* name) {
    // Counting stops at 260 bytes, so a name of 259 passes and one of 260 is refused.
    return ::strnlen(name, kMaxNameBytes + 1) > kMaxNameBytes;
}

}  // namespace

bool WriteOpenTest(int folder, const char* name) {
    if (NameTooLong(name)) {
        return false;
    }
    struct stat st {};
    // A file without any write bit is read-only even to root, who could open it anyway.
    if (::fstatat(folder, name, &st, 0) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) {
        return false;
    }
    // Never created, and never left waiting on something that was swapped in meanwhile.
    const int fd = ::openat(folder, name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    // Without O_TRUNC the open leaves the file's contents as they were.
    return true;
}

bool CanEnterFolder(int folder, const char* name) {
    if (NameTooLong(name)) {
        return false;
    }
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool MakeFolder(int folder, const char* name) {
    if (NameTooLong(name)) {
        return false;
    }
    // An existing folder also gives false, as mkdirat fails on a taken name; the umask trims the
    // 0777.
    return ::mkdirat(folder, name, 0777) == 0;
}

std::uint64_t UserFreeBytes(const struct statvfs& info) {
    // f_bavail counts units of f_frsize, not f_bsize. Widening first keeps the product in 64 bits:
    // 2000000 blocks of 4096 bytes make 8192000000.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<std::uint64_t> FreeBytes(int folder, const char* path) {
    // O_PATH opens nothing for reading: no device is woken, no named pipe waited on.
    const int fd = ::openat(folder, path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct statvfs info {};
    const bool asked = ::fstatvfs(fd, &info) == 0;
    ::close(fd);
    if (!asked) {
        return std::nullopt;
    }
    return UserFreeBytes(info);
}

int OpenFolder(const char* path) {
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    // A move onto itself would otherwise close the descriptor and leave -1.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool CanWriteIn(int folder, const char* name) {
    // AT_EACCESS tests the effective user, as an open would.
    return ::faccessat(folder, name, W_OK | X_OK, AT_EACCESS) == 0;
}

std::string ProgramFolder() {
    std::vector<char> path(4096);
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return {};
    }
    // readlink writes no terminator, so the length bounds the string.
    std::string folder(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

}  // namespace tunvale
