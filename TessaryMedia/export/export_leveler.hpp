#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TessaryMedia/export/loudness_meter.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::media {

// What an export is levelled to: integrated loudness (LUFS), the true-peak ceiling (dBTP), the largest boost,
// the headroom kept below the ceiling for the lossy encoder and the most limiting that may be asked for (dB).
struct LoudnessTarget {
    double integrated = -14.0;
    double truePeakCeiling = -1.0;
    double maximumBoost = 20.0;
    double encoderHeadroom = 0.5;
    double maximumLimiting = 6.0;

    static const LoudnessTarget reel;

    [[nodiscard]] double limiterCeiling() const { return truePeakCeiling - encoderHeadroom; }
    // The gain in dB that reaches the target without limiting (0 without an integrated loudness).
    [[nodiscard]] double gain(const LoudnessMeasurement& measured) const;
    // The same, allowing up to maximumLimiting dB of limiting above the ceiling.
    [[nodiscard]] double limitedGain(const LoudnessMeasurement& measured) const;

    friend bool operator==(const LoudnessTarget&, const LoudnessTarget&) = default;
};

// The limiter as the receipt describes it: ceiling (dBTP), lookahead and release (s), deepest reduction (dB).
struct MediaExportLimiter {
    double ceiling = 0.0;
    double lookahead = 0.002;
    double release = 0.08;
    double reduction = 0.0;

    friend bool operator==(const MediaExportLimiter&, const MediaExportLimiter&) = default;
};

struct MediaExportLoudness {
    LoudnessTarget target;
    LoudnessMeasurement measured;  // of the unlevelled mix
    double gain = 0.0;             // dB, before limiting
    std::optional<MediaExportLimiter> limiter;
    // What the exported track reaches as a player decodes it.
    std::optional<LoudnessMeasurement> reached{};
    // Set when the export stays more than half a unit below the target because a cap stopped it: the target's
    // field that did, "maximumLimiting" (its peaks allow no more) or "maximumBoost".
    std::optional<std::string> cappedBy{};

    friend bool operator==(const MediaExportLoudness&, const MediaExportLoudness&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const LoudnessTarget& target);
[[nodiscard]] platform::JsonValue to_json(const MediaExportLimiter& limiter);
[[nodiscard]] platform::JsonValue to_json(const MediaExportLoudness& loudness);

// The deepest reduction of a leveler whose smallest emitted gain was `smallest`, in positive dB to 0.01.
[[nodiscard]] double limiter_reduction(float smallest);

// Turns the 48 kHz interleaved stereo float mix into 16-bit samples at a gain and, when limiting, under a
// true-peak lookahead limiter: 4x oversampled peak detection (the true-peak filters in single precision), a
// 16-frame delay, a 97-frame window minimum of the required gains, an 80 ms release and a 97-frame moving
// average. All in single precision in the order written, so the output depends only on the input samples,
// never on how they were cut into calls. 16-bit rounding: ties go away from zero. Used from one thread.
class ExportLeveler {
public:
    // A stretch of kLowerCeilingFrames input frames (block b: frames b x kLowerCeilingFrames on) where the limiter
    // holds a ceiling below its own: where the encoded sound was found to pass the ceiling the raw samples keep.
    struct LowerCeiling {
        std::int64_t block = 0;
        double ceiling = 0.0;  // dBTP
        friend bool operator==(const LowerCeiling&, const LowerCeiling&) = default;
    };
    static constexpr std::int64_t kLowerCeilingFrames = 256;

    // gain in dB, ceiling in dBTP; `lower` in ascending block order (a ceiling above `ceilingDB` changes nothing).
    // With limiting, the limiter is primed with 96 frames of silence.
    ExportLeveler(double gainDB, bool limiting, double ceilingDB, std::vector<LowerCeiling> lower = {});

    // The 16-bit interleaved samples this call produced (none yet, with limiting, for the lookahead). `samples`
    // holds 2 x frames floats, or is null for silence. Valid until the next call.
    const std::vector<std::int16_t>& level(const float* samples, std::int64_t frames);
    // What remains: with limiting the lookahead is flushed, so that as many frames came out as went in.
    const std::vector<std::int16_t>& finish();

    [[nodiscard]] bool limiting() const { return m_limiting; }
    [[nodiscard]] float gain() const { return m_gain; }
    // The smallest limiter gain ever emitted (1 when it never reduced).
    [[nodiscard]] float smallest() const { return m_smallest; }
    [[nodiscard]] std::int64_t framesIn() const { return m_input; }
    [[nodiscard]] std::int64_t framesOut() const { return m_emitted; }

private:
    static constexpr int kHistory = 31;
    static constexpr int kWindow = 97;
    static constexpr std::int64_t kDrop = 112;

    void push(const float* samples, std::int64_t frames);
    void quantize(const std::vector<float>& values);
    void emitFrame(std::int64_t position, float factor);
    // The limiter's ceiling over its gain at limiter position `position` (positions only ever grow).
    float allowanceAt(std::int64_t position);

    float m_gain;
    bool m_limiting;
    float m_ceiling;
    float m_alpha = 0.00026038277F;
    std::array<std::array<float, kHistory>, 2> m_history{};
    std::vector<float> m_signal;
    std::vector<float> m_delayed;
    std::vector<float> m_detected;
    std::vector<float> m_scaled;
    std::int64_t m_aligned = 0;
    std::vector<float> m_samples;
    std::int64_t m_samplesBase = 0;
    std::pair<float, float> m_previous{0.0F, 0.0F};
    std::vector<std::pair<std::int64_t, float>> m_minima;
    std::size_t m_minimaHead = 0;
    float m_recovered = 1.0F;
    std::array<float, kWindow> m_ring;
    int m_ringIndex = 0;
    double m_ringSum = 97.0;
    std::int64_t m_input = 0;
    std::int64_t m_emitted = 0;
    float m_smallest = 1.0F;
    std::vector<std::int16_t> m_output;
    std::vector<std::pair<std::int64_t, float>> m_lower;  // block, linear ceiling
    std::size_t m_lowerAt = 0;
};

}  // namespace tessary::media
