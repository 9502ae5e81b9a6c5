/*
 * Song records become text rows here, and rows are ordered by that same text, so sorting follows
 * what is displayed. The columns before the path are written through a bounded writer into the
 * caller's buffer, and the display path is added behind them. A comparison formats those columns
 * alone first and builds whole rows only on a tie. Separately, the waiting songs are tallied into
 * a small struct that the summary line is printed from. No record is changed.
 */
#include "store/song_row.h"

#include <cstdint>
#include <cstring>

#include "platform/language.h"
#include "platform/text.h"
#include "store/song_list_ops.h"

namespace tunvale {

namespace {

// Appends text to a row without ever passing its last byte (kept for the NUL).
class RowWriter {
  public:
    explicit RowWriter(char (&out)[kSongRowBytes]) : out_(out) {}

    void Text(const char* text, std::size_t length) {
        // Unsigned, so used_ must stay at or below kSongRowBytes - 1. Text keeps that itself by
        // cutting what does not fit; Advance does not check.
        const std::size_t room = kSongRowBytes - 1 - used_;
        const std::size_t take = length < room ? length : room;
        std::memcpy(out_ + used_, text, take);
        used_ += take;
    }
    template <std::size_t N>
    void Literal(const char (&text)[N]) {
        Text(text, N - 1);
    }

    // A signed decimal number right-aligned to `width` characters, padded with `pad` (blanks
    // go before the sign, zeros after it), as printf's %<width>d and %0<width>d write it.
    void Number(std::int64_t value, std::size_t width, char pad) {
        char digits[24];
        std::size_t count = 0;
        // Negated as unsigned, because the lowest 64-bit value has no positive signed counterpart.
        std::uint64_t magnitude =
            value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        // Runs at least once so that zero yields a digit; digits are collected last one first.
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        const std::size_t length = count + (value < 0 ? 1 : 0);
        char buffer[48];
        std::size_t at = 0;
        if (pad == ' ') {
            for (std::size_t i = length; i < width; ++i) {
                buffer[at++] = ' ';
            }
        }
        if (value < 0) {
            buffer[at++] = '-';
        }
        if (pad == '0') {
            for (std::size_t i = length; i < width; ++i) {
                buffer[at++] = '0';
            }
        }
        while (count > 0) {
            buffer[at++] = digits[--count];
        }
        Text(buffer, at);
    }

    std::size_t Finish() {
        out_[used_] = 0;
        return used_;
    }

    // These let an outside formatter write straight into the row. Room counts the NUL's byte too,
    // unlike the room in Text.
    char* Cursor() { return out_ + used_; }
    std::size_t Room() const { return kSongRowBytes - used_; }
    void Advance(std::size_t bytes) { used_ += bytes; }

  private:
    char* out_;
    std::size_t used_ = 0;
};

constexpr SongRecord kEmptyRecord{};

const SongRecord& RecordForValue(const SongImage& image, unsigned value) {
    // Values 0 and 1 wrap to a huge index, so they get the empty record like any value past the
    // end.
    const std::size_t index = value - 2u;
    return index < image.size() ? image[index] : kEmptyRecord;
}

}  // namespace

namespace {

// Everything of a row before the display path.
void FormatColumns(RowWriter& row, const SongRecord& record, unsigned entryNumber) {
    row.Literal("  ");
    row.Number(static_cast<std::uint16_t>(record.state), 0, ' ');
    row.Literal(" |  ");
    row.Number(record.number, 4, '0');
    row.Literal("  | ");
    // Sizes from 2 GiB up show as negative: 3,000,000,000 prints as -1294967296, one character
    // wider than the column.
    row.Number(static_cast<std::int32_t>(record.size), 10, ' ');
    row.Literal(" |  ");
    row.Number(static_cast<int>(entryNumber), 4, '0');
    row.Literal("  | ");
}

}  // namespace

std::size_t FormatSongRow(const SongRecord& record, unsigned entryNumber,
                          char (&out)[kSongRowBytes], CodePage page) {
    RowWriter row(out);
    FormatColumns(row, record, entryNumber);
    row.Advance(DisplayPath(record.path, kPathFieldBytes, row.Cursor(), row.Room(), page));
    row.Literal(" ");
    return row.Finish();
}

int CompareSongRows(const SongImage& image, unsigned valueA, unsigned valueB, CodePage page) {
    if (valueA < 2) {
        return -1;
    }
    if (valueB < 2) {
        return 1;
    }
    const SongRecord& recordA = RecordForValue(image, valueA);
    const SongRecord& recordB = RecordForValue(image, valueB);
    // The number columns almost always decide (entry numbers differ between rows), so the
    // paths are formatted only when they do not.
    char rowA[kSongRowBytes];
    char rowB[kSongRowBytes];
    RowWriter columnsA(rowA);
    RowWriter columnsB(rowB);
    FormatColumns(columnsA, recordA, valueA - 1);
    FormatColumns(columnsB, recordB, valueB - 1);
    const std::size_t lengthA = columnsA.Finish();
    const std::size_t lengthB = columnsB.Finish();
    const std::size_t common = lengthA < lengthB ? lengthA : lengthB;
    // Both column texts are prefixes of their full rows, so the first differing byte already gives
    // the full rows' order. It is text order: with equal earlier columns, entry 10000 sorts before
    // 9999.
    for (std::size_t i = 0; i < common; ++i) {
        const auto a = static_cast<unsigned char>(rowA[i]);
        const auto b = static_cast<unsigned char>(rowB[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    FormatSongRow(recordA, valueA - 1, rowA, page);
    FormatSongRow(recordB, valueB - 1, rowB, page);
    return CompareText(rowA, rowB);
}

WaitingShare CountWaiting(const SongImage& image, std::uint32_t count) {
    WaitingShare share;
    share.count = count;
    // The tally ends at the first empty path even when count is larger, yet share.count keeps the
    // number passed in.
    for (std::uint32_t i = 0; i < count && i < image.size() && IsUsed(image[i]); ++i) {
        share.waiting += image[i].state == SongState::Waiting ? 1 : 0;
    }
    if (count != 0) {
        // Multiplied before dividing to keep the fraction: 2 waiting of 3 gives 66, which the
        // summary shows as 34 used.
        share.percent = share.waiting * 100u / count;
    }
    return share;
}

void FormatWaitingSummary(const Speech& speech, const WaitingShare& share,
                          char (&out)[kSummaryBytes]) {
    if (share.waiting == 0) {
        FormatInto(out, "Empty!");
        return;
    }
    // The last figure is the share already used; the waiting share is truncated, so it rounds up.
    FormatInto(out, speech.Tr("残 %d / %d件中 (消化率%d%%)"), static_cast<int>(share.waiting),
               static_cast<int>(share.count), static_cast<int>(100 - share.percent));
}

}  // namespace tunvale
