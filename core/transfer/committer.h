// Gives the copies of a run their names on a thread of its own, one song behind the writes: the
// stick syncs one song while the next one is written, so a run goes at the stick's own speed
// instead of waiting for each sync. A copy is named only once its bytes are synced, and the song
// list is saved only after every commit has ended, so a pulled stick leaves whole songs under
// their names or none, and the list never records a song that is not whole on the stick.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/file_system.h"

namespace tunvale::transfer_steps {

// What a commit must undo in the run's records when it fails.
struct CommitTag {
    std::size_t index = 0;    // the song in ListImage
    std::uint64_t bytes = 0;  // what the run counted for it
};

// The end of one commit.
struct CommitEnd {
    CommitTag tag;
    bool named = false;
};

class Committer {
  public:
    explicit Committer(FileSystem& files);
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;
    ~Committer();  // waits for the commit under way (its outcome is then lost: call Wait)

    // Waits for the commit before, then starts committing `staged`. Returns the end of the one
    // before, when there was one.
    std::optional<CommitEnd> Hand(StagedCopy staged, const CommitTag& tag);
    // Waits for the commit under way; its end, when there was one.
    std::optional<CommitEnd> Wait();

  private:
    void Work();

    FileSystem& files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<StagedCopy> work_;  // handed, not yet committed
    CommitTag tag_;
    std::optional<CommitEnd> ended_;  // committed, not yet told
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
    bool threaded_ = false;
};

}  // namespace tunvale::transfer_steps
