#include <cstring>

#include "platform/random.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "transfer/transfer.h"
#include "transfer/transfer_steps.h"

namespace tunvale {

using transfer_steps::SongOutcome;

namespace {

// The album table lives in lists.scan during a run, one album per record slot: the state
// field says whether the album is done (nothing left to copy, or finished in this run), the
// path field holds the album's folder text, the size field the list index of its first song.
SongImage& AlbumTable(RunParts& parts) {
    return parts.lists.scan;
}

bool IsDone(const SongRecord& album) {
    return album.state != SongState::Waiting;
}
// The done mark is the value 1 of the state field, which is Transferred's.
void MarkDone(SongRecord& album) {
    album.state = SongState::Transferred;
}

// Consecutive songs whose paths share the folder part (everything before the last separator)
// form an album. Only the new song's folder length is compared, so a song of a folder that
// is a leading part of the current album's folder joins that album. Returns the album count.
std::uint32_t BuildAlbumTable(RunParts& parts) {
    // One album at most per song: the table is sized like the list, once.
    AlbumTable(parts).Resize(parts.lists.list.size());
    char folder[kPathFieldBytes] = {};
    std::uint32_t albums = 0;
    for (std::uint32_t i = 0; i < parts.lists.list.size(); ++i) {
        const SongRecord& song = parts.lists.list[i];
        if (!IsUsed(song)) {
            break;
        }
        const long last = LastSeparator(song.path, kPathFieldBytes, parts.page);
        const std::size_t length = last < 0 ? 0 : static_cast<std::size_t>(last);
        if (std::memcmp(song.path, folder, length) == 0) {
            continue;
        }
        SongRecord& album = AlbumTable(parts)[albums++];
        album.state = SongState::Waiting;
        std::memcpy(album.path, song.path, length);
        album.size = i;
        std::memcpy(folder, song.path, length);
    }
    return albums;
}

// One past the list index of the album's last song.
std::uint32_t AlbumEnd(RunParts& parts, std::uint32_t album, std::uint32_t albums) {
    return album + 1 < albums ? AlbumTable(parts)[album + 1].size
                              : static_cast<std::uint32_t>(parts.lists.list.size());
}

// The album's Waiting songs: the numbers it needs at most.
std::uint32_t WaitingSongs(RunParts& parts, std::uint32_t album, std::uint32_t albums) {
    std::uint32_t waiting = 0;
    for (std::uint32_t i = AlbumTable(parts)[album].size; i < AlbumEnd(parts, album, albums); ++i) {
        if (!IsUsed(parts.lists.list[i])) {
            break;
        }
        if (parts.lists.list[i].state == SongState::Waiting) {
            ++waiting;
        }
    }
    return waiting;
}

// The numbers from the next one up to the last that no file in qMp3 held when the run began:
// a copy may have to skip the others, so only these are sure to be left before the wrap.
std::uint32_t NumbersBeforeWrap(const transfer_steps::RunValues& run) {
    std::uint32_t free = 0;
    for (std::uint32_t n = run.next; n <= transfer_steps::kLastNumber; ++n) {
        free += run.present.test(n) ? 0 : 1;
    }
    return free;
}

bool HasCandidate(RunParts& parts, std::uint32_t album, std::uint32_t albums) {
    return WaitingSongs(parts, album, albums) != 0;
}

// The album whose folder is currentAlbum, or -1.
long ResumedAlbum(RunParts& parts, std::uint32_t albums) {
    if (parts.settings.currentAlbum[0] == 0) {
        return -1;
    }
    for (std::uint32_t k = 0; k < albums; ++k) {
        if (std::strncmp(AlbumTable(parts)[k].path, parts.settings.currentAlbum, kPathFieldBytes) ==
            0) {
            return static_cast<long>(k);
        }
    }
    return -1;
}

// The r-th album not done, counting from 0; -1 when there are fewer.
long NthOpenAlbum(RunParts& parts, std::uint32_t r, std::uint32_t albums) {
    for (std::uint32_t k = 0; k < albums; ++k) {
        if (!IsDone(AlbumTable(parts)[k])) {
            if (r == 0) {
                return static_cast<long>(k);
            }
            --r;
        }
    }
    return -1;
}

// Hands the album's next songs to the encoders, from song `from` on, so that they work ahead
// of the copies within the album.
void WantAhead(RunParts& parts, transfer_steps::RunValues& run, std::uint32_t from,
               std::uint32_t end) {
    if (run.conversion == nullptr || run.conversion->encoders == nullptr) {
        return;
    }
    for (std::uint32_t j = from;
         j < end && run.conversion->encoders->Pending() < transfer_steps::kEncodeAhead; ++j) {
        const SongRecord& song = parts.lists.list[j];
        if (!IsUsed(song)) {
            break;
        }
        if (song.state == SongState::Waiting) {
            transfer_steps::WantEncoded(parts, run, j);
        }
    }
}

enum class AlbumStop {
    Finished,     // every Waiting song dealt with, or the run cannot go on
    Interrupted,  // a song did not fit: the run ends inside the album, which currentAlbum keeps
};

// Copies the Waiting songs of one album in list order.
AlbumStop CopyAlbum(RunParts& parts, transfer_steps::RunValues& run, std::uint32_t album,
                    std::uint32_t albums) {
    for (std::uint32_t i = AlbumTable(parts)[album].size; i < AlbumEnd(parts, album, albums); ++i) {
        if (!IsUsed(parts.lists.list[i])) {
            break;
        }
        if (parts.lists.list[i].state != SongState::Waiting) {
            continue;
        }
        WantAhead(parts, run, i, AlbumEnd(parts, album, albums));
        switch (transfer_steps::TransferSong(parts, run, i, album + 1)) {
            case SongOutcome::TooLarge:
                return AlbumStop::Interrupted;
            case SongOutcome::Failed:
                run.remaining = 0;
                return AlbumStop::Finished;
            case SongOutcome::Exhausted:
                return AlbumStop::Finished;
            case SongOutcome::Copied:
            case SongOutcome::Missing:
                break;
        }
    }
    return AlbumStop::Finished;
}

// Marks done every album with no Waiting song left; returns how many albums stay open.
std::uint32_t MarkAlbumsWithoutCandidates(RunParts& parts, std::uint32_t albums) {
    std::uint32_t albumsLeft = albums;
    for (std::uint32_t k = 0; k < albums; ++k) {
        if (!HasCandidate(parts, k, albums)) {
            MarkDone(AlbumTable(parts)[k]);
            --albumsLeft;
        }
    }
    return albumsLeft;
}

// The album to copy next: `current` while there is one (the album a run stopped in), else an
// open album drawn at random; -1 when none is left.
long NextAlbum(RunParts& parts, Random15& random, long current, std::uint32_t albumsLeft,
               std::uint32_t albums) {
    if (current >= 0) {
        return current;
    }
    if (albumsLeft == 0) {
        return -1;
    }
    return NthOpenAlbum(parts, random.Below(albumsLeft), albums);
}

// An album is not split across the wrap: one whose songs would pass the last number starts
// from the lowest free one. Missing songs may leave some of its numbers unused. False when the
// numbering cannot go on.
bool SettleAlbumNumbers(RunParts& parts, transfer_steps::RunValues& run, std::uint32_t album,
                        std::uint32_t albums) {
    return run.wrapped || WaitingSongs(parts, album, albums) <= NumbersBeforeWrap(run) ||
           transfer_steps::WrapNumbers(parts, run) == transfer_steps::NumberState::Ready;
}

}  // namespace

int TransferRandomAlbums(RunParts parts, bool convertAll) {
    transfer_steps::RunValues run = transfer_steps::StartRun(parts);

    ZeroImage(parts.lists.list);
    ZeroImage(parts.lists.scan);
    if (ReadSongList(parts.folder.Files(), parts.settings.songListName, parts.lists.list) == -1) {
        parts.run.failure.store(TransferFailure::ListUnreadable);
        return -1;
    }

    const std::uint32_t albums = BuildAlbumTable(parts);
    std::uint32_t albumsLeft = MarkAlbumsWithoutCandidates(parts, albums);
    transfer_steps::CountList(parts, run);
    transfer_steps::DecideNumbering(parts, run, convertAll);
    transfer_steps::NoteNumbersPresent(parts, run);
    const transfer_steps::RunTools tools(parts, convertAll, run);
    if (tools.EncoderMissing()) {
        return 1;  // nothing changed: the list stays as it is
    }

    // An album that a run stopped in is completed first, even one that is done by now.
    long current = ResumedAlbum(parts, albums);

    Random15 random;
    random.Seed(parts.folder.DrawSeed());

    while (run.remaining != 0 &&
           transfer_steps::SettleNextNumber(parts, run) == transfer_steps::NumberState::Ready) {
        current = NextAlbum(parts, random, current, albumsLeft, albums);
        if (current < 0) {
            break;
        }
        const auto album = static_cast<std::uint32_t>(current);
        if (!SettleAlbumNumbers(parts, run, album, albums)) {
            break;
        }
        std::memcpy(parts.settings.currentAlbum, AlbumTable(parts)[album].path, kSettingTextBytes);
        if (CopyAlbum(parts, run, album, albums) == AlbumStop::Interrupted) {
            break;
        }
        if (!IsDone(AlbumTable(parts)[album])) {
            MarkDone(AlbumTable(parts)[album]);
            --albumsLeft;
        }
        current = -1;
    }

    // A batch that cannot be placed leaves its songs Waiting; the run ends as after a failed
    // copy.
    static_cast<void>(transfer_steps::PlaceStagedCopies(parts, run));
    if (run.exhausted) {
        parts.run.failure.store(TransferFailure::NumbersExhausted);
    }
    return WriteSongList(parts.folder.Files(), parts.settings.songListName, parts.lists.list);
}

}  // namespace tunvale
