#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tessary::brenvale {

// FFTW's planner is not thread-safe (executing a plan is): every plan of the process is made and destroyed
// under this one lock.
[[nodiscard]] std::mutex& fftw_planner_mutex();

// Log-mel spectrograms on the processor: pre-emphasis, centre padding, a Hann window centred in the FFT frame,
// power spectrum (FFTW real transform planned once per object), a Slaney mel filterbank with area
// normalisation (each band summed over its own bins; a dense bank as one BLAS product per block of frames) and
// a floored natural logarithm. The flat operations reuse the object's work buffers: one flat call at a time
// per object.
class AudioMelSpectrogram {
public:
    enum class LogFloorMode { additive, clamped };
    enum class PaddingMode { center, prePadded };
    static constexpr float defaultPreemph = 0.97f;

    struct Parameters {
        int sampleRate = 16000;
        int nMels = 128;
        int nFFT = 512;
        int hopLength = 160;
        int winLength = 400;
        float preemph = defaultPreemph;
        int padTo = 1;
        float logFloor = 5.9604645e-08f;  // 2^-24
        LogFloorMode logFloorMode = LogFloorMode::additive;
        bool windowPeriodic = false;
        std::optional<std::vector<float>> window;      // exactly winLength values
        std::optional<std::vector<float>> filterbank;  // exactly nMels × (nFFT/2 + 1) values, band after band
    };

    // Nothing for a window or filterbank of the wrong length, winLength above nFFT or a hop below 1.
    [[nodiscard]] static std::unique_ptr<AudioMelSpectrogram> create(Parameters parameters);
    [[nodiscard]] static std::unique_ptr<AudioMelSpectrogram> create() { return create(Parameters{}); }
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    struct Flat {
        std::vector<float> mel;
        std::int64_t melLength = 0;  // frames computed (F)
        std::int64_t numFrames = 0;  // frames in the output, padded to padTo (H)
    };
    struct Nested {
        std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][F]
        std::int64_t melLength = 0;
    };

    // Band-major: value of band b in frame i at b × H + i. Centre padding; the frame count follows from the
    // length unless one is expected.
    [[nodiscard]] Flat computeFlat(std::span<const float> audio, float lastAudioSample = 0,
                                   std::optional<std::int64_t> expectedFrameCount = std::nullopt);
    // Frame-major: value of band b in frame i at i × nMels + b.
    [[nodiscard]] Flat computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0,
                                             PaddingMode paddingMode = PaddingMode::center,
                                             std::optional<std::int64_t> expectedFrameCount = std::nullopt);
    // Frames [first, first + count) of `computeFlat`'s features, band b of frame first + i written to
    // out[b × rowStride + i]: a caller may hold a long recording's features in pieces of its own.
    void computeBands(std::span<const float> audio, float lastAudioSample, std::int64_t first, std::int64_t count,
                      float* out, std::int64_t rowStride);
    // Without pre-emphasis or padding, the window at the start of each FFT frame.
    [[nodiscard]] Nested compute(const std::vector<float>& audio) const;

    [[nodiscard]] const std::vector<std::vector<float>>& getFilterbank() const { return m_filterbank; }
    [[nodiscard]] const std::vector<float>& getHannWindow() const { return m_window; }
    [[nodiscard]] int nFFT() const { return m_parameters.nFFT; }
    [[nodiscard]] int hopLength() const { return m_parameters.hopLength; }
    [[nodiscard]] int winLength() const { return m_parameters.winLength; }

    [[nodiscard]] static std::vector<float> createHannWindow(int length, bool periodic);
    [[nodiscard]] static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                             float fMin, float fMax);

private:
    struct Plan;
    explicit AudioMelSpectrogram(Parameters parameters);
    [[nodiscard]] Flat computeFrames(std::span<const float> audio, float lastAudioSample, std::int64_t padding,
                                     std::int64_t frames, bool transposed);
    // Frames [firstFrame, firstFrame + frameCount): frame-major `stride` values apart when transposed, else
    // band-major rows `stride` values apart.
    void writeFrames(std::span<const float> audio, float lastAudioSample, std::int64_t padding, std::int64_t firstFrame,
                     std::int64_t frameCount, bool transposed, float* out, std::int64_t stride);
    // Power spectrum of m_frame into m_powerSpec.
    void computePowerSpectrum();
    // The floored logarithms of `count` energies, in place.
    void takeLogs(float* energies, std::int64_t count) const;

    Parameters m_parameters;
    std::vector<float> m_window;
    std::vector<std::vector<float>> m_filterbank;
    std::vector<float> m_filterbankFlat;
    // Per band, the first and one past the last bin of non-zero weight; empty when the bank is dense enough for
    // one matrix product per block of frames.
    std::vector<std::pair<int, int>> m_bandBins;
    std::unique_ptr<Plan> m_plan;
    std::vector<float> m_frame;
    std::vector<float> m_powerSpec;
    std::vector<float> m_spectra;   // a block of frames' power spectra, frame after frame
    std::vector<float> m_energies;  // their mel energies, frame after frame
};

}  // namespace tessary::brenvale
