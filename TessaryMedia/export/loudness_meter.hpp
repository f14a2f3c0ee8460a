#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/json/json_value.hpp"

namespace tessary::media {

// Integrated loudness (LUFS, gated) and true peak (dBTP, 4x oversampled) of everything a meter was fed; each
// absent when nothing qualifies (no block passes the gates; every sample was zero).
struct LoudnessMeasurement {
    std::optional<double> integrated;
    std::optional<double> truePeak;

    friend bool operator==(const LoudnessMeasurement&, const LoudnessMeasurement&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const LoudnessMeasurement& measurement);

// The four 32-tap polyphase interpolation filters of the true-peak measurement (a Kaiser-windowed low-pass at a
// quarter of the 4x rate, beta 8, each phase normalised to unit gain at DC), in double precision, computed once
// per process. Phase p's tap k weighs the input k samples back: y[i] = sum phase[k] * x[i - k].
using TruePeakPhases = std::array<std::array<double, 32>, 4>;
[[nodiscard]] const TruePeakPhases& true_peak_phases();

// The largest oversampled magnitude over every channel and phase, streamed channel by channel.
class TruePeakMeter {
public:
    explicit TruePeakMeter(int channels);
    void process(int channel, const double* samples, std::int64_t frames);
    [[nodiscard]] double maximum() const { return m_maximum; }
    // From now on also keeps the largest magnitude of each block of `frames` frames (counted from each
    // channel's first frame, every channel into the same blocks): where a stream peaks, not only how high.
    void keepBlocks(std::int64_t frames);
    [[nodiscard]] const std::vector<double>& blocks() const { return m_blocks; }

private:
    std::vector<std::vector<double>> m_history;  // the last 31 input samples of each channel
    double m_maximum = 0.0;
    std::vector<double> m_signal;
    std::int64_t m_blockFrames = 0;
    std::vector<std::int64_t> m_position;  // frames of each channel processed so far
    std::vector<double> m_blocks;
};

// A streaming ITU-R BS.1770 meter for 48 kHz interleaved float frames of 1 or 2 channels (weight 1 each):
// K-weighting in double precision, 100 ms sub-blocks, 400 ms blocks with 75 % overlap, the absolute gate at
// -70 LUFS and the relative gate 10 LU below the gated mean (both strict). Used from one thread at a time.
class LoudnessMeter {
public:
    static constexpr int sampleRate = 48000;
    static constexpr std::int64_t subBlockFrames = 4800;

    // Any channel count but 1 or 2 is a programming error.
    explicit LoudnessMeter(int channels);

    // `frames` interleaved frames; nothing for a count of 0 or less.
    void process(const float* samples, std::int64_t frames);
    // Digital silence through the same path (filters, true peak, sub-block clock), in chunks of 4096 frames.
    void processSilence(std::int64_t frames);
    [[nodiscard]] LoudnessMeasurement measurement() const;
    // The true peak of every block of `frames` frames fed from now on (see TruePeakMeter::keepBlocks).
    void keepPeakBlocks(std::int64_t frames) { m_truePeak.keepBlocks(frames); }
    [[nodiscard]] const std::vector<double>& peakBlocks() const { return m_truePeak.blocks(); }

private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
    };
    void weigh(int channel, std::int64_t frames);

    int m_channels;
    std::vector<std::array<double, 8>> m_delays;  // per channel: x1, x2, y1, y2 of each of the two sections
    double m_subEnergy = 0.0;
    std::int64_t m_subCount = 0;
    std::vector<double> m_subBlocks;
    TruePeakMeter m_truePeak;
    std::vector<double> m_input;
    std::vector<double> m_weighted;
    std::vector<double> m_pending;
    std::vector<std::int64_t> m_segments;
    std::vector<float> m_silence;
};

}  // namespace tessary::media
