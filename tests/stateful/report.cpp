/*
 * Holds the counters that the steps raise as they run, prints them in one summary when the test
 * program ends, and reads the two environment switches. The counters are one shared global, so
 * they add up over the sequences of a run.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tunvale::stateful {

Figures figures;

namespace {

class FiguresPrinter : public ::testing::Environment {
  public:
    void TearDown() override {
        std::printf(
            "stateful: %ld sequences, %ld steps (%ld pulled-stick cuts, %ld second processes, "
            "%ld second sessions), %ld songs copied; largest list %zu songs, highest transfer "
            "number %d, %ld runs went on past 9999; stray bytes appended %ld times (%ld to lists "
            "of 4000 songs or more), %ld plug-ins among leftover saves of several ages; %ld "
            "copies encoded, %ld songs found undecodable; %ld dry runs changed nothing, fresh "
            "runs took %ld earlier songs off, %ld playlists listed qMp3; %ld watcher fills (%ld in "
            "a "
            "process of their own, %ld refused a list beyond the music folder)\n",
            figures.sequences, figures.steps, figures.cuts, figures.secondProcesses,
            figures.secondSessions, figures.copies, figures.largestList, figures.highestNumber,
            figures.wrappedRuns, figures.strays, figures.straysPastFixed, figures.leftoverSets,
            figures.encoded, figures.undecodable, figures.previews, figures.takenOff,
            figures.playlists, figures.watcherRuns, figures.watcherApart, figures.watcherRefused);
    }
};
// Registered while globals are initialized, since GoogleTest wants environments before the tests
// start; it takes ownership, so nothing here deletes the object.
const auto* const kPrinter = ::testing::AddGlobalTestEnvironment(new FiguresPrinter);

}  // namespace

bool Skipped(const std::string& text) {
    const char* skip = std::getenv("TUNVALE_STATEFUL_SKIP");
    if (skip == nullptr) {
        return false;
    }
    std::stringstream tags(skip);
    std::string tag;
    while (std::getline(tags, tag, ',')) {
        // The brackets make a tag match whole: "wrap,leftover" finds "[leftover]" on the second
        // pass, but not a bare "leftover". Spaces are not trimmed, and empty tags are passed over.
        if (!tag.empty() && text.find("[" + tag + "]") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool Verbose() {
    // Read once, at the first call; any value turns logging on, even "0".
    static const bool verbose = std::getenv("TUNVALE_STATEFUL_VERBOSE") != nullptr;
    return verbose;
}

}  // namespace tunvale::stateful
