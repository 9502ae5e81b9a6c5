/*
 * Compares what a command left on the stick with the reference model and fails the property, with
 * the history so far, where they differ. World::Check reads the list, ADIR and qMp3 back and wants
 * them equal to the model. CheckFill takes no expected result: it judges the step from the list
 * before to the list after by rules on states, numbers, bytes, capacity and album order. It then
 * puts the copies and the new list into the model, so a World::Check that follows compares against
 * the accepted outcome. Both add to the shared figures.
 */
#include "properties.h"

#include <rapidcheck.h>

#include <algorithm>
#include <map>
#include <vector>

#include "media/mp3_encode.h"
#include "media/play_length.h"
#include "process.h"
#include "report.h"
#include "scan/extension.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

namespace tunvale::stateful {

// The model must already hold the command's effect when this runs, since nothing in it is changed
// here. List, ADIR and qMp3 are compared in that order, and the first mismatch ends the check
// because RC_FAIL throws.
void World::Check(const std::string& after) {
    ++figures.steps;
    const std::optional<std::string> bytes = ListOnStick();
    if (bytes.has_value() != ref_.listExists) {
        RC_FAIL(after + ": the song list " + (bytes ? "exists" : "is missing") +
                ", the model says otherwise" + History());
    }
    if (bytes) {
        std::string problem;
        const std::optional<SongVector> songs = ParseList(*bytes, problem);
        if (!songs) {
            RC_FAIL(after + ": the song list breaks the layout: " + problem + History());
        }
        // Equal sizes come first: the loop below indexes both lists with the same i.
        if (songs->size() != ref_.list.size()) {
            RC_FAIL(after + ": the song list holds " + std::to_string(songs->size()) +
                    " songs, the model " + std::to_string(ref_.list.size()) + History());
        }
        for (std::size_t i = 0; i < songs->size(); ++i) {
            if ((*songs)[i] != ref_.list[i]) {
                RC_FAIL(after + ": song " + std::to_string(i + 1) + " is " + Describe((*songs)[i]) +
                        ", the model says " + Describe(ref_.list[i]) + History());
            }
        }
        figures.largestList = std::max(figures.largestList, songs->size());
        for (const Song& song : *songs) {
            figures.highestNumber = std::max(figures.highestNumber, static_cast<int>(song.number));
        }
    }
    const IniFile ini = SettingsOnStick(stick_);
    // A missing ADIR entry and an empty one count as the same.
    if (ini.Get(kSettingsSection, "ADIR").value_or("") != ref_.adir) {
        RC_FAIL(after + ": ADIR is \"" + ini.Get(kSettingsSection, "ADIR").value_or("") +
                "\", the model says \"" + ref_.adir + "\"" + History());
    }
    // Numbers are taken whatever the extension, so a file under the right number but the wrong
    // name is reported as such and not as missing.
    const std::map<int, std::string> names = NumberNames();
    std::set<int> taken;
    for (const auto& [number, name] : names) {
        taken.insert(number);
    }
    std::set<int> expected;
    for (const auto& [number, copied] : ref_.transfer) {
        expected.insert(number);
        // A converted song is handed over as MP3, any other under its own extension.
        if (const auto found = names.find(number);
            found != names.end() && found->second != copied.name) {
            RC_FAIL(after + ": qMp3 holds " + found->second + ", the model " + copied.name +
                    History());
        }
    }
    // Both directions are gathered into one message: with 1 and 3 on the stick and 1 and 2 in the
    // model, 3 is not expected and 2 is missing.
    if (taken != expected) {
        std::string extra;
        std::string lacking;
        for (const int n : taken) {
            extra += expected.count(n) != 0 ? "" : " " + std::to_string(n);
        }
        for (const int n : expected) {
            lacking += taken.count(n) != 0 ? "" : " " + std::to_string(n);
        }
        RC_FAIL(after + ": qMp3 differs from the model: not expected" + extra + "; missing" +
                lacking + History());
    }
}

namespace {

// The album table of a list (index of each album's first song), as a run builds it.
std::vector<std::size_t> AlbumStarts(const SongVector& list) {
    // Only the first characters of current, as many as the new folder has, are compared, and
    // current never shrinks. So "/m/ab" followed by "/m/a" stays in one album, while "/m/a"
    // followed by "/m/ab" starts a second one.
    std::vector<std::size_t> starts;
    std::string current;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string folder = AlbumFolder(list[i].path);
        const std::size_t length = folder.size();
        if (starts.empty() || current.compare(0, length, folder) != 0 || current.size() < length) {
            starts.push_back(i);
            if (current.size() < length) {
                current.resize(length);
            }
            current.replace(0, length, folder);
        }
    }
    return starts;
}

// Numbers in the order a run gives them: after the list's highest, then from the lowest [wrap].
std::vector<int> NumberOrder(int highest) {
    std::vector<int> order;
    // With a highest of 42 the order is 43 to 9999 and then 1 to 42; with 9999 it is simply 1 to
    // 9999. Each number comes exactly once.
    const int start = highest >= kLastNumber ? 1 : highest + 1;
    for (int n = start; n <= kLastNumber; ++n) {
        order.push_back(n);
    }
    for (int n = 1; n < start; ++n) {
        order.push_back(n);
    }
    return order;
}

// What a run weighs and spends for a song: a song it encodes is judged by the estimate for its
// play length before it is encoded, and spends its MP3's size (an undecodable one: nothing).
struct Costs {
    World& world;
    bool convert;
    std::vector<std::string> plays;  // the player's formats; none: --convert decides
    int quality = kQualities[0];
    // An MP3 is never converted. For other songs a non-empty list of player formats decides alone,
    // and convert counts only when that list is empty.
    bool Converted(const Song& song) const {
        const std::string extension = ExtensionOf(song.path);
        if (extension == "mp3") {
            return false;
        }
        if (!plays.empty()) {
            return std::find(plays.begin(), plays.end(), extension) == plays.end();
        }
        return convert;
    }
    std::uint64_t Need(const Song& song) const {
        if (!Converted(song)) {
            return song.size;
        }
        // A play length that can't be read counts as 0 ms, so the song is weighed by the estimate
        // for no sound at all.
        const int ms = PlayLengthMs(Real(song.path).c_str()).value_or(0);
        return EstimateMp3Bytes(ms, quality);
    }
    std::uint64_t Spent(const Song& song) const {
        if (!Converted(song)) {
            return song.size;
        }
        // No reference MP3 means the song can't be decoded, and such a song takes nothing from the
        // capacity.
        const std::string* mp3 = world.EncodedOf(Real(song.path), quality);
        return mp3 != nullptr ? mp3->size() : 0;
    }
    // The name and bytes of the file a copy of the song is.
    Copied File(const Song& song, int number) const {
        std::string name = NameOfNumber(number);
        if (Converted(song)) {
            const std::string* mp3 = world.EncodedOf(Real(song.path), quality);
            return {name, mp3 != nullptr ? *mp3 : std::string()};
        }
        // Five characters keep the number and its dot: "0042.mp3" becomes "0042.", and the song's
        // own extension follows.
        name.resize(5);
        return {name + ExtensionOf(song.path), world.SongBytes(Real(song.path))};
    }
};

}  // namespace

