// A FileSystem that hands every call to another one (the real one of the current folder unless
// told); a test fake derives from it and overrides only the services it changes. Header only,
// so that the benchmarks can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tunvale {

class PassThroughFileSystem : public FileSystem {
  public:
    explicit PassThroughFileSystem(FileSystem& inner = RealFiles()) : inner_(inner) {}

    bool Exists(const char* path) override { return inner_.Exists(path); }
    bool NameTaken(const char* path) override { return inner_.NameTaken(path); }
    long long FileSize(const char* path) override { return inner_.FileSize(path); }
    bool CopyNoOverwrite(const char* from, const char* to) override {
        return inner_.CopyNoOverwrite(from, to);
    }
    long ReadUpTo(const char* path, void* buffer, std::size_t capacity) override {
        return inner_.ReadUpTo(path, buffer, capacity);
    }
    bool SaveWholeFile(const char* path, const void* data, std::size_t size) override {
        return inner_.SaveWholeFile(path, data, size);
    }
    bool ListFolder(const char* path, std::vector<FolderEntry>& entries) override {
        return inner_.ListFolder(path, entries);
    }
    bool FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) override {
        return inner_.FolderIdentity(path, device, inode);
    }
    bool ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) override {
        return inner_.ReadWholeFile(path, contents, maxBytes);
    }
    bool RemoveFile(const char* path) override { return inner_.RemoveFile(path); }
    bool IsPlainFolder(const char* path) override { return inner_.IsPlainFolder(path); }

  private:
    FileSystem& inner_;
};

}  // namespace tunvale
