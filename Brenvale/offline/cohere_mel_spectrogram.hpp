#pragma once

// The Cohere engine's front end: 16 kHz samples to per-band normalised log-mel features, padded or cut to the
// model's fixed frame count. Immutable after construction; `compute` may run from many threads at once.

#include "Brenvale/offline/cohere_config.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessary::brenvale {

class CohereMelSpectrogram {
public:
    struct Config {
        int sampleRate;
        int winLength;
        int hopLength;
        int nMels;
        float fMin;
        float fMax;
        float preemph;
        float magPower;
        float logZeroGuard;
        float cmvnEpsilon;
    };
    struct Output {
        std::vector<std::vector<float>> mel;  // nMels rows of one value per frame
        std::int64_t validFrames = 0;
    };
    struct Fixed {
        std::vector<std::vector<float>> mel;
        std::int64_t featureLength = 0;
    };

    // The settings this system runs the Cohere models with: `CohereAsrConfig::MelSpec` with a 400-sample
    // window, the power spectrum, a 2^-24 guard and 1e-5 beside the deviation.
    [[nodiscard]] static Config cohereConfig();

    // Builds the window, the Slaney filterbank and the FFT plan. Refused (`invalidInput`) for a hop below 1, a
    // window below 2 samples, no bands or a sample rate below 1; "vDSP.FFT setup failed for n=<nFFT>" when no
    // plan can be made.
    [[nodiscard]] static CohereResult<std::shared_ptr<const CohereMelSpectrogram>> create(const Config& config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    [[nodiscard]] const Config& config() const { return m_config; }
    [[nodiscard]] int nFFT() const { return m_nFFT; }
    [[nodiscard]] const std::vector<float>& paddedWindow() const { return m_paddedWindow; }
    [[nodiscard]] const std::vector<std::vector<float>>& melFilter() const { return m_melFilter; }

    [[nodiscard]] Output compute(std::span<const float> audio) const;
    [[nodiscard]] std::int64_t validFrameCount(std::int64_t samples) const;
    [[nodiscard]] static Fixed padOrTruncate(std::vector<std::vector<float>> mel, std::int64_t validFrames,
                                             std::int64_t fixedFrames);
    // The Slaney filterbank with area normalisation: nMels rows of nFFT/2 + 1 weights.
    [[nodiscard]] static std::vector<std::vector<float>> makeMelFilterbank(int sampleRate, int nFFT, int nMels,
                                                                           float fMin, float fMax);

private:
    struct Plan;
    explicit CohereMelSpectrogram(const Config& config);
    Config m_config;
    int m_nFFT = 1;
    std::vector<float> m_paddedWindow;
    std::vector<std::vector<float>> m_melFilter;
    // Per band, the first and one past the last bin of non-zero weight.
    std::vector<std::pair<int, int>> m_bandBins;
    std::unique_ptr<Plan> m_plan;
};

}  // namespace tessary::brenvale
