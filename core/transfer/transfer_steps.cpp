#include "transfer/transfer_steps.h"

#include <cstring>

#include "platform/file_system.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "transfer/run_state.h"

namespace tunvale::transfer_steps {

namespace {

constexpr std::uint64_t kBytesPerMb = 1048576u;

// The extension of a stored path: the bytes after its last '.', up to the NUL or the end of
// the field. No '.' at all, or a '.' only at byte 0, gives an empty extension.
void ExtensionOf(const SongRecord& record, char (&extension)[kPathFieldBytes]) {
    std::memset(extension, 0, sizeof extension);
    std::size_t end = 0;
    std::size_t lastDot = 0;
    while (end < kPathFieldBytes && record.path[end] != 0) {
        if (record.path[end] == '.') {
            lastDot = end;
        }
        ++end;
    }
    if (lastDot > 0) {
        std::memcpy(extension, record.path + lastDot + 1, end - lastDot - 1);
    }
}

// "qMp3/%04d.%s". False when the name would not fit the buffer, or when the extension holds
// a folder separator (its '.' lay in a folder name), which could lead the copy out of qMp3.
bool FormatTarget(char (&target)[kPathFieldBytes], std::uint16_t number,
                  const char (&extension)[kPathFieldBytes]) {
    if (std::memchr(extension, kSeparator, std::strlen(extension)) != nullptr) {
        return false;
    }
    const int length =
        FormatInto(target, "%s/%04d.%s", kTransferFolder, static_cast<int>(number), extension);
    return length >= 0 && static_cast<std::size_t>(length) < sizeof target;
}

}  // namespace

RunValues StartRun() {
    RunValues run;
    const std::int32_t capacity = CapacityMb.load(std::memory_order_relaxed);
    run.limit = capacity > 0 ? static_cast<std::uint64_t>(capacity) * kBytesPerMb : 0;
    SongCount.store(0);
    return run;
}

void CountList(RunValues& run) {
    std::uint32_t inUse = 0;
    std::uint32_t notWaiting = 0;
    std::uint16_t highest = 0;
    for (const SongRecord& record : ListImage) {
        if (IsUsed(record)) {
            ++inUse;
        }
        if (record.state != SongState::Waiting) {
            ++notWaiting;
        }
        if (record.number > highest) {
            highest = record.number;
        }
    }
    SongCount.store(inUse);
    // A list that breaks the prefix rule can make this wrap; the draws then simply find no
    // song and the run ends.
    run.remaining = inUse - notWaiting;
    run.next = highest >= kLastNumber ? kLastNumber + 1 : static_cast<std::uint16_t>(highest + 1);
}

SongOutcome TransferSong(RunValues& run, std::size_t index, std::uint32_t position) {
    SongRecord& song = ListImage[index];

    // used never passes limit, so this cannot wrap where used + size could.
    if (song.size > run.limit - run.used) {
        return SongOutcome::TooLarge;
    }

    char extension[kPathFieldBytes];
    ExtensionOf(song, extension);
    char target[kPathFieldBytes];
    bool targetUsable = FormatTarget(target, run.next, extension);

    char source[kPathFieldBytes + 1] = {};
    std::memcpy(source, song.path, kPathFieldBytes);
    FileSystem& files = Files();
    if (!files.Exists(source)) {
        song.state = SongState::Missing;
        --run.remaining;
        FailedCount.fetch_add(1);
        return SongOutcome::Missing;
    }
    if (!targetUsable) {
        return SongOutcome::Failed;
    }

    // Any entry blocks a name, a link that leads nowhere too: the copy could not take it.
    while (files.NameTaken(target)) {
        ++run.next;
        if (run.next > kLastNumber) {
            return SongOutcome::Exhausted;
        }
        targetUsable = FormatTarget(target, run.next, extension);
        if (!targetUsable) {
            return SongOutcome::Failed;
        }
    }
    if (run.next > kLastNumber) {
        return SongOutcome::Exhausted;
    }

    if (!files.CopyNoOverwrite(source, target)) {
        return SongOutcome::Failed;
    }

    song.number = run.next;
    char line[kProgressLineBytes];
    FormatInto(line, "     %04d  /  %04d  |%10d", static_cast<int>(position),
               static_cast<int>(SongCount.load()), static_cast<int>(song.size));
    ProgressLine.Store(line);
    run.used += song.size;
    --run.remaining;
    ++run.next;
    CopiedCount.fetch_add(1);
    CopiedBytes.store(static_cast<std::int64_t>(run.used));
    song.state = SongState::Transferred;
    return SongOutcome::Copied;
}

}  // namespace tunvale::transfer_steps
