/*
 * Runs one body at a time on its own thread; a flag under the mutex, set once the body returns, is
 * what WaitFor sleeps on.
 */
#include "app/background_job.h"

#include <system_error>
#include <utility>

namespace tunvale::app {

bool BackgroundJob::Start(std::function<void()> body, const ThreadStarter& starter) {
    // The previous body must end before the flag is cleared, or its late finish would mark the new
    // one done.
    Join();
    {
        const std::lock_guard lock(mutex_);
        finished_ = false;
    }
    try {
        std::function<void()> work = [this, body = std::move(body)] {
            body();
            const std::lock_guard lock(mutex_);
            finished_ = true;
            ended_.notify_all();
        };
        thread_ = starter ? starter(std::move(work)) : std::thread(std::move(work));
    } catch (const std::system_error&) {
        const std::lock_guard lock(mutex_);
        // No body will run, so WaitFor must not wait for one.
        finished_ = true;
        return false;
    }
    return true;
}

bool BackgroundJob::WaitFor(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, period, [this] { return finished_; });
}

void BackgroundJob::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace tunvale::app
