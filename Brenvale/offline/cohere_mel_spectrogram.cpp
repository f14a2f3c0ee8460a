#include "Brenvale/offline/cohere_mel_spectrogram.hpp"

#include "Brenvale/audio/audio_mel_spectrogram.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessary::brenvale {
namespace {

constexpr float kHertzPerMel = 66.666664f;
constexpr float kLogStep = 0.068751775f;

float hertzToMel(float hertz) {
    if (hertz < 1000.0f) return hertz / kHertzPerMel;
    return 15.0f + std::log(hertz / 1000.0f) / kLogStep;
}

float melToHertz(float mel) {
    if (mel < 15.0f) return kHertzPerMel * mel;
    return 1000.0f * std::exp((mel - 15.0f) * kLogStep);
}

template <class T> struct FftwFree {
    void operator()(T* pointer) const noexcept { fftwf_free(pointer); }
};
template <class T> using FftwBuffer = std::unique_ptr<T, FftwFree<T>>;

}  // namespace

// One real-to-complex plan of nFFT points, made on aligned buffers and run on each call's own aligned buffers.
struct CohereMelSpectrogram::Plan {
    fftwf_plan plan = nullptr;
    explicit Plan(int n) {
        std::scoped_lock lock(fftw_planner_mutex());
        FftwBuffer<float> input(fftwf_alloc_real(static_cast<std::size_t>(n)));
        FftwBuffer<fftwf_complex> output(fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1)));
        if (input && output) plan = fftwf_plan_dft_r2c_1d(n, input.get(), output.get(), FFTW_ESTIMATE);
    }
    ~Plan() {
        std::scoped_lock lock(fftw_planner_mutex());
        if (plan) fftwf_destroy_plan(plan);
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
};

CohereMelSpectrogram::Config CohereMelSpectrogram::cohereConfig() {
    using namespace CohereAsrConfig;
    return {sampleRate,           400,  MelSpec::hopLength, MelSpec::nMels, MelSpec::fMin, MelSpec::fMax,
            MelSpec::preemphasis, 2.0f, 5.9604645e-08f,     1e-5f};
}

CohereMelSpectrogram::CohereMelSpectrogram(const Config& config) : m_config(config) {}
CohereMelSpectrogram::~CohereMelSpectrogram() = default;

CohereResult<std::shared_ptr<const CohereMelSpectrogram>> CohereMelSpectrogram::create(const Config& config) {
    if (config.hopLength < 1 || config.winLength < 2 || config.nMels < 1 || config.sampleRate < 1)
        return std::unexpected(CohereAsrError::make(
            CohereAsrError::Kind::invalidInput,
            "Mel settings out of range (window " + std::to_string(config.winLength) + ", hop " +
                std::to_string(config.hopLength) + ", bands " + std::to_string(config.nMels) + ")"));
    std::shared_ptr<CohereMelSpectrogram> mel(new CohereMelSpectrogram(config));
    int n = 2;
    while (n < config.winLength) n *= 2;
    mel->m_nFFT = n;
    mel->m_paddedWindow.assign(static_cast<std::size_t>(n), 0.0f);
    const int offset = (n - config.winLength) / 2;
    const float denominator = static_cast<float>(config.winLength - 1);
    for (int i = 0; i < config.winLength; ++i)
        mel->m_paddedWindow[static_cast<std::size_t>(offset + i)] =
            0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / denominator));
    mel->m_melFilter = makeMelFilterbank(config.sampleRate, n, config.nMels, config.fMin, config.fMax);
    for (const auto& band : mel->m_melFilter) {
        int first = 0;
        int last = static_cast<int>(band.size());
        while (first < last && band[static_cast<std::size_t>(first)] == 0.0f) ++first;
        while (last > first && band[static_cast<std::size_t>(last - 1)] == 0.0f) --last;
        mel->m_bandBins.emplace_back(first, last);
    }
    mel->m_plan = std::make_unique<Plan>(n);
    if (mel->m_plan->plan == nullptr)
        return std::unexpected(CohereAsrError::make(CohereAsrError::Kind::invalidInput,
                                                    "vDSP.FFT setup failed for n=" + std::to_string(n)));
    return std::shared_ptr<const CohereMelSpectrogram>(std::move(mel));
}

std::vector<std::vector<float>> CohereMelSpectrogram::makeMelFilterbank(int sampleRate, int nFFT, int nMels, float fMin,
                                                                        float fMax) {
    const int bins = nFFT / 2 + 1;
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        frequencies[static_cast<std::size_t>(k)] =
            static_cast<float>(k) * static_cast<float>(sampleRate) / static_cast<float>(nFFT);
    const float melLow = hertzToMel(fMin);
    const float step = (hertzToMel(fMax) - melLow) / static_cast<float>(nMels + 1);
    std::vector<float> edges(static_cast<std::size_t>(nMels + 2));
    for (int i = 0; i < nMels + 2; ++i)
        edges[static_cast<std::size_t>(i)] = melToHertz(melLow + step * static_cast<float>(i));
    std::vector<std::vector<float>> filter(static_cast<std::size_t>(nMels),
                                           std::vector<float>(static_cast<std::size_t>(bins)));
    for (int b = 0; b < nMels; ++b) {
        const float lower = edges[static_cast<std::size_t>(b)];
        const float centre = edges[static_cast<std::size_t>(b + 1)];
        const float upper = edges[static_cast<std::size_t>(b + 2)];
        const float scale = upper - lower <= 1e-10f ? 2e10f : 2.0f / (upper - lower);
        auto& band = filter[static_cast<std::size_t>(b)];
        for (int k = 0; k < bins; ++k) {
            const float f = frequencies[static_cast<std::size_t>(k)];
            float weight = 0.0f;
            if (lower <= f && f <= upper)
                weight = f <= centre ? (f - lower) / std::max(centre - lower, 1e-10f)
                                     : (upper - f) / std::max(upper - centre, 1e-10f);
            band[static_cast<std::size_t>(k)] = weight * scale;
        }
    }
    return filter;
}

