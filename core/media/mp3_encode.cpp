/*
 * Forwards encoding to the codec module, or reports it missing.
 */
#include "media/mp3_encode.h"

#include "media/codec.h"

namespace tunvale {

EncodeOutcome EncodeToMp3(const char* sourcePath, const Mp3EncodeOptions& options,
                          std::string& mp3Bytes) {
    const CodecModule* codec = Codec();
    if (codec == nullptr) {
        // Swapping also releases the caller's old buffer, which clear() would usually keep.
        std::string().swap(mp3Bytes);
        return EncodeOutcome::EncoderMissing;
    }
    return codec->encodeToMp3(sourcePath, options, mp3Bytes);
}

}  // namespace tunvale
