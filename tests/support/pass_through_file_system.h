// A FileSystem that hands every call to the real one; a test fake derives from it and overrides
// only the services it changes. Header only, so that the benchmarks can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tunvale {

class PassThroughFileSystem : public FileSystem {
  public:
    bool Exists(const char* path) override { return RealFiles().Exists(path); }
    bool NameTaken(const char* path) override { return RealFiles().NameTaken(path); }
    long long FileSize(const char* path) override { return RealFiles().FileSize(path); }
    bool CopyNoOverwrite(const char* from, const char* to) override {
        return RealFiles().CopyNoOverwrite(from, to);
    }
    long ReadUpTo(const char* path, void* buffer, std::size_t capacity) override {
        return RealFiles().ReadUpTo(path, buffer, capacity);
    }
    bool SaveWholeFile(const char* path, const void* data, std::size_t size) override {
        return RealFiles().SaveWholeFile(path, data, size);
    }
    bool ListFolder(const char* path, std::vector<FolderEntry>& entries) override {
        return RealFiles().ListFolder(path, entries);
    }
    bool FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) override {
        return RealFiles().FolderIdentity(path, device, inode);
    }
    bool ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) override {
        return RealFiles().ReadWholeFile(path, contents, maxBytes);
    }
    bool RemoveFile(const char* path) override { return RealFiles().RemoveFile(path); }
    bool IsPlainFolder(const char* path) override { return RealFiles().IsPlainFolder(path); }
};

}  // namespace tunvale
