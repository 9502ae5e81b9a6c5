/*
 * Hands length questions to the media code; SongLengthMs adds the session's folder, while
 * SongPlaySeconds works from the path alone.
 */
#include "app/song_length.h"

#include "media/mp3_length.h"
#include "media/play_length.h"

namespace tunvale::app {

std::optional<int> SongLengthMs(const Session& session, const char* path) {
    return PlayLengthMs(path, session.folder.Fd());
}

std::uint32_t PlaySecondsForMs(int ms) {
    return PlaySecondsForLength(ms);
}

std::uint32_t SongPlaySeconds(const char* path) {
    return PlaySeconds(path);
}

}  // namespace tunvale::app
