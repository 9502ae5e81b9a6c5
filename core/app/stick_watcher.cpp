/*
 * Follows the mounts in one loop and gives each opted-in stick a job with a thread of its own.
 * Only the loop's thread touches the list of jobs; once a job runs, the two sides signal through
 * its atomics, with pulled and stop going in and done coming out. Finished jobs are joined and
 * erased in the loop. The others are stopped and joined before Run returns, because their threads
 * use Run's locals and the watcher itself.
 */
#include "app/stick_watcher.h"

#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "app/auto_fill.h"
#include "platform/drives.h"
#include "platform/language.h"
#include "platform/mount_watch.h"
#include "platform/notifications.h"
#include "platform/text.h"

namespace tunvale::app {
namespace {

// The wait given to each look for mount changes. Between looks the loop checks stop and clears
// finished jobs, so a longer period can delay both.
constexpr auto kLookPeriod = std::chrono::milliseconds(250);
constexpr const char* kSummary = "Tunvale";

// One stick being filled: its own thread, session and notification.
struct StickJob {
    MountedFileSystem fs;
    StickOptIn optIn;
    std::atomic<bool> stop{false};
    std::atomic<bool> pulled{false};
    // Set as the last act of FillStick. From then on the loop may join the thread and erase the
    // job, so nothing may use the job after it.
    std::atomic<bool> done{false};
    std::thread thread;
};

std::string Began(const Speech& speech, const std::string& label) {
    char text[512];
    FormatInto(text, speech.Tr("%s に転送しています。"), label.c_str());
    return text;
}

std::string Going(const Speech& speech, const std::string& label,
                  const AutoFillProgress& progress) {
    char text[512];
    // A negative percent means that no share is known, and the text then gives the count alone.
    if (progress.percent >= 0) {
        FormatInto(text,
                   speech.TrN("%s に転送しています。%d 曲 (%d%%)",
                              static_cast<unsigned long>(progress.copied)),
                   label.c_str(), progress.copied, progress.percent);
    } else {
        FormatInto(
            text,
            speech.TrN("%s に転送しています。%d 曲", static_cast<unsigned long>(progress.copied)),
            label.c_str(), progress.copied);
    }
    return text;
}

// The fill of one stick, on the job's thread. Its notification is its own (the bus connection
// belongs to this thread alone).
void FillStick(const Speech& speech, CodePage page, StickJob& job,
               const std::function<void(const std::string&)>& say) {
    Notifications notifications;
    const std::string& label = job.fs.label;
    std::uint32_t id = notifications.Show(0, kSummary, Began(speech, label));
    say(job.fs.mountRoot + ": " + Began(speech, label));
    // Lower than any real count, so the first report is shown even when it says 0 songs. After
    // that a report with the same count is dropped, even if its percent has changed.
    int shown = -1;
    const AutoFillReport report = RunAutoFill(
        speech, page, job.optIn, job.fs.mountRoot,
        [&](const AutoFillProgress& progress) {
            // One notification, updated when there is something new to say.
            if (progress.copied != shown) {
                shown = progress.copied;
                id = notifications.Show(id, kSummary, Going(speech, label, progress));
            }
        },
        [&] { return job.stop.load(); });
    std::string message = AutoFillMessage(speech, report, label);
    // The disk service may tell of the pull only after the run has failed on it: the mount table
    // says so at once.
    const bool pulled = job.pulled.load() || MountRootOf(job.fs.mountRoot) != job.fs.mountRoot;
    // A stick pulled after a complete fill gets the ordinary message. Otherwise the line about the
    // pull goes in front of the report's own message and does not replace it.
    if (pulled && report.outcome != AutoFillOutcome::kFilled) {
        char text[512];
        FormatInto(text, speech.Tr("%s は転送中に取り外されました。"), label.c_str());
        message = std::string(text) + "\n" + message;
    }
    notifications.Show(id, kSummary, message);
    say(job.fs.mountRoot + ": " + message);
    job.done.store(true);
}

}  // namespace

StickWatcher::StickWatcher(Speech speech, CodePage page,
                           std::function<void(const std::string&)> say)
    : speech_(std::move(speech)), page_(page), say_(std::move(say)) {}

int StickWatcher::Run(const std::atomic<bool>& stop) {
    MountWatch watch;
    if (!watch.Problem().empty()) {
        // Calls say_ directly: no job thread exists yet, so there is nothing to lock against.
        say_(watch.Problem());
        return 1;
    }
    // Lines come from the jobs' threads as well.
    std::mutex sayLock;
    const auto say = [&](const std::string& line) {
        const std::lock_guard<std::mutex> lock(sayLock);
        say_(line);
    };
    // A list, because each thread keeps a reference to its job: adding or erasing one element
    // leaves the others where they are.
    std::list<StickJob> jobs;
    const auto running = [&](const std::string& mountRoot) -> StickJob* {
        for (StickJob& job : jobs) {
            // A job that is done but not yet erased does not count, so a stick mounted again at
            // the same place can get a new job at once.
            if (job.fs.mountRoot == mountRoot && !job.done.load()) {
                return &job;
            }
        }
        return nullptr;
    };
    int status = 0;
    while (!stop.load()) {
        const MountChanges changes = watch.Wait(kLookPeriod);
        if (!watch.Problem().empty()) {
            say(watch.Problem());
            status = 1;
            // Leaves the loop instead of returning, so that the jobs still running are stopped and
            // joined below.
            break;
        }
        for (const MountedFileSystem& fs : changes.unmounted) {
            if (StickJob* job = running(fs.mountRoot)) {
                // This does not stop the fill, which ends by itself; the mark only decides what
                // the final message says.
                job->pulled.store(true);
            }
        }
        for (const MountedFileSystem& fs : changes.mounted) {
            if (running(fs.mountRoot) != nullptr) {
                continue;
            }
            // Read again each time: a stick opted in a moment ago counts at once.
            std::optional<StickOptIn> optIn = FindOptIn(fs.uuid, fs.type);
            if (!optIn) {
                say(fs.mountRoot + ": " +
                    speech_.Tr("自動転送にしていないので、そのままにします。"));
                continue;
            }
            StickJob& job = jobs.emplace_back();
            job.fs = fs;
            job.optIn = std::move(*optIn);
            // Started only after fs and optIn are filled in, as the thread reads both without a
            // lock.
            job.thread = std::thread([this, &job, &say] { FillStick(speech_, page_, job, say); });
        }
        // Jobs that are over are taken off.
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (it->done.load()) {
                // Joined before the erase, since destroying a std::thread that is still joinable
                // terminates the program. The wait is short, as done is set at the very end.
                it->thread.join();
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Every job is told to stop before the first join, so the fills wind down side by side and the
    // wait is about that of the slowest, not the sum of all.
    for (StickJob& job : jobs) {
        job.stop.store(true);
    }
    for (StickJob& job : jobs) {
        job.thread.join();
    }
    return status;
}

}  // namespace tunvale::app
