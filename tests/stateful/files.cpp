/*
 * Converts between the files on the stick and the values the tests compare. ListBytes packs songs
 * into fixed-size, zero-padded records, and ParseList unpacks them, checking the padding and the
 * total size as well. Scan walks a collection and gives each song the path form that Stored
 * defines, which Real turns back into a path that can be opened. The state kept between calls is
 * the vector in RealFlacs: its first call runs ffmpeg and the MP3 encoder, and later calls return
 * the same vector.
 */
#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "media/mp3_encode.h"

namespace tunvale::stateful {

namespace fs = std::filesystem;

std::optional<std::string> ReadBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[1 << 16];
    // One read may return fewer bytes than the buffer holds, so reading goes on until read gives 0
    // or fails.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path);
    }
    // A short write counts as a failure just as an error does: 60 of 100 bytes written throws.
    // O_TRUNC has already dropped the old content by then.
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path);
    }
    ::close(fd);
}

std::string Stored(const std::string& real) {
    std::string stored;
    for (const char c : real) {
        stored.push_back(c);
        // "/m/a.mp3" becomes "//m//a.mp3".
        if (c == '/') {
            stored.push_back('/');
        }
    }
    return stored;
}

std::string Real(const std::string& stored) {
    std::string real;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        real.push_back(stored[i]);
        // Skips the second slash of a pair, so "//m//a.mp3" gives "/m/a.mp3". A single slash is
        // kept, which leaves a path that is already real unchanged.
        if (stored[i] == '/' && i + 1 < stored.size() && stored[i + 1] == '/') {
            ++i;
        }
    }
    return real;
}

std::string ContentOf(const std::string& real) {
    return "song " + real + "\n";
}

std::string AlbumFolder(const std::string& stored) {
    const std::size_t slash = stored.rfind('/');
    // The search finds the second slash of the last pair, so the first one stays in the result:
    // "//m//a//t.mp3" gives "//m//a/".
    return slash == std::string::npos ? std::string() : stored.substr(0, slash);
}

std::string ExtensionOf(const std::string& stored) {
    const std::size_t dot = stored.rfind('.');
    // A dot at the very start does not begin an extension: ".mp3" gives an empty string, "t.mp3"
    // gives "mp3".
    return dot == std::string::npos || dot == 0 ? std::string() : stored.substr(dot + 1);
}

const std::vector<RealFlac>& RealFlacs() {
    // The lambda runs once, on the first call, and callers may keep references and pointers into
    // the vector because it lives until the program ends.
    static const std::vector<RealFlac> flacs = [] {
        std::vector<RealFlac> made;
        char folder[] = "/dev/shm/tunvale-stateful-flacs-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            return made;
        }
        for (const int frequency : {330, 550, 770}) {
            const std::string path =
                std::string(folder) + "/" + std::to_string(frequency) + ".flac";
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                ":duration=0.3 -metadata title=Tone" + std::to_string(frequency) + " -c:a flac '" +
                path + "' </dev/null >/dev/null 2>&1";
            RealFlac flac;
            std::optional<std::string> bytes;
            // The file is read only after ffmpeg has exited with 0. The first failure ends the
            // loop, and the FLACs finished before it are kept.
            if (std::system(command.c_str()) != 0 || !(bytes = ReadBytes(path))) {
                break;
            }
            flac.bytes = *bytes;
            bool encoded = true;
            for (const int quality : kQualities) {
                Mp3EncodeOptions options;
                options.vbrQuality = quality;
                // Once one quality has failed, the && skips the remaining encodes. A FLAC joins
                // the vector only with an entry for each of kQualities, which World::EncodedOf
                // needs for its lookup.
                encoded = encoded && EncodeToMp3(path.c_str(), options, flac.mp3[quality]) ==
                                         EncodeOutcome::Encoded;
            }
            if (!encoded) {
                break;
            }
            made.push_back(std::move(flac));
        }
        std::error_code error;
        // The bytes are in memory by now, so the folder can go; the error code keeps a failed
        // removal from throwing.
        fs::remove_all(folder, error);
        if (made.empty()) {
            std::printf("stateful: no real FLACs (ffmpeg missing?): converted copies go unseen\n");
        }
        return made;
    }();
    return flacs;
}

