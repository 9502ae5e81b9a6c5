// One piece of work on a thread of its own, which a front end watches at its own pace: the
// window from its timer, the command line by waiting with a period.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tunvale::app {

class BackgroundJob {
  public:
    BackgroundJob() = default;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;
    // The work is never cut off: it writes process-wide state and saves files.
    ~BackgroundJob() { Join(); }

    // Starts a thread running the given work, or throws std::system_error as std::thread
    // does. Tests hand in one that starts late or not at all.
    using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

    // Runs `body` on a new thread (after joining a previous one), started by `starter` when
    // given; false when no thread could be started, and then `body` has not run.
    bool Start(std::function<void()> body, const ThreadStarter& starter = {});

    // Waits up to `period`; true once the body has returned. Wakes as soon as it returns, so
    // a short job is not held up by the period.
    bool WaitFor(std::chrono::milliseconds period);

    // Waits for the body to return; nothing when no thread runs.
    void Join();

  private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool finished_ = true;
};

}  // namespace tunvale::app
