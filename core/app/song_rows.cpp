/*
 * Turns a session's song records into display rows and into the summary of the loaded list. Item
 * values are checked against that list in one place, RecordOf; the row lookup and the is-it-a-song
 * test both go through it, so they agree on which values are songs. The scan rows come from a
 * separate image, session.lists.scan, and share only the row building.
 */
#include "app/song_rows.h"

#include <cstring>

#include "app/song_list.h"
#include "store/song_list.h"
#include "store/song_row.h"

namespace tunvale::app {

static_assert(kMostSongs == kSongListLimit);

namespace {

SongRowState RowState(SongState state) {
    switch (state) {
        case SongState::Waiting:
            return SongRowState::Waiting;
        case SongState::Transferred:
            return SongRowState::Transferred;
        case SongState::Missing:
            return SongRowState::Missing;
        case SongState::PathTooLong:
            return SongRowState::PathTooLong;
        case SongState::Excluded:
            return SongRowState::Excluded;
    }
    // A state value that matches no enumerator falls out of the switch and ends here. There is no
    // default label, so a compiler that warns about switches can point out a new state left
    // unmapped.
    return SongRowState::Other;
}

SongRow MakeRow(const SongRecord& record, unsigned entry, CodePage page) {
    SongRow row;
    row.entry = entry;
    row.state = RowState(record.state);
    char text[kSongRowBytes];
    // The call fills the buffer and returns the length; both arguments are evaluated before assign
    // reads the buffer.
    row.text.assign(text, FormatSongRow(record, entry, text, page));
    // Bounded, because a path that fills its whole field has no NUL to stop at.
    row.path.assign(record.path, strnlen(record.path, kPathFieldBytes));
    return row;
}

const SongRecord* RecordOf(const Session& session, unsigned value) {
    const SongImage& image = session.lists.list;
    // The lower bound is tested first, so the unsigned subtraction cannot wrap. With three songs,
    // kFirstSongRowValue + 2 is the last value accepted.
    if (value < kFirstSongRowValue || value - kFirstSongRowValue >= image.size()) {
        return nullptr;
    }
    return &image[value - kFirstSongRowValue];
}

}  // namespace

const char* SongRowHeader() {
    return kSongRowHeader;
}

std::optional<SongRow> ListSongRow(const Session& session, unsigned value) {
    const SongRecord* record = RecordOf(session, value);
    if (record == nullptr) {
        return std::nullopt;
    }
    // RecordOf takes index value - kFirstSongRowValue, so this entry number equals index + 1 only
    // while kFirstSongRowValue is 2.
    return MakeRow(*record, value - 1, session.codePage);
}

bool IsListSong(const Session& session, unsigned value) {
    return RecordOf(session, value) != nullptr;
}

std::vector<SongRow> ScannedSongRows(const Session& session) {
    std::vector<SongRow> rows;
    const SongImage& scanned = session.lists.scan;
    // The first unused record ends the list, even if used ones follow it.
    for (std::size_t i = 0; i < scanned.size() && IsUsed(scanned[i]); ++i) {
        rows.push_back(MakeRow(scanned[i], static_cast<unsigned>(i + 1), session.codePage));
    }
    return rows;
}

ListSummary SummarizeList(const Session& session) {
    const WaitingShare share = CountWaiting(session.lists.list, session.lists.count.load());
    char text[kSummaryBytes];
    FormatWaitingSummary(session.speech, share, text);
    return {share.count, share.waiting, share.percent, text};
}

}  // namespace tunvale::app
