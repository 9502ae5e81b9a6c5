// A transfer run as both front ends start and watch it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/background_job.h"
#include "app/session.h"

namespace tunvale::app {

// The progress line of a copied song, NUL-terminated, as TakeNewLine hands it over.
inline constexpr std::size_t kRunLineBytes = 80;

// Where a session's run stands, as its watcher sees it.
enum class RunPhase {
    Idle,     // no run goes on
    Running,  // the worker copies
    Done,     // the worker has ended; Finish winds the run up
};
RunPhase CurrentRunPhase(const Session& session);

// No run goes on: a window opening over the session starts from an idle run.
void MarkRunIdle(Session& session);

struct RunOptions {
    std::int32_t capacityMb = 240;
    bool album = false;  // album mode instead of single songs
    // Every song that is not MP3 is encoded to MP3 for this run (where the player's formats
    // are set, those it does not play are encoded whatever this says).
    bool convert = false;
};

// The stored mode: album transfer exactly when albumMode is 1.
bool StoredAlbumMode(const Settings& settings);

// How a run ended.
enum class RunOutcome {
    Saved,  // the song list was saved with what the run copied
    ListUnreadable,
    ListNotSaved,
    NotStarted,        // no worker thread could be started; nothing was copied
    NumbersExhausted,  // songs still wait, but no four-digit number is free in qMp3; saved
    // A song must be encoded and the encoder is not there: with no codec module nothing is
    // copied; when the module's FFmpeg cannot encode MP3, the run ends at that song (saved).
    EncoderMissing,
    // Nothing was copied, and qMp3 refuses every write (a read-only stick, say); saved.
    FolderReadOnly,
    // A fresh run could not take the earlier runs' songs off, and copied nothing: qMp3 is a link,
    // a song's name in it is a link, or they could not be removed (or qMp3 listed).
    FreshFolderIsLink,
    FreshSongIsLink,
    FreshNotTakenOff,
};

// How a run that has ended went, from its progress and the working folder it copied into.
RunOutcome OutcomeOfRun(const RunProgress& run, int folder);

// What both front ends tell the user about a run's outcome; empty for Saved.
std::string RunOutcomeText(const Speech& speech, RunOutcome outcome);

// True for the outcomes that concern the song list file itself (the command line names it).
bool RunOutcomeIsAboutList(RunOutcome outcome);

class TransferRun {
  public:
    explicit TransferRun(Session& session) : session_(session) {}

    // Sets up the shared run state (capacity, counters, progress line, run.state = Running)
    // and starts the worker. When no worker can be started the run ends at once, copying
    // nothing, and Finish reports NotStarted; the watcher sees Done as after any run.
    void Start(const RunOptions& options);

    // Waits up to `period` for the worker (the command line's watch); true once it has ended.
    bool WaitFor(std::chrono::milliseconds period) { return job_.WaitFor(period); }

    // The progress line of the last copied song when it differs from the one taken last.
    bool TakeNewLine(char (&line)[kRunLineBytes]);

    // Joins the worker, puts run.state back to Idle and saves the settings (album mode moves
    // currentAlbum). Call it once the watcher has seen Done.
    RunOutcome Finish();

  private:
    Session& session_;
    BackgroundJob job_;
    bool started_ = false;
    char lastLine_[kRunLineBytes] = {};
};

// What both front ends say after a run: how many songs it copied, and how many it could not
// (empty when none failed).
struct RunSummary {
    std::string copied;
    std::string failed;
    // One line per song that could not be decoded for its MP3; empty when there was none.
    std::string notDecoded;
};
[[nodiscard]] RunSummary SummarizeRun(const Session& session);

// The share of the run's capacity copied so far, in whole percent (-1 without a capacity).
int CurrentPercent(const RunProgress& run);

}  // namespace tunvale::app
