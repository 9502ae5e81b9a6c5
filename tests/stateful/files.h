// The stick's files as the sequences read and write them: the song list's records, the stored
// form of a path, the names in qMp3, a collection as a scan finds it, and the real FLACs of the
// mixed collections.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/song_list.h"
#include "world.h"

namespace tunvale::stateful {

inline constexpr int kLastNumber = 9999;
inline constexpr std::size_t kRecord = kSongRecordSize;
inline constexpr const char* kList = "qPlayLst.dat";

// A file's bytes, or nothing when it cannot be opened.
std::optional<std::string> ReadBytes(const std::string& path);
// Replaces the file's bytes; throws when it cannot.
void WriteBytes(const std::string& path, const std::string& bytes);

// The stored form of a path: every separator written twice.
std::string Stored(const std::string& real);
std::string Real(const std::string& stored);
// A song's bytes name it, so a copy shows which song it is.
std::string ContentOf(const std::string& real);
// The album folder of a stored path: its bytes before the last separator.
std::string AlbumFolder(const std::string& stored);
// The extension of a stored path, as a run takes it: the bytes after its last '.'.
std::string ExtensionOf(const std::string& stored);

// The MP3 qualities (MP3Q) the sequences set; the first is the default.
inline constexpr int kQualities[] = {2, 0, 9};

// Real FLACs of a fraction of a second, each with its MP3 as a run encodes it at each of
// kQualities; made once per run. None when ffmpeg is not there (the mixed collections then hold
// undecodable songs only).
struct RealFlac {
    std::string bytes;
    std::map<int, std::string> mp3;  // by quality
};

const std::vector<RealFlac>& RealFlacs();

// The song list file as records: the songs (the prefix up to the first empty path), or the
// reason the file breaks the layout.
std::optional<SongVector> ParseList(const std::string& bytes, std::string& problem);
std::string ListBytes(const SongVector& songs);
std::string Describe(const Song& song);

// The number a qMp3 name carries ("0042.mp3" -> 42), or 0.
int NumberOfName(const std::string& name);
std::string NameOfNumber(int number);

// The scan of a folder as the model has it: songs (of `extensions`) in name order, folders
// entered in the same order.
SongVector Scan(const std::string& folder, const std::vector<std::string>& extensions);

}  // namespace tunvale::stateful