std::int64_t CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
    return std::max<std::int64_t>(samples, 0) / m_config.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const std::int64_t n = static_cast<std::int64_t>(audio.size());
    const std::int64_t half = m_nFFT / 2;
    const std::int64_t bins = half + 1;
    // Pre-emphasised samples inside nFFT/2 zeros on both sides.
    std::vector<float> padded(static_cast<std::size_t>(n + 2 * half), 0.0f);
    const bool emphasise = m_config.preemph != 0.0f && n >= 2;
    for (std::int64_t i = 0; i < n; ++i)
        padded[static_cast<std::size_t>(half + i)] =
            emphasise && i > 0
                ? audio[static_cast<std::size_t>(i)] - m_config.preemph * audio[static_cast<std::size_t>(i - 1)]
                : audio[static_cast<std::size_t>(i)];
    const std::int64_t frames = (static_cast<std::int64_t>(padded.size()) - m_nFFT) / m_config.hopLength + 1;

    // The spectrum bin by bin, so that each band is a weighted sum of rows.
    std::vector<float> spectrum(static_cast<std::size_t>(bins * frames));
    FftwBuffer<float> frame(fftwf_alloc_real(static_cast<std::size_t>(m_nFFT)));
    FftwBuffer<fftwf_complex> transform(fftwf_alloc_complex(static_cast<std::size_t>(bins)));
    const bool power = m_config.magPower == 2.0f;
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* source = padded.data() + t * m_config.hopLength;
        for (int i = 0; i < m_nFFT; ++i) frame.get()[i] = source[i] * m_paddedWindow[static_cast<std::size_t>(i)];
        fftwf_execute_dft_r2c(m_plan->plan, frame.get(), transform.get());
        for (std::int64_t k = 0; k < bins; ++k) {
            const float re = transform.get()[k][0];
            const float im = transform.get()[k][1];
            const float squared = re * re + im * im;
            spectrum[static_cast<std::size_t>(k * frames + t)] =
                power ? squared : std::pow(std::sqrt(squared), m_config.magPower);
        }
    }

    Output output;
    output.validFrames = validFrameCount(n);
    const std::int64_t valid = output.validFrames;
    output.mel.assign(static_cast<std::size_t>(m_config.nMels),
                      std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    for (int b = 0; b < m_config.nMels; ++b) {
        auto& band = output.mel[static_cast<std::size_t>(b)];
        const auto& weights = m_melFilter[static_cast<std::size_t>(b)];
        const auto [first, last] = m_bandBins[static_cast<std::size_t>(b)];
        for (int k = first; k < last; ++k) {
            const float weight = weights[static_cast<std::size_t>(k)];
            const float* row = spectrum.data() + static_cast<std::int64_t>(k) * frames;
            for (std::int64_t t = 0; t < frames; ++t) band[static_cast<std::size_t>(t)] += weight * row[t];
        }
        for (float& value : band) value = std::log(m_config.logZeroGuard + value);
        if (valid > 1) {
            double sum = 0;
            for (std::int64_t t = 0; t < valid; ++t) sum += band[static_cast<std::size_t>(t)];
            const double mean = sum / static_cast<double>(valid);
            double squares = 0;
            for (std::int64_t t = 0; t < valid; ++t) {
                const double d = band[static_cast<std::size_t>(t)] - mean;
                squares += d * d;
            }
            double deviation = std::sqrt(squares / static_cast<double>(valid - 1));
            if (!std::isfinite(deviation)) deviation = 0;
            const double divisor = deviation + static_cast<double>(m_config.cmvnEpsilon);
            for (std::int64_t t = 0; t < valid; ++t)
                band[static_cast<std::size_t>(t)] =
                    static_cast<float>((band[static_cast<std::size_t>(t)] - mean) / divisor);
        }
        for (std::int64_t t = std::max<std::int64_t>(valid, 0); t < frames; ++t)
            band[static_cast<std::size_t>(t)] = 0.0f;
    }
    return output;
}

CohereMelSpectrogram::Fixed CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel,
                                                                std::int64_t validFrames, std::int64_t fixedFrames) {
    if (mel.empty()) return {std::move(mel), 0};
    const std::int64_t featureLength = std::min(fixedFrames, validFrames);
    const auto present = static_cast<std::int64_t>(mel.front().size());
    if (present > fixedFrames) {
        for (auto& row : mel)
            row.resize(
                static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(row.size()), fixedFrames)));
    } else if (present < fixedFrames) {
        for (auto& row : mel) row.insert(row.end(), static_cast<std::size_t>(fixedFrames - present), 0.0f);
    }
    return {std::move(mel), featureLength};
}

}  // namespace tessary::brenvale
