// The songs of a run that are handed to the player as MP3, and the encoders that make them
// ahead of the copies: as many as the computer has cores, each into a file of the computer's
// temporary folder, while the stick is written strictly in number order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/mp3_encode.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tunvale::transfer_steps {

// Which songs a run encodes: every song whose extension the player does not play (playerFormats,
// when set), or with a converting run every song that is not MP3. MP3 itself is never encoded
// again: it is copied byte for byte.
class ConversionRule {
  public:
    ConversionRule() = default;
    // `playerFormats` as playerFormats holds them; `convertAll`: the run converts every song that
    // is not MP3 where no player formats are set; `page`: the code page extensions are in.
    ConversionRule(const char* playerFormats, bool convertAll, CodePage page);

    bool Converts(const char* extension) const;
    bool Active() const { return convertAll_ || !plays_.empty(); }

  private:
    std::vector<std::string> plays_;
    bool convertAll_ = false;
    CodePage page_ = CodePage::Utf8;
};

// One encoded song: the outcome, and on success an unnamed file in the temporary folder that
// the copy reads. Having no name, it goes with its descriptor, however the process ends.
struct EncodedSong {
    EncodeOutcome outcome = EncodeOutcome::Failed;
    OwnedFd file;
    std::uint64_t bytes = 0;

    // A name the copy can open the file by, for as long as this result holds it.
    std::string Path() const;
};

class Encoders {
  public:
    Encoders(const Mp3EncodeOptions& options, unsigned threads);
    Encoders(const Encoders&) = delete;
    Encoders& operator=(const Encoders&) = delete;
    // Waits for the songs being encoded; the files not taken go with their results.
    ~Encoders();

    // Asks for song `index` of the list, read from `source`, unless it was asked for before.
    // `hold` keeps open what `source` names, until the song is encoded.
    void Want(std::size_t index, std::string source, OwnedFd hold = OwnedFd());
    // The result for song `index`, waiting until it is ready.
    EncodedSong Take(std::size_t index);
    // How many songs were asked for and are not taken yet.
    std::size_t Pending() const;

  private:
    struct Job {
        std::size_t index = 0;
        std::string source;
        OwnedFd hold;
    };

    void Work();

    Mp3EncodeOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::map<std::size_t, EncodedSong> done_;
    std::set<std::size_t> asked_;  // asked for and not taken yet
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tunvale::transfer_steps
