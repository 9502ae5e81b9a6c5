// Random sequences of the command line's commands, of the user's own changes to the stick and
// the music collections, of pulled-stick cuts in the middle of a save or a copy and of a second
// tunvale-cli process, each step checked against a small reference model of the song list.
//
// The commands run in this process exactly as tunvale-cli runs them (its command functions,
// after a fresh start: a session of their own on the stick, its lock taken, settings read,
// leftover saves settled), so that the session's file system can pull the stick at any save or
// copy. After a cut the stick is "plugged in again": the command's session is dropped and a new
// one opened on the same folder, as a new process would, and the song list must then be the
// one before the command or the one the command was saving, never anything else. Nothing of
// this process's current folder is used: the sessions reach the stick through the folder they
// hold open.
//
// The work folder lies in /dev/shm (no cost for the syncs). Songs are files of a few bytes; a
// prepared list records sizes in megabytes for them, so that the capacities bind. Some setups'
// collections mix formats: .flac and .ogg songs of the same few bytes (which no decoder reads:
// a converting run marks them Missing) and a few real FLACs of 0.3 s, made once per run with
// ffmpeg, whose converted copies must be the bytes of one reference encode.
//
// ctest runs a bounded number of sequences (RC_PARAMS in tests/CMakeLists.txt). By hand:
//   RC_PARAMS="max_success=2000 max_size=200" ./build/tests/tunvale_stateful_tests
// A failure prints the seed and the shrunk sequence; run it again with
//   RC_PARAMS="reproduce=<the string it printed>" ./build/tests/tunvale_stateful_tests
// or RC_PARAMS="seed=N" for the whole run. TUNVALE_STATEFUL_VERBOSE=1 logs each step.
//
// Which checks depend on which of the newer rules is marked in their failure text:
//   [wrap]      past 9999 a run goes on from the lowest number free in qMp3; with none free
//               it fails (exit 1); an album is never split across the wrap.
//   [leftover]  a song list or korvex.ini is replaced from a leftover save only when it is
//               missing or unreadable; the newest whole leftover wins; leftovers are removed,
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <clocale>
#include <cstdint>
#include <sstream>

#include "model.h"
#include "report.h"
#include "steps.h"

namespace tunvale::stateful {

RC_GTEST_PROP(Stateful, FeaturesMeetWithoutLosingData, ()) {
    std::setlocale(LC_ALL, "");
    const Setup setup = *GenSetup();
    World world(setup);
    std::ostringstream shown;
    shown << setup;
    world.Log(shown.str());
    ++figures.sequences;

    Model model;
    model.list = world.ref().listExists;
    model.songs = static_cast<std::uint32_t>(world.ref().list.size());
    model.sizes = {static_cast<std::uint32_t>(setup.songs),
                   static_cast<std::uint32_t>(setup.extra)};
    model.large = setup.kind == SetupKind::Near4000 || setup.kind == SetupKind::Near10000;
    world.Check("the setup");
    rc::state::check(model, world, &GenStep);
}

}  // namespace tunvale::stateful