std::optional<SongVector> ParseList(const std::string& bytes, std::string& problem) {
    SongVector songs;
    if (bytes.size() % kRecord != 0) {
        problem = "size " + std::to_string(bytes.size()) + " is no whole number of records";
        return std::nullopt;
    }
    const std::size_t records = bytes.size() / kRecord;
    bool ended = false;
    for (std::size_t i = 0; i < records; ++i) {
        SongRecord record;
        std::memcpy(&record, bytes.data() + i * kRecord, kRecord);
        // The first unused record ends the songs. From there on each record must be zero in every
        // byte, not just in its path, and a used one is an error.
        if (!IsUsed(record)) {
            ended = true;
            const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data() + i * kRecord);
            if (std::any_of(raw, raw + kRecord, [](unsigned char b) { return b != 0; })) {
                problem = "record " + std::to_string(i) + " after the last song is not zero";
                return std::nullopt;
            }
            continue;
        }
        if (ended) {
            problem = "song at record " + std::to_string(i) + " after an empty one";
            return std::nullopt;
        }
        Song song;
        song.state = static_cast<std::uint16_t>(record.state);
        song.number = record.number;
        // strnlen stops at the field's end, so a path that fills the field without a closing zero
        // is not read past it.
        song.path.assign(record.path, strnlen(record.path, kPathFieldBytes));
        song.size = record.size;
        songs.push_back(song);
    }
    // A list has at least kSongListRecords records and grows past that by exactly one per song. An
    // empty file passes the modulo check above but is refused here, as are spare zero records
    // behind a longer list.
    const std::size_t expected = std::max(songs.size(), kSongListRecords) * kRecord;
    if (bytes.size() != expected) {
        problem = "a list of " + std::to_string(songs.size()) + " songs is " +
                  std::to_string(bytes.size()) + " bytes, not " + std::to_string(expected);
        return std::nullopt;
    }
    return songs;
}

std::string ListBytes(const SongVector& songs) {
    std::string bytes(std::max(songs.size(), kSongListRecords) * kRecord, '\0');
    for (std::size_t i = 0; i < songs.size(); ++i) {
        SongRecord record{};
        record.state = static_cast<SongState>(songs[i].state);
        record.number = songs[i].number;
        // At most kPathFieldBytes - 1 bytes are copied, so the last byte of the field keeps the
        // zero from record{} and ends the path.
        std::memcpy(record.path, songs[i].path.data(),
                    std::min(songs[i].path.size(), kPathFieldBytes - 1));
        record.size = songs[i].size;
        std::memcpy(bytes.data() + i * kRecord, &record, kRecord);
    }
    return bytes;
}

std::string Describe(const Song& song) {
    std::ostringstream out;
    out << "{state " << song.state << ", number " << song.number << ", size " << song.size << ", "
        << Real(song.path) << "}";
    return out.str();
}

int NumberOfName(const std::string& name) {
    // Just the four digits and the dot are checked, so "0042.flac" gives 42 as well. "0000.mp3"
    // gives 0, the same as a name without a number.
    if (name.size() < 5 || name[4] != '.') {
        return 0;
    }
    int number = 0;
    for (int i = 0; i < 4; ++i) {
        if (name[static_cast<std::size_t>(i)] < '0' || name[static_cast<std::size_t>(i)] > '9') {
            return 0;
        }
        number = number * 10 + (name[static_cast<std::size_t>(i)] - '0');
    }
    return number;
}

std::string NameOfNumber(int number) {
    char name[16];
    // Zero-padding to four digits is what NumberOfName relies on: 42 gives "0042.mp3". A number
    // above 9999 would put a fifth digit where it expects the dot.
    std::snprintf(name, sizeof name, "%04d.mp3", number);
    return name;
}

namespace {

// The scan of a folder as the model has it: songs (of `extensions`) in name order, folders
// entered in the same order. The test's own names are lower-case letters and digits, whose byte
// order is the scan's order.
void ScanInto(const std::string& folder, const std::string& stored,
              const std::vector<std::string>& extensions, SongVector& songs) {
    // A directory iterator promises no order, so the entries are gathered and sorted before use. A
    // folder that cannot be opened yields no entries.
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            // The stored prefix grows with the folder, always ending in a doubled separator, so
            // that a name can be appended directly.
            ScanInto(entry.path().string(), stored + name + "//", extensions, songs);
        } else if (const std::string extension = ExtensionOf(name);
                   !extension.empty() &&
                   std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
            Song song;
            song.path = stored + name;
            song.size = static_cast<std::uint32_t>(entry.file_size());
            songs.push_back(song);
        }
    }
}

}  // namespace

SongVector Scan(const std::string& folder, const std::vector<std::string>& extensions) {
    SongVector songs;
    // The folder comes without a trailing slash: "/m/c00" gives the prefix "//m//c00//", while
    // "/m/c00/" would give four slashes at the end.
    ScanInto(folder, Stored(folder) + "//", extensions, songs);
    return songs;
}

}  // namespace tunvale::stateful
