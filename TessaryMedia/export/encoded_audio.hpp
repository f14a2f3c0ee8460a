#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "TessaryMedia/export/export_leveler.hpp"
#include "TessaryMedia/export/loudness_meter.hpp"
#include "TessaryMedia/export/loudness_pass.hpp"
#include "TessaryMedia/media_render_error.hpp"

struct AVCodecParameters;

namespace tessary::media {

// An export's AAC track, encoded and checked before its file is written: the packets in decoding order (their
// bytes in a nameless file in the export's folder, or in memory where that folder's file system makes none),
// the codec's parameters for the file's track, and the sample frames it carries. Read from any thread.
class EncodedAudio {
public:
    struct Packet {
        std::int64_t pts = 0;  // 1/48000 s
        std::int64_t dts = 0;
        std::int64_t duration = 0;
        std::int64_t offset = 0;  // of its bytes in the store
        std::int32_t size = 0;
        bool key = false;
    };
    struct State;
    explicit EncodedAudio(std::unique_ptr<State> state);
    ~EncodedAudio();
    EncodedAudio(const EncodedAudio&) = delete;
    EncodedAudio& operator=(const EncodedAudio&) = delete;

    [[nodiscard]] const std::vector<Packet>& packets() const;
    [[nodiscard]] std::int64_t frames() const;
    [[nodiscard]] const AVCodecParameters& parameters() const;
    // A packet's bytes into `bytes` (at least its size); file_error when the store cannot be read back.
    [[nodiscard]] MediaResult<void> read(const Packet& packet, std::span<std::uint8_t> bytes) const;

private:
    std::unique_ptr<State> m_state;
};

// The true peaks of an encoding pass are kept per stretch of this many frames, the stretches of LowerCeiling.
inline constexpr std::int64_t kPeakBlockFrames = ExportLeveler::kLowerCeilingFrames;

// What one encoding pass made and found: the track; the loudness and the true peak of every stretch of the
// 16-bit samples that went into the encoder, and of the track as a player decodes it (the encoder's delay
// skipped, `total` frames).
struct EncodedMix {
    std::shared_ptr<const EncodedAudio> audio;
    LoudnessMeasurement levelled;
    LoudnessMeasurement decoded;
    std::vector<double> levelledPeaks;  // linear, per kPeakBlockFrames
    std::vector<double> decodedPeaks;
};

// Levels exactly `total` frames of a mix (silence where it has none; gaps, overlaps and surplus as feed_mix
// takes them) and encodes them as the export's track, decoding every packet again to measure what a player
// will hear; under the stall watchdog ("Audio encoding"). Without a source (no audible track) the track is
// `total` frames of digital silence, neither levelled nor measured. The packets wait in `folder`. Errors: the
// source's, the encoder's, file_error when the folder refuses the packets; cancelled after a stop.
[[nodiscard]] MediaResult<EncodedMix> encode_mix(const MixSourceFactory& open, std::int64_t total,
                                                 std::shared_ptr<ExportLeveler> leveler,
                                                 const std::filesystem::path& folder,
                                                 std::chrono::nanoseconds stallLimit, std::stop_token stop = {});

}  // namespace tessary::media
