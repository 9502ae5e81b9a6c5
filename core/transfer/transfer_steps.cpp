#include "transfer/transfer_steps.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/codec.h"
#include "media/play_length.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "transfer/run_state.h"

namespace tunvale::transfer_steps {

namespace {

constexpr std::uint64_t kBytesPerMb = 1048576u;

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

// Marks every number 1..kLastNumber that an entry of qMp3 carries as "NNNN.<anything>": a
// copy under any extension, or anything else the user put there under such a name.
bool ListTakenNumbers(FileSystem& files, std::bitset<kLastNumber + 1>& taken) {
    std::vector<FolderEntry> entries;
    if (!files.ListFolder(kTransferFolder, entries)) {
        return false;
    }
    for (const FolderEntry& entry : entries) {
        const std::string& name = entry.name;
        if (name.size() < 5 || name[4] != '.') {
            continue;
        }
        int number = 0;
        bool digits = true;
        for (std::size_t i = 0; i < 4; ++i) {
            digits = digits && name[i] >= '0' && name[i] <= '9';
            number = number * 10 + (name[i] - '0');
        }
        if (digits && number >= 1) {
            taken.set(static_cast<std::size_t>(number));
        }
    }
    return true;
}

// True when the list's songs have more than one extension (letter case aside).
bool HoldsSeveralExtensions(const SongImage& list, CodePage page) {
    char first[kPathFieldBytes] = {};
    bool seen = false;
    for (const SongRecord& song : list) {
        if (!IsUsed(song)) {
            break;
        }
        char extension[kPathFieldBytes];
        ExtensionOf(song, extension);
        LowerAsciiInPlace(extension, std::strlen(extension), page);
        if (!seen) {
            std::memcpy(first, extension, sizeof first);
            seen = true;
        } else if (std::strcmp(first, extension) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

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

RunValues StartRun(RunParts& parts) {
    RunValues run;
    const std::int32_t capacity = parts.run.capacityMb.load(std::memory_order_relaxed);
    run.limit = capacity > 0 ? static_cast<std::uint64_t>(capacity) * kBytesPerMb : 0;
    parts.lists.count.store(0);
    return run;
}

void DecideNumbering(RunParts& parts, RunValues& run, bool convertAll) {
    // With songs of several formats in qMp3 a number is taken by a file of any extension, so
    // that 0042.flac and 0042.mp3 never stand side by side. A list of one format copied as it
    // is asks for its one name only, as it always has. The list itself tells too, so that a
    // list of several formats whose settings were lost keeps to the rule. A folder that cannot
    // be listed now fails the copies later; until then each name is asked.
    const Settings& settings = parts.settings;
    if (convertAll || settings.moreExtensions[0] != '\0' || settings.playerFormats[0] != '\0' ||
        HoldsSeveralExtensions(parts.lists.list, parts.page)) {
        run.anyExtension = true;
        ListTakenNumbers(parts.folder.Files(), run.present);
    }
}

void NoteNumbersPresent(RunParts& parts, RunValues& run) {
    if (!run.anyExtension) {
        ListTakenNumbers(parts.folder.Files(), run.present);
    }
}

void CountList(RunParts& parts, RunValues& run) {
    std::uint32_t inUse = 0;
    std::uint32_t notWaiting = 0;
    std::uint16_t highest = 0;
    for (const SongRecord& record : parts.lists.list) {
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
    parts.lists.count.store(inUse);
    // A list that breaks the prefix rule can make this wrap; the draws then simply find no
    // song and the run ends.
    run.remaining = inUse - notWaiting;
    run.next = highest >= kLastNumber ? kLastNumber + 1 : static_cast<std::uint16_t>(highest + 1);
}

NumberState WrapNumbers(RunParts& parts, RunValues& run) {
    if (!run.wrapped) {
        // The batch's files carry temporary names until placed: qMp3 would not show their
        // numbers as taken.
        if (!PlaceStagedCopies(parts, run)) {
            return NumberState::Unknown;
        }
        run.taken.reset();
        if (!ListTakenNumbers(parts.folder.Files(), run.taken)) {
            return NumberState::Unknown;
        }
        run.wrapped = true;
        run.next = 1;
    }
    return SettleNextNumber(parts, run);
}

NumberState SettleNextNumber(RunParts& parts, RunValues& run) {
    if (!run.wrapped) {
        if (run.next <= kLastNumber) {
            return NumberState::Ready;
        }
        return WrapNumbers(parts, run);
    }
    // Every number below the lowest free one was taken when qMp3 was listed, so going upwards
    // from it meets every free number once.
    while (run.next <= kLastNumber && run.taken.test(run.next)) {
        ++run.next;
    }
    if (run.next > kLastNumber) {
        run.exhausted = true;
        return NumberState::Exhausted;
    }
    return NumberState::Ready;
}

namespace {

// A song's name as a reader that opens it itself takes it (the files may bound where songs
// come from: see FileSystem::SongReadName); a relative one is taken from the working folder.
// Empty when the song may not be read.
std::string ReadName(RunParts& parts, const char* source, OwnedFd& hold) {
    const std::string name = parts.folder.Files().SongReadName(source, hold);
    if (name.empty() || name[0] == kSeparator) {
        return name;
    }
    return "/proc/self/fd/" + std::to_string(parts.folder.Fd()) + "/" + name;
}

}  // namespace

bool PrepareConversion(const RunParts& parts, bool convertAll, Conversion& conversion) {
    conversion.rule = ConversionRule(parts.settings.playerFormats, convertAll, parts.page);
    if (!conversion.rule.Active()) {
        return false;
    }
    conversion.options.vbrQuality = parts.settings.mp3Quality;
    conversion.options.cover = parts.settings.withCover != 0;
    if (parts.run.dryRun) {
        return true;  // judged by estimates: no encoder runs
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    conversion.encoders = std::make_unique<Encoders>(conversion.options, cores);
    return true;
}

namespace {

// True when a waiting song of the list is one the rule encodes.
bool ListNeedsEncoding(const RunParts& parts, const ConversionRule& rule) {
    const std::uint32_t count = parts.lists.count.load();
    for (std::uint32_t i = 0; i < count && i < parts.lists.list.size(); ++i) {
        char extension[kPathFieldBytes];
        if (IsCandidate(parts.lists.list[i])) {
            ExtensionOf(parts.lists.list[i], extension);
            if (rule.Converts(extension)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

RunTools::RunTools(RunParts& parts, bool convertAll, RunValues& run) {
    if (PrepareConversion(parts, convertAll, conversion_)) {
        run.conversion = &conversion_;
        encoderMissing_ = Codec() == nullptr && ListNeedsEncoding(parts, conversion_.rule);
        if (encoderMissing_) {
            NoteEncoderMissing(parts);
        }
    }
}

void NoteEncoderMissing(RunParts& parts) {
    parts.run.failure.store(TransferFailure::EncoderMissing);
}

void WantEncoded(RunParts& parts, RunValues& run, std::size_t index) {
    if (run.conversion == nullptr || run.conversion->encoders == nullptr) {
        return;
    }
    const SongRecord& song = parts.lists.list[index];
    char extension[kPathFieldBytes];
    ExtensionOf(song, extension);
    if (!run.conversion->rule.Converts(extension)) {
        return;
    }
    char source[kPathFieldBytes + 1] = {};
    std::memcpy(source, song.path, kPathFieldBytes);
    OwnedFd hold;
    std::string name = ReadName(parts, source, hold);
    if (name.empty()) {
        name = "/";  // no song: the encoder finds it unreadable, as a song gone missing
    }
    run.conversion->encoders->Want(index, std::move(name), std::move(hold));
}

namespace {

// True when `bytes` more still fit the run's capacity. used never passes limit, so this
// cannot wrap where used + bytes could.
bool Fits(const RunValues& run, std::uint64_t bytes) {
    return bytes <= run.limit - run.used;
}

// The song cannot go this run; Missing takes it out of the draws until the list is reset.
SongOutcome MarkMissing(RunParts& parts, RunValues& run, SongRecord& song) {
    song.state = SongState::Missing;
    --run.remaining;
    parts.run.failedCount.fetch_add(1);
    return SongOutcome::Missing;
}

// What one copy reads and how many bytes it puts into qMp3: the song's own file, or its
// encoded MP3, which `encoded` holds open until the copy has read it.
struct CopySource {
    char song[kPathFieldBytes + 1] = {};  // the stored path, NUL-terminated
    std::uint64_t bytes = 0;
    EncodedSong encoded;
    std::string encodedPath;

    const char* Path() const { return encodedPath.empty() ? song : encodedPath.c_str(); }
};

void SetMp3(char (&extension)[kPathFieldBytes]) {
    std::memset(extension, 0, sizeof extension);
    std::memcpy(extension, "mp3", 3);
}

// Takes the song's MP3 from the encoders in place of its own file, once its estimate fits;
// the copy is then named .mp3. The outcome that ends the song here, or nothing when the MP3 is
// ready to be copied.
std::optional<SongOutcome> TakeEncoded(RunParts& parts, RunValues& run, std::size_t index,
                                       CopySource& source, char (&extension)[kPathFieldBytes]) {
    SongRecord& song = parts.lists.list[index];
    OwnedFd hold;
    const std::string name = ReadName(parts, source.song, hold);
    const int lengthMs =
        name.empty() ? 0 : PlayLengthMs(name.c_str(), parts.folder.Fd()).value_or(0);
    const std::uint64_t estimate = EstimateMp3Bytes(lengthMs, run.conversion->options.vbrQuality);
    if (!Fits(run, estimate)) {
        return SongOutcome::TooLarge;
    }
    if (parts.run.dryRun) {
        source.bytes = estimate;
        SetMp3(extension);
        return std::nullopt;
    }
    WantEncoded(parts, run, index);
    source.encoded = run.conversion->encoders->Take(index);
    switch (source.encoded.outcome) {
        case EncodeOutcome::Encoded:
            break;
        case EncodeOutcome::Unreadable:
        case EncodeOutcome::Undecodable:
            // Named in the run's messages; a reset of the list brings it back.
            MarkMissing(parts, run, song);
            parts.run.notDecoded.emplace_back(source.song);
            return SongOutcome::Missing;
        case EncodeOutcome::EncoderMissing:
            NoteEncoderMissing(parts);
            return SongOutcome::Failed;
        default:
            return SongOutcome::Failed;
    }
    // The true size is what the run accounts; a song that does not fit after all is not
    // written, and ends the run as any song too large does.
    if (!Fits(run, source.encoded.bytes)) {
        return SongOutcome::TooLarge;
    }
    source.bytes = source.encoded.bytes;
    source.encodedPath = source.encoded.Path();
    SetMp3(extension);
    return std::nullopt;
}

// Moves run.next up to a number whose name in qMp3 is free and forms that name in `target`.
// Any entry blocks a name, a link that leads nowhere too: the copy could not take it. The
// outcome that ends the song here, or nothing when `target` is free.
std::optional<SongOutcome> FindFreeTarget(RunParts& parts, RunValues& run, FileSystem& files,
                                          const char (&extension)[kPathFieldBytes],
                                          char (&target)[kPathFieldBytes]) {
    for (;; ++run.next) {
        switch (SettleNextNumber(parts, run)) {
            case NumberState::Ready:
                break;
            case NumberState::Exhausted:
                return SongOutcome::Exhausted;
            case NumberState::Unknown:
                return SongOutcome::Failed;
        }
        if (!FormatTarget(target, run.next, extension)) {
            return SongOutcome::Failed;
        }
        if (!(run.anyExtension && run.present.test(run.next)) && !files.NameTaken(target)) {
            return std::nullopt;
        }
    }
}

// Writes the copy under its temporary name and adds it to the run's batch, with what undoes
// its bookkeeping should it not be placed.
bool StageInBatch(FileSystem& files, RunValues& run, const CopySource& source, const char* target,
                  std::size_t index, std::uint16_t formerNumber) {
    StagedCopy copy;
    if (!files.StageCopy(source.Path(), target, copy)) {
        return false;
    }
    run.staged.push_back(std::move(copy));
    run.stagedSongs.push_back({index, source.bytes, formerNumber});
    run.stagedBytes += source.bytes;
    return true;
}

// The song is copied as far as the run can tell: its number, the progress line and the run's
// counts.
void NoteCopied(RunParts& parts, RunValues& run, SongRecord& song, std::uint32_t position,
                std::uint64_t bytes) {
    song.number = run.next;
    char line[kProgressLineBytes];
    FormatInto(line, "     %04d  /  %04d  |%10d", static_cast<int>(position),
               static_cast<int>(parts.lists.count.load()), static_cast<int>(bytes));
    parts.run.progressLine.Store(line);
    run.used += bytes;
    --run.remaining;
    ++run.next;
    parts.run.copiedCount.fetch_add(1);
    parts.run.copiedBytes.store(static_cast<std::int64_t>(run.used));
    song.state = SongState::Transferred;
}

// Places the batch once it is full; false when it could not be placed.
bool PlaceBatchWhenFull(RunParts& parts, RunValues& run) {
    if (run.stagedBytes >= kBatchBytes || run.staged.size() >= kBatchCopies) {
        return PlaceStagedCopies(parts, run);
    }
    return true;
}

}  // namespace

SongOutcome TransferSong(RunParts& parts, RunValues& run, std::size_t index,
                         std::uint32_t position) {
    SongRecord& song = parts.lists.list[index];
    if (parts.run.stopAsked.load()) {
        return SongOutcome::Failed;  // the song stays Waiting; the run winds up as after a failure
    }

    char extension[kPathFieldBytes];
    ExtensionOf(song, extension);
    const bool convert = run.conversion != nullptr && run.conversion->rule.Converts(extension);

    // A song to be encoded is judged by its estimate, then by its true size, instead.
    if (!convert && !Fits(run, song.size)) {
        return SongOutcome::TooLarge;
    }

    CopySource source;
    std::memcpy(source.song, song.path, kPathFieldBytes);
    FileSystem& files = parts.folder.Files();
    if (!files.Exists(source.song)) {
        return MarkMissing(parts, run, song);
    }
    source.bytes = song.size;
    if (convert) {
        if (const std::optional<SongOutcome> ended =
                TakeEncoded(parts, run, index, source, extension)) {
            return *ended;
        }
    }

    char target[kPathFieldBytes];
    if (const std::optional<SongOutcome> ended =
            FindFreeTarget(parts, run, files, extension, target)) {
        return *ended;
    }
    if (!StageInBatch(files, run, source, target, index, song.number)) {
        return SongOutcome::Failed;
    }
    NoteCopied(parts, run, song, position, source.bytes);
    if (parts.run.dryRun) {
        parts.run.planned.push_back(
            {song.number, target + std::strlen(kTransferFolder) + 1, source.song, source.bytes});
    }
    return PlaceBatchWhenFull(parts, run) ? SongOutcome::Copied : SongOutcome::Failed;
}

bool PlaceStagedCopies(RunParts& parts, RunValues& run) {
    const std::size_t placed = parts.folder.Files().PlaceCopies(run.staged);
    for (std::size_t i = placed; i < run.stagedSongs.size(); ++i) {
        const StagedSong& staged = run.stagedSongs[i];
        SongRecord& song = parts.lists.list[staged.index];
        song.state = SongState::Waiting;
        song.number = staged.formerNumber;
        run.used -= staged.bytes;
        ++run.remaining;
        parts.run.copiedCount.fetch_sub(1);
    }
    const bool whole = placed == run.stagedSongs.size();
    parts.run.copiedBytes.store(static_cast<std::int64_t>(run.used));
    run.staged.clear();
    run.stagedSongs.clear();
    run.stagedBytes = 0;
    return whole;
}

}  // namespace tunvale::transfer_steps
