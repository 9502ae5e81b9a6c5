// A FileSystem for tests that hands every call to the real file system unless the test has
// arranged a fault: a disk that fills up, a copy that fails, a save that finds the disk full,
// a file that seems missing, a folder that vanishes during a run. It is handed to the code under
// test in place of the real file system, and hands on to `inner` (the current folder's real one
// unless told).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tunvale::testing {

class FakeFileSystem : public FileSystem {
  public:
    explicit FakeFileSystem(FileSystem& inner = RealFiles()) : inner_(inner) {}
    FakeFileSystem(const FakeFileSystem&) = delete;
    FakeFileSystem& operator=(const FakeFileSystem&) = delete;

    // A disk that fills up: a copy fails when the bytes of all copies so far would pass `bytes`.
    void FailCopiesAfterBytes(std::uint64_t bytes) { byteBudget_ = bytes; }
    // The first `copies` copies go through, every later one fails.
    void FailCopiesAfter(int copies) { copyBudget_ = copies; }
    // SaveWholeFile reports a full disk and leaves the file as it was (until told otherwise).
    void FailSaves(bool fail = true) { failSaves_ = fail; }
    // The path (exactly as passed) does not exist: Exists is false, reading and copying fail.
    void PretendMissing(const std::string& path) { missing_.insert(path); }
    // Removes `folder` with everything in it just before copy number `copy` (from 1).
    void VanishFolderAtCopy(const std::string& folder, int copy) {
        vanishFolder_ = folder;
        vanishAtCopy_ = copy;
    }

    // The copies that succeeded, (from, to) in the order they were made.
    const std::vector<std::pair<std::string, std::string>>& copies() const { return copies_; }
    // Every copy asked for, also those that failed.
    int copyAttempts() const { return copyAttempts_; }

    bool Exists(const char* path) override;
    bool NameTaken(const char* path) override;
    long long FileSize(const char* path) override;
    bool CopyNoOverwrite(const char* from, const char* to) override;
    long ReadUpTo(const char* path, void* buffer, std::size_t capacity) override;
    bool SaveWholeFile(const char* path, const void* data, std::size_t size) override;
    bool ListFolder(const char* path, std::vector<FolderEntry>& entries) override;
    bool FolderIdentity(const char* path, std::uint64_t& device, std::uint64_t& inode) override;
    bool ReadWholeFile(const char* path, std::string& contents, std::size_t maxBytes) override;
    bool RemoveFile(const char* path) override;
    bool IsPlainFolder(const char* path) override;

  private:
    bool IsMissing(const char* path) const { return missing_.count(path) != 0; }

    FileSystem& inner_;
    std::optional<std::uint64_t> byteBudget_;
    std::optional<int> copyBudget_;
    bool failSaves_ = false;
    std::set<std::string> missing_;
    std::string vanishFolder_;
    int vanishAtCopy_ = 0;

    std::uint64_t bytesCopied_ = 0;
    int copyAttempts_ = 0;
    std::vector<std::pair<std::string, std::string>> copies_;
};

}  // namespace tunvale::testing
