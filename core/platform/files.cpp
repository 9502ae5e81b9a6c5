#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

namespace tunvale {

namespace {

bool NameTooLong(const char* name) {
    return ::strnlen(name, kMaxNameBytes + 1) > kMaxNameBytes;
}

}  // namespace

bool WriteOpenTest(const char* name) {
    if (NameTooLong(name)) {
        return false;
    }
    struct stat st {};
    // A file without any write bit is read-only even to root, who could open it anyway.
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) {
        return false;
    }
    // Never created, and never left waiting on something that was swapped in meanwhile.
    const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool CanEnterFolder(const char* name) {
    if (NameTooLong(name)) {
        return false;
    }
    const int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool MakeFolder(const char* name) {
    if (NameTooLong(name)) {
        return false;
    }
    return ::mkdir(name, 0777) == 0;
}

std::uint64_t UserFreeBytes(const struct statvfs& info) {
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<std::uint64_t> FreeBytes(const char* path) {
    struct statvfs info {};
    if (::statvfs(path, &info) != 0) {
        return std::nullopt;
    }
    return UserFreeBytes(info);
}

}  // namespace tunvale
