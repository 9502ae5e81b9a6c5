/*
 * Commits staged copies one at a time on a worker thread. Hand first collects the previous
 * commit's end through Wait, then fills the single slot that Work empties, so each end comes back
 * with a later Hand or Wait. One mutex guards the slot, its tag and the end, and one condition
 * variable signals in both directions.
 */
#include "transfer/committer.h"

#include <system_error>
#include <utility>

namespace tunvale::transfer_steps {

Committer::Committer(FileSystem& files) : files_(files) {
    try {
        thread_ = std::thread([this] { Work(); });
        threaded_ = true;
    } catch (const std::system_error&) {
        threaded_ = false;  // each copy is then committed as it is handed
    }
}

Committer::~Committer() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (threaded_) {
        thread_.join();
    }
    if (work_) {
        files_.AbandonCopy(*work_);
    }
}

std::optional<CommitEnd> Committer::Hand(StagedCopy staged, const CommitTag& tag) {
    std::optional<CommitEnd> before = Wait();
    if (!threaded_) {
        const bool named = files_.CommitCopy(staged);
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = CommitEnd{tag, named};
        return before;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        work_.emplace(std::move(staged));
        tag_ = tag;
        busy_ = true;
    }
    changed_.notify_all();
    return before;
}

std::optional<CommitEnd> Committer::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    std::optional<CommitEnd> end = std::move(ended_);
    // A moved-from optional still counts as set; without the reset the next Wait would report the
    // same commit again.
    ended_.reset();
    return end;
}

void Committer::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || busy_; });
        // busy_ decides before stopping_ does, so a copy already handed is still committed during
        // destruction.
        if (!busy_) {
            return;  // stopping, nothing handed
        }
        StagedCopy staged = std::move(*work_);
        work_.reset();
        const CommitTag tag = tag_;
        // CommitCopy runs without the lock, while busy_ stays true so that Wait keeps blocking and
        // Hand cannot refill the slot.
        lock.unlock();
        const bool named = files_.CommitCopy(staged);
        lock.lock();
        ended_ = CommitEnd{tag, named};
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace tunvale::transfer_steps
