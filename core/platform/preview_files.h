// A file system that reads through another and keeps every change to itself: a dry run goes
// through the very steps of a run, sees its own copies, removals and saves, and leaves the disk
// as it was.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tunvale {

class PreviewFiles final : public FileSystem {
  public:
    explicit PreviewFiles(FileSystem& disk) : disk_(disk) {}

    bool Exists(const char* path) override;
    bool NameTaken(const char* path) override;
    long long FileSize(const char* path) override;
    // Notes the copy with the size of its source; writes nothing.
    bool CopyNoOverwrite(const char* from, const char* to) override;
    long ReadUpTo(const char* path, void* buffer, std::size_t capacity) override;
    bool SaveWholeFile(const char* path, const void* data, std::size_t size) override;
    bool ListFolder(const char* path, std::vector<FolderEntry>& entries) override;
    bool ListFolderNoFollow(const char* path, std::vector<FolderEntry>& entries) override;
    bool FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) override;
    bool ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) override;
    bool RemoveFile(const char* path) override;
    long RemoveFilesNoFollow(const char* path, const std::vector<std::string>& names) override;
    bool IsPlainFolder(const char* path) override;

  private:
    // The disk's listing with this object's own changes in it.
    void Overlay(const char* path, std::vector<FolderEntry>& entries) const;

    FileSystem& disk_;
    std::map<std::string, std::uint64_t> copied_;  // path -> size
    std::map<std::string, std::string> saved_;     // path -> contents
    std::set<std::string> removed_;
};

}  // namespace tunvale
