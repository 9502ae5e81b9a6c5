// Fresh songs each time, and a run's preview: what a fill would take off the stick and copy,
// found by the very steps of a run on files that keep every change to themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/session.h"
#include "app/transfer_run.h"

namespace tunvale::app {

enum class FreshOutcome {
    Done,
    FolderIsLink,  // qMp3 is a link: nothing is removed, the run is refused
    SongIsLink,    // a song's name in qMp3 is a link: likewise
    Unreadable,    // qMp3 could not be listed
    NotRemoved,    // some of the songs could not be removed (a read-only stick, say)
};

// One song a preview would copy: its number, its name in qMp3, where it comes from (the stored
// path) and its size (an encoded song's estimate).
struct PlannedSong {
    int number = 0;
    std::string name;
    std::string source;
    std::uint64_t bytes = 0;
};

// The songs earlier runs put in qMp3 (see FindEarlierSongs in the transfer layer).
struct EarlierSongs {
    FreshOutcome outcome = FreshOutcome::Done;
    std::vector<std::string> names;  // in qMp3
    std::uint64_t bytes = 0;
};

// Looks for them with the extensions of the session's song list (loaded); changes nothing.
EarlierSongs FindEarlierSongs(Session& session);

// Takes them off the stick. Their songs stay Transferred in the list, which is not touched.
FreshOutcome TakeOffEarlierSongs(Session& session, const EarlierSongs& songs);

// The outcome a run refused for it reports; nothing for Done.
std::optional<RunOutcome> RefusedRun(FreshOutcome outcome);

// The capacity of a run for `item` once `freed` bytes are taken off first (a preview of a fresh
// run whose capacity is the free space).
std::int32_t CapacityMbAfterFreeing(const Session& session, int item, std::uint64_t freed);

struct RunPreview {
    RunOutcome outcome = RunOutcome::Saved;
    std::vector<std::string> takenOff;  // the earlier runs' songs a fresh run takes off
    std::vector<PlannedSong> copies;    // in the order the run would copy them
    std::uint64_t totalBytes = 0;
};

// Goes through a run with `options` on files that keep every change to themselves, after taking
// `takeOff` off them; the session's folder, list, settings and run are left as they were.
RunPreview PreviewRun(Session& session, const RunOptions& options, const EarlierSongs& takeOff);

}  // namespace tunvale::app
