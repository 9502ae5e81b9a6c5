/*
 * Encodes songs to MP3 ahead of the copies that need them. Want queues a job, a Work thread
 * encodes it into an unnamed temporary file and stores the result by list index, and Take waits
 * for that index and moves the result out. The queue, the results and the set of indexes asked for
 * share one mutex; encoding and file writing run outside it. ConversionRule decides separately
 * which extensions need encoding.
 */
#include "transfer/encoders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "scan/extension.h"

namespace tunvale::transfer_steps {

namespace {

// An unnamed file in the temporary folder, which no pulled plug or kill can leave behind. Where
// the file system cannot make one, a named file is made and its name removed at once.
OwnedFd UnnamedTemporary() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    OwnedFd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.get() >= 0) {
        return file;
    }
    std::string name = folder + "/tunvale-encoded-XXXXXX";
    file = OwnedFd(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() >= 0) {
        ::unlink(name.c_str());
    }
    return file;
}

// Writes the bytes to an unnamed temporary file; no descriptor on failure.
OwnedFd WriteTemporary(const std::string& bytes) {
    OwnedFd file = UnnamedTemporary();
    std::size_t written = 0;
    while (file.get() >= 0 && written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 counts as a failure too, since repeating it might never advance.
        if (n <= 0) {
            return OwnedFd();
        }
        written += static_cast<std::size_t>(n);
    }
    return file;
}

EncodedSong Encode(const std::string& source, const Mp3EncodeOptions& options) {
    EncodedSong song;
    std::string bytes;
    song.outcome = EncodeToMp3(source.c_str(), options, bytes);
    if (song.outcome != EncodeOutcome::Encoded) {
        return song;
    }
    song.file = WriteTemporary(bytes);
    if (song.file.get() < 0) {
        // The temporary folder is full or unusable: the song cannot go this run.
        song.outcome = EncodeOutcome::Failed;
        return song;
    }
    song.bytes = bytes.size();
    return song;
}

}  // namespace

ConversionRule::ConversionRule(const char* playerFormats, bool convertAll, CodePage page)
    : plays_(SplitExtensions(playerFormats, page)), convertAll_(convertAll), page_(page) {}

bool ConversionRule::Converts(const char* extension) const {
    // Zero-filled and copied one byte short, so an extension of 64 bytes or more is cut to 63 and
    // still ends in a zero.
    char lowered[64] = {};
    std::strncpy(lowered, extension, sizeof lowered - 1);
    NormalizeExtension(lowered, sizeof lowered, page_);
    if (std::strcmp(lowered, "mp3") == 0) {
        return false;
    }
    // A list of formats decides alone and convertAll_ is not consulted: with plays_ holding only
    // ogg, ogg is copied as it is and flac is encoded, whatever convertAll_ says.
    if (!plays_.empty()) {
        for (const std::string& played : plays_) {
            if (played == lowered) {
                return false;
            }
        }
        return true;
    }
    return convertAll_;
}

Encoders::Encoders(const Mp3EncodeOptions& options, unsigned threads) : options_(options) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // fewer encoders; with none, Take encodes itself
        }
    }
}

Encoders::~Encoders() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Jobs not yet begun are dropped; one being encoded runs to its end before its thread sees
        // stopping_, so the joins can take that long.
        queue_.clear();
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void Encoders::Want(std::size_t index, std::string source, OwnedFd hold) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // An index stays in asked_ while its job is queued, being encoded or done, until Take
        // removes it. A repeated request in that time is dropped; after Take the same index can be
        // asked for again.
        if (asked_.count(index) != 0) {
            return;
        }
        asked_.insert(index);
        queue_.push_back({index, std::move(source), std::move(hold)});
    }
    changed_.notify_all();
}

std::size_t Encoders::Pending() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return asked_.size();
}

EncodedSong Encoders::Take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (threads_.empty()) {
        // No encoder thread could be started: the song is encoded here and now.
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->index == index) {
                const Job job = std::move(*it);
                queue_.erase(it);
                asked_.erase(index);
                lock.unlock();
                return Encode(job.source, options_);
            }
        }
        return EncodedSong{};
    }
    // Without this check a Take for an index not asked for, or already taken, would wait for a
    // result that no thread is going to make.
    if (asked_.count(index) == 0) {
        return EncodedSong{};
    }
    changed_.wait(lock, [this, index] { return done_.count(index) != 0 || stopping_; });
    auto found = done_.find(index);
    if (found == done_.end()) {
        return EncodedSong{};
    }
    EncodedSong song = std::move(found->second);
    done_.erase(found);
    asked_.erase(index);
    return song;
}

void Encoders::Work() {
    for (;;) {
        // Declared inside the loop, so the job's hold stays open through Encode and is released at
        // the end of each round.
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        EncodedSong song = Encode(job.source, options_);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
            done_[job.index] = std::move(song);
        }
        changed_.notify_all();
    }
}

// Opening this path gives a new file description that starts at offset 0, although WriteTemporary
// left the descriptor at the end of the data. The path is valid only inside this process.
std::string EncodedSong::Path() const {
    return "/proc/self/fd/" + std::to_string(file.get());
}

}  // namespace tunvale::transfer_steps
