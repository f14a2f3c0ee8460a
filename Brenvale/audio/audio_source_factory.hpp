#pragma once

#include "Brenvale/audio/audio_sample_source.hpp"
#include "Brenvale/model-hub/app_logger.hpp"

#include <expected>
#include <filesystem>
#include <stop_token>

namespace tessary::brenvale {

// Turns an audio file into a disk-backed source of mono samples at a rate without holding the recording in
// memory: a 16-bit mono WAV at that rate is read in place; anything else is decoded into a temporary float file
// "brenvale-streaming-<UUID>.raw" in the temporary folder (created exclusively, not following links, mode 0600),
// unlinked as soon as it is open: the source's descriptor alone holds it, so no failure, crash or kill leaves it
// behind, and the source names no temporary file.
class AudioSourceFactory {
public:
    struct Made {
        DiskBackedAudioSampleSource source;
        double loadDuration = 0;  // seconds
    };

    // Fails with processingFailed ("Streaming audio source creation failed: …" for file and decoding errors).
    [[nodiscard]] std::expected<Made, AudioSourceError> makeDiskBackedSource(const std::filesystem::path& path,
                                                                             std::int64_t targetSampleRate,
                                                                             std::stop_token stop = {}) const;

    // The data offset and sample count of a 16-bit mono PCM WAV at `targetSampleRate`, read from its header.
    struct Layout {
        std::int64_t dataOffset = 0;
        std::int64_t sampleCount = 0;
        friend bool operator==(const Layout&, const Layout&) = default;
    };
    [[nodiscard]] static std::optional<Layout> inPlaceWavLayout(int fd, std::int64_t length,
                                                                std::int64_t targetSampleRate);

private:
    AppLogger m_logger{"AudioSourceFactory"};
};

}  // namespace tessary::brenvale
