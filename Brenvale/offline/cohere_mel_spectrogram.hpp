#pragma once

// The Cohere engine's front end: 16 kHz samples to per-band normalised log-mel features, padded or cut to the
// model's fixed frame count. Immutable after construction; `compute` may run from many threads at once.

#include "Brenvale/offline/cohere_config.hpp"

#include <algorithm>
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
    // Rows of equal length in one block, row after row: a window's features are one allocation, and a caller
    // that keeps the value between calls keeps its memory too.
    class Rows {
    public:
        Rows() = default;
        Rows(std::int64_t rows, std::int64_t length) { assign(rows, length); }
        // `rows` rows of `length` zeros, in the memory already held when it is large enough.
        void assign(std::int64_t rows, std::int64_t length);
        // `rows` rows of `length` values, for a writer of every one of them: memory already held keeps its old
        // values, fresh memory is zeroed.
        void reshape(std::int64_t rows, std::int64_t length);
        // Every row cut to `length` values or padded with zeros to it.
        void resizeRows(std::int64_t length);
        [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(m_rows); }
        [[nodiscard]] bool empty() const { return m_rows == 0; }
        [[nodiscard]] std::int64_t rowLength() const { return m_length; }
        [[nodiscard]] std::span<float> operator[](std::size_t row) {
            return {m_values.data() + static_cast<std::int64_t>(row) * m_length, static_cast<std::size_t>(m_length)};
        }
        [[nodiscard]] std::span<const float> operator[](std::size_t row) const {
            return {m_values.data() + static_cast<std::int64_t>(row) * m_length, static_cast<std::size_t>(m_length)};
        }
        [[nodiscard]] const float* data() const { return m_values.data(); }
        friend bool operator==(const Rows& a, const Rows& b) {
            return a.m_rows == b.m_rows && a.m_length == b.m_length &&
                   std::equal(a.m_values.begin(), a.m_values.begin() + a.m_rows * a.m_length, b.m_values.begin());
        }

    private:
        std::vector<float> m_values;  // may hold more than rows × length after a shorter assignment
        std::int64_t m_rows = 0;
        std::int64_t m_length = 0;
    };
    struct Output {
        Rows mel;  // nMels rows of one value per frame
        std::int64_t validFrames = 0;
    };
    struct Fixed {
        Rows mel;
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
    // The same features written into `output`, whose memory is reused: a caller computing window after window
    // keeps one block resident instead of touching fresh pages on every call.
    void compute(std::span<const float> audio, Output& output) const;
    [[nodiscard]] std::int64_t validFrameCount(std::int64_t samples) const;
    [[nodiscard]] static Fixed padOrTruncate(Rows mel, std::int64_t validFrames, std::int64_t fixedFrames);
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
