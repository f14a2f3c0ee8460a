#pragma once

#include "Brenvale/model-hub/app_logger.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// The containers a sound file may come in (FFmpeg's demuxer names); playlists and anything that names other
// files are not among them.
inline constexpr std::string_view kSoundDemuxers[] = {"wav", "w64",      "flac", "mov", "mp3",
                                                      "ogg", "matroska", "aiff", "caf", "aac"};

// Why a conversion failed. File and decoding failures carry FFmpeg's or the system's text in `detail`.
struct AudioConverterError {
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
        fileFailed,  // the file cannot be opened, is no audio, or a read or decode failed
        cancelled,
    };
    Kind kind = Kind::conversionFailed;
    std::string detail;
    int status = 0;
    [[nodiscard]] std::string errorDescription() const;
};

template <class T> using AudioResult = std::expected<T, AudioConverterError>;

// Decoded audio: one array of samples per channel when the samples are floats (empty `floatChannelData`
// otherwise), all `frameLength` long.
struct PcmBuffer {
    double sampleRate = 16000;
    int channelCount = 1;
    std::int64_t frameLength = 0;
    std::vector<std::vector<float>> floatChannelData;
};

// Turns audio into mono 32-bit float samples at the target rate (16 kHz by default). Holds no mutable state:
// calls may run at once.
class AudioConverter {
public:
    explicit AudioConverter(int sampleRate = 16000, bool debug = false) : m_sampleRate(sampleRate), m_debug(debug) {}

    [[nodiscard]] int sampleRate() const { return m_sampleRate; }

    // Decodes the whole file (WAV, FLAC, MP3, Ogg, MPEG-4/QuickTime, Matroska, AIFF, CAF, ADTS) to mono at the
    // target rate, reading one second at a time. Stereo becomes the mean of both channels; three or more
    // channels the mean of all, resampled by linear interpolation; otherwise a band-limited resampler runs.
    // Any open, read or decode failure fails the whole conversion (never a shorter success).
    [[nodiscard]] AudioResult<std::vector<float>> resampleAudioFile(const std::filesystem::path& path,
                                                                    std::stop_token stop = {}) const;
    // The same, handing the output to `sink` piece by piece (about one decoded frame at a time) instead of
    // keeping it; a sink failure ends the conversion with that failure.
    using Sink = std::function<AudioResult<void>(std::span<const float> samples)>;
    [[nodiscard]] AudioResult<void> decodeAudioFile(const std::filesystem::path& path, const Sink& sink,
                                                    std::stop_token stop = {}) const;
    // A decoded buffer: a plain copy when it is already mono float at the target rate.
    [[nodiscard]] AudioResult<std::vector<float>> resampleBuffer(const PcmBuffer& buffer) const;
    // Mono samples at `sourceRate`; unchanged when the rate is the target's, empty for empty input.
    [[nodiscard]] AudioResult<std::vector<float>> resample(const std::vector<float>& samples, double sourceRate) const;
    // Three or more channels: mean of the channels, then linear interpolation to `targetRate`. Fails
    // (failedToCreateBuffer) without float samples.
    [[nodiscard]] static AudioResult<std::vector<float>> resampleManually(const PcmBuffer& buffer, double targetRate);

private:
    AppLogger m_logger{"AudioConverter"};
    int m_sampleRate;
    bool m_debug;
};

}  // namespace tessary::brenvale
