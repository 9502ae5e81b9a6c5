// A fill of qMp3, as both front ends ask for it: the transfer folder, the song list, the
// capacity and the mode chosen, the run, and what is said about it afterwards. The front end
// shows the progress and the report in its own way; the steps and their order are here.
//
//   command line:  ReadyTransferFolder, LoadList, Start, (watch), Finish
//   window:        Start, (watch on its timer), Finish
//
// The window settled qMp3 at start-up (it asked whether to make it) and lets the run read the
// song list, telling an unreadable list with the run's report.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "app/fresh_run.h"
#include "app/session.h"
#include "app/transfer_run.h"

namespace tunvale::app {

// What a fill is asked for; a choice left empty is the stored one.
struct FillChoice {
    std::optional<int> capacityItem;  // an item of the capacity box (-1: a typed entry)
    std::optional<bool> album;        // album mode for this run only; the stored one stays
    bool convert = false;             // every song that is not MP3 encoded for this run
    bool fresh = false;   // the earlier runs' songs taken off first (whenever ROTATE=1 too)
    bool dryRun = false;  // only a preview (Preview): nothing changes
};

enum class TransferFolderCheck {
    Present,
    Made,     // it was missing and has been made (transferFolderName saved)
    NotMade,  // it was missing and cannot be made
};

// What both front ends say after a fill.
struct FillReport {
    RunOutcome outcome = RunOutcome::Saved;
    RunSummary summary;
};

class FillRun {
  public:
    explicit FillRun(Session& session) : session_(session), run_(session) {}

    // qMp3 is made when it is missing.
    [[nodiscard]] TransferFolderCheck ReadyTransferFolder();
    // Loads the song list, so that one that cannot be read is told before anything runs.
    [[nodiscard]] bool LoadList();

    // Starts the run with the capacity and mode chosen (or stored). A fresh run first takes the
    // earlier runs' songs off the stick, so that a capacity of the free space counts what they
    // freed; where they cannot be taken off (a link in the way, say), nothing is copied. When no
    // worker can be started the run ends at once, copying nothing; the watcher sees Done as
    // after any run.
    void Start(const FillChoice& choice);

    // What the run would take off and copy, found by the run's own steps on files that keep
    // every change to themselves: the stick, the list, the settings and the session's run stay as
    // they are. The song list is loaded first (LoadList).
    RunPreview Preview(const FillChoice& choice);

    RunPhase Phase() const { return CurrentRunPhase(session_); }
    // Waits up to `period` for the worker; true once it has ended.
    bool WaitFor(std::chrono::milliseconds period) { return run_.WaitFor(period); }
    // The progress line of the last copied song when it differs from the one taken last.
    bool TakeNewLine(char (&line)[kRunLineBytes]) { return run_.TakeNewLine(line); }
    // Whether the run has a capacity to measure its progress against.
    bool HasCapacity() const;
    // The share of the capacity copied so far, in whole percent (-1 without a capacity).
    int Percent() const;
    // The songs copied so far.
    int Copied() const;

    // Joins the worker and winds the run up (TransferRun::Finish): what it copied, what it
    // could not, and how it ended. Call it once the watcher has seen Done.
    FillReport Finish();

  private:
    // Takes the earlier runs' songs off for a fresh run; the outcome that refuses the run, if any.
    std::optional<RunOutcome> TakeOffEarlier();

    Session& session_;
    TransferRun run_;
    std::optional<RunOutcome> refused_;
    std::size_t takenOff_ = 0;
    bool fresh_ = false;
    bool listLoaded_ = false;
};

}  // namespace tunvale::app