// Needs the list and the taken numbers as they were before the run, and runs after it, since it
// reads qMp3 and the source files as they are now. ADIR in the model is left untouched; the
// caller's adirAfter is only judged.
void CheckFill(World& world, const std::string& shown, const SongVector& before,
               const SongVector& after, const std::set<int>& takenBefore,
               const std::string& adirAfter, const FillFacts& facts) {
    // A text that Skipped accepts is passed over and the checks go on, so code after a call to
    // this can still run with the rule broken.
    const auto fail = [&](const std::string& text) {
        if (!Skipped(text)) {
            RC_FAIL(shown + ": " + text + world.History());
        }
    };
    if (after.size() != before.size()) {
        fail("a fill changed the number of songs");
    }
    int highest = 0;
    for (const Song& song : before) {
        highest = std::max(highest, static_cast<int>(song.number));
    }
    const std::vector<int> order = NumberOrder(highest);
    // The inverse of order: for each number, its place in the run. With a highest of 42, number 43
    // has place 0 and number 1 has place 9957; index 0 is no number and keeps -1.
    std::vector<int> position(kLastNumber + 1, -1);
    for (std::size_t p = 0; p < order.size(); ++p) {
        position[static_cast<std::size_t>(order[p])] = static_cast<int>(p);
    }

    struct Copy {
        std::size_t index;
        int number;
    };
    std::vector<Copy> copies;
    // Sums what the copies really took, an encoded song by its MP3's size, not by the estimate it
    // was weighed with.
    std::uint64_t used = 0;
    const Costs costs{world, facts.convert,
                      SplitExtensions(facts.playerFormats.c_str(), CodePage::Utf8), facts.quality};
    for (std::size_t i = 0; i < after.size(); ++i) {
        const Song& b = before[i];
        const Song& a = after[i];
        if (a.path != b.path || a.size != b.size) {
            fail("song " + std::to_string(i + 1) + " changed its path or size");
        }
        // State 0 is a song still waiting, 1 a copied one and 2 a Missing one. A fill may only
        // move a song from 0 to 1 or from 0 to 2; the last branch rejects every other change, a
        // new number on a waiting song included.
        if (b.state == 0 && a.state == 1) {
            if (a.number < 1 || a.number > kLastNumber) {
                fail("song " + std::to_string(i + 1) + " was copied under number " +
                     std::to_string(a.number) + ", outside 1..9999");
            }
            copies.push_back({i, a.number});
            used += costs.Spent(a);
            figures.encoded += costs.Converted(a) ? 1 : 0;
            if (costs.Converted(a) && world.EncodedOf(Real(a.path), facts.quality) == nullptr) {
                fail("song " + std::to_string(i + 1) + " was converted, yet no decoder reads it");
            }
        } else if (b.state == 0 && a.state == 2) {
            // Missing: its file is gone, or a run that encodes it could not decode it.
            const bool undecodable =
                costs.Converted(a) && world.EncodedOf(Real(a.path), facts.quality) == nullptr;
            figures.undecodable += undecodable && world.SourceExists(a) ? 1 : 0;
            // Becoming Missing must leave the number as it was, and needs either a source that is
            // gone or a conversion that can't be decoded.
            if ((world.SourceExists(a) && !undecodable) || a.number != b.number) {
                fail("song " + std::to_string(i + 1) + " became Missing, its file is there");
            }
        } else if (a != b) {
            fail("song " + std::to_string(i + 1) + " changed from " + Describe(b) + " to " +
                 Describe(a));
        }
    }
    figures.copies += static_cast<long>(copies.size());

    // Fresh, distinct numbers, each file in qMp3 whole and the song's own bytes.
    std::set<int> numbers;
    for (const Copy& copy : copies) {
        // The insert fails for a number used twice in this run; takenBefore catches one that qMp3
        // already held.
        if (!numbers.insert(copy.number).second || takenBefore.count(copy.number) != 0) {
            fail("number " + std::to_string(copy.number) + " was given twice or was taken");
        }
        const Copied file = costs.File(after[copy.index], copy.number);
        // A file that isn't there reads as no value and so differs even from empty bytes.
        if (ReadBytes(world.stick() + "/qMp3/" + file.name) != file.bytes) {
            fail(file.name + " in qMp3 is not a whole " +
                 (costs.Converted(after[copy.index]) ? "encode" : "copy") + " of " +
                 Real(after[copy.index].path));
        }
        // The model learns of the copy here, so later checks of qMp3 expect this number, name and
        // content.
        world.ref().transfer[copy.number] = file;
    }
    if (facts.limit && used > *facts.limit) {
        fail("the run copied " + std::to_string(used) + " bytes, more than its capacity " +
             std::to_string(*facts.limit));
    }

    // The run's order of numbers: after the list's highest, then from the lowest free [wrap].
    std::sort(copies.begin(), copies.end(), [&](const Copy& x, const Copy& y) {
        return position[static_cast<std::size_t>(x.number)] <
               position[static_cast<std::size_t>(y.number)];
    });
    // The numbers a run without gaps must use. With a highest of 42, 44 already taken and three
    // copies, they are 43, 45 and 46. The copies are now sorted in the same order, so both can be
    // compared place by place.
    std::vector<int> firstFree;
    for (const int n : order) {
        if (firstFree.size() == copies.size()) {
            break;
        }
        if (takenBefore.count(n) == 0) {
            firstFree.push_back(n);
        }
    }
    // True for a run without copies too, which therefore never counts as wrapped.
    const bool allAfterHighest = std::all_of(copies.begin(), copies.end(),
                                             [&](const Copy& c) { return c.number > highest; });
    if (!copies.empty() && !allAfterHighest) {
        ++figures.wrappedRuns;
    }
    // An album run that wrapped isn't held to the exact numbers: its albums must keep rising
    // numbers, so it may have to pass over free ones near 9999 that are too few for an album.
    if (!facts.album || allAfterHighest) {
        for (std::size_t c = 0; c < copies.size(); ++c) {
            if (copies[c].number != firstFree[c]) {
                fail("the copies took number " + std::to_string(copies[c].number) +
                     " where the next free number was " + std::to_string(firstFree[c]) + " [wrap]");
            }
        }
    }

    // Albums: each album's copies come together, in list order under rising numbers, and only
    // the last album of the run may keep songs that could have been copied.
    const std::vector<std::size_t> starts = AlbumStarts(before);
    // The last start not beyond the index. With starts 0, 3 and 7, songs 3 to 6 give album 1. The
    // first start is 0, so the result can't fall below 0.
    const auto albumOf = [&](std::size_t index) {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), index) -
                                        starts.begin() - 1);
    };
    // One past the album's last song; the final album runs to the end of the list.
    const auto albumEnd = [&](std::size_t album) {
        return album + 1 < starts.size() ? starts[album + 1] : before.size();
    };
    // A waiting song whose source is gone doesn't count, as no run could have copied it.
    const auto keepsCopiable = [&](std::size_t album) {
        for (std::size_t i = starts[album]; i < albumEnd(album); ++i) {
            if (after[i].state == 0 && world.SourceExists(after[i])) {
                return true;
            }
        }
        return false;
    };
    if (facts.album && !copies.empty()) {
        // Albums the run has already left. A copy from one of them means the album was taken up a
        // second time.
        std::set<std::size_t> finished;
        for (std::size_t c = 0; c < copies.size(); ++c) {
            const std::size_t album = albumOf(copies[c].index);
            const bool continues = c > 0 && albumOf(copies[c - 1].index) == album;
            if (!continues && finished.count(album) != 0) {
                fail("album " + Real(AlbumFolder(before[copies[c].index].path)) +
                     " was copied in two parts");
            }
            // The copies stand in the run's order of numbers, so a falling number within an album
            // shows that it went past 9999 and on from the low numbers.
            if (continues && (copies[c].index < copies[c - 1].index ||
                              copies[c].number < copies[c - 1].number)) {
                fail("album " + Real(AlbumFolder(before[copies[c].index].path)) +
                     " was not copied in list order under rising numbers, or was split across "
                     "9999 [wrap]");
            }
            const bool last = c + 1 == copies.size();
            if (!last && albumOf(copies[c + 1].index) != album) {
                finished.insert(album);
                // Asked only when the run gave an exit status, and not for the album copied last,
                // which may be left incomplete.
                if (facts.status && keepsCopiable(album)) {
                    fail("album " + Real(AlbumFolder(before[copies[c].index].path)) +
                         " was left unfinished while another was taken up");
                }
            }
        }
        // ADIR names the album the run took up last.
        const std::size_t lastAlbum = albumOf(copies.back().index);
        // Any album of the list will do at this point; whether it is a plausible one is judged
        // next.
        bool named = false;
        for (std::size_t album = 0; album < starts.size(); ++album) {
            named = named || AlbumFolder(before[starts[album]].path) == adirAfter;
        }
        if (!named) {
            fail("after an album run ADIR \"" + adirAfter + "\" names no album of the list");
        }
        // ADIR may name the last copied album or keep its value from before. Anything else needs a
        // reason found in that album, looked for only when the run had a limit and exited with 0.
        if (adirAfter != AlbumFolder(before[starts[lastAlbum]].path) &&
            adirAfter != facts.adirBefore && facts.limit && facts.status == 0) {
            bool stopper = false;
            for (std::size_t album = 0; album < starts.size(); ++album) {
                if (AlbumFolder(before[starts[album]].path) != adirAfter) {
                    continue;
                }
                // Its next song did not fit, or every song it had left was found missing.
                for (std::size_t i = starts[album]; i < albumEnd(album); ++i) {
                    // One such song is enough. With a limit of 1000 and 900 used, a waiting song
                    // that needs 101 counts and one that needs 100 does not.
                    stopper = stopper ||
                              (after[i].state == 0 && world.SourceExists(after[i]) &&
                               costs.Need(after[i]) > *facts.limit - used) ||
                              (before[i].state == 0 && after[i].state == 2);
                }
            }
            if (!stopper) {
                fail("ADIR \"" + adirAfter +
                     "\" is neither the album copied last nor one whose next song did not fit");
            }
        }
    }

    // A run that stopped with songs left had a reason: the next one did not fit, or no number
    // was free (and then it says so with exit 1 [wrap]).
    if (facts.status && facts.limit) {
        // left says that a waiting song still has its source, fits that at least one of those
        // would go into the remaining space, and tooLarge that some waiting song would not.
        bool left = false;
        bool fits = false;
        bool tooLarge = false;
        for (const Song& song : after) {
            // The size is weighed before the file is looked for: a waiting song whose file is
            // gone stops the run as well when it does not fit. A song to encode is looked for
            // first, then weighed by its estimate.
            const bool exists = song.state == 0 && world.SourceExists(song);
            if (song.state == 0 && (exists || !costs.Converted(song)) &&
                costs.Need(song) > *facts.limit - used) {
                tooLarge = true;
            }
            if (exists) {
                left = true;
                fits = fits || costs.Need(song) <= *facts.limit - used;
            }
        }
        // Counted on the stick after the run, so the run's own copies are included.
        const std::size_t taken = world.TakenNumbers().size();
        const bool noneFree = taken >= static_cast<std::size_t>(kLastNumber);
        // tooLarge looks at the whole list and not just the next song, so a single waiting song
        // that doesn't fit is accepted as the reason for stopping.
        if (left && !tooLarge && !noneFree) {
            fail(std::to_string(kLastNumber - static_cast<int>(taken)) +
                 " numbers are free in qMp3 and every song left fits, yet the run stopped [wrap]");
        }
        // With every number taken, exit 1 is demanded only if a waiting song would still have
        // fitted; otherwise the status is not judged.
        if (noneFree && fits && *facts.status != 1) {
            fail("no number is free in qMp3 while songs wait, yet the run exited " +
                 std::to_string(*facts.status) + " [wrap]");
        }
        // While a number is free, running out of space or of songs is a normal end and must exit
        // with 0.
        if (!noneFree && *facts.status != 0) {
            fail("the run exited " + std::to_string(*facts.status));
        }
    }
    // Taken over last, after the checks, so a failure that throws leaves the model's list as it
    // was before the run.
    world.ref().list = after;
}

}  // namespace tunvale::stateful
