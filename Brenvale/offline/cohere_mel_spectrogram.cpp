#include "Brenvale/offline/cohere_mel_spectrogram.hpp"

#include "Brenvale/audio/audio_mel_spectrogram.hpp"
#include "Brenvale/audio/band_statistics.hpp"
#include "Brenvale/audio/log_in_place.hpp"
#include "Brenvale/audio/vector_lanes.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The loop below runs 16 or 8 lanes at a time on processors with AVX-512 or AVX2. Its operations and order are
// the same on every processor (no fused multiply-add), so are its values.

// A frame inside the audio, pre-emphasised when `preemph` is not zero (its sample before it is read), windowed.
BRENVALE_VECTOR_LANES void windowFrame(const float* source, const float* window, float preemph, float* out,
                                       int length) {
    if (preemph != 0.0f) {
        for (int i = 0; i < length; ++i) out[i] = (source[i] - preemph * source[i - 1]) * window[i];
    } else {
        for (int i = 0; i < length; ++i) out[i] = source[i] * window[i];
    }
}

// The power spectra of eight transforms `stride` apart, bin k of them written to out[k × rowStride + 0 … 7].
void powerColumns(const fftwf_complex* transforms, std::int64_t stride, std::int64_t bins, float* out,
                  std::int64_t rowStride) {
    for (std::int64_t k = 0; k < bins; ++k) {
        float* row = out + k * rowStride;
        for (int j = 0; j < 8; ++j) {
            const float re = transforms[j * stride + k][0];
            const float im = transforms[j * stride + k][1];
            row[j] = re * re + im * im;
        }
    }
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

void CohereMelSpectrogram::Rows::assign(std::int64_t rows, std::int64_t length) {
    m_rows = std::max<std::int64_t>(rows, 0);
    m_length = std::max<std::int64_t>(length, 0);
    const auto needed = static_cast<std::size_t>(m_rows * m_length);
    // Fresh memory is zeroed by the allocation, its one touch; held memory is zeroed in place.
    if (m_values.size() < needed)
        m_values.assign(needed, 0.0f);
    else
        std::fill_n(m_values.begin(), needed, 0.0f);
}

void CohereMelSpectrogram::Rows::reshape(std::int64_t rows, std::int64_t length) {
    m_rows = std::max<std::int64_t>(rows, 0);
    m_length = std::max<std::int64_t>(length, 0);
    const auto needed = static_cast<std::size_t>(m_rows * m_length);
    if (m_values.size() < needed) m_values.assign(needed, 0.0f);
}

void CohereMelSpectrogram::Rows::resizeRows(std::int64_t length) {
    length = std::max<std::int64_t>(length, 0);
    if (length < m_length) {
        // Rows move towards the front, each to a place before its own: front to back overwrites nothing unread.
        for (std::int64_t r = 1; r < m_rows; ++r)
            std::copy_n(m_values.begin() + r * m_length, length, m_values.begin() + r * length);
    } else if (length > m_length) {
        if (m_values.size() < static_cast<std::size_t>(m_rows * length))
            m_values.resize(static_cast<std::size_t>(m_rows * length));
        // Rows move towards the back: back to front, each row copied from its end.
        for (std::int64_t r = m_rows - 1; r >= 0; --r) {
            const auto from = m_values.begin() + r * m_length;
            std::copy_backward(from, from + m_length, m_values.begin() + r * length + m_length);
            std::fill(m_values.begin() + r * length + m_length, m_values.begin() + (r + 1) * length, 0.0f);
        }
    }
    m_length = length;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    Output output;
    compute(audio, output);
    return output;
}

void CohereMelSpectrogram::compute(std::span<const float> audio, Output& output) const {
    const std::int64_t n = static_cast<std::int64_t>(audio.size());
    const std::int64_t half = m_nFFT / 2;
    const std::int64_t bins = half + 1;
    const std::int64_t hop = m_config.hopLength;
    // Frames of the pre-emphasised samples inside nFFT/2 zeros on both sides; the padded signal is never
    // made: each frame reads its samples where they are.
    const std::int64_t frames = (n + 2 * half - m_nFFT) / hop + 1;
    const bool emphasise = m_config.preemph != 0.0f && n >= 2;
    const float preemph = m_config.preemph;
    const auto sample = [&](std::int64_t i) {
        if (i < 0 || i >= n) return 0.0f;
        return emphasise && i > 0
                   ? audio[static_cast<std::size_t>(i)] - preemph * audio[static_cast<std::size_t>(i - 1)]
                   : audio[static_cast<std::size_t>(i)];
    };

    output.validFrames = validFrameCount(n);
    const std::int64_t valid = output.validFrames;
    // Every value is written below: the band sums fill every frame of every block.
    output.mel.reshape(m_config.nMels, frames);

    // The spectrum of a block of frames bin by bin, so that each band is a weighted sum of rows; a block
    // stays in the cache where the whole recording's spectrum would not.
    constexpr std::int64_t kBlock = 64;
    std::vector<float> spectrum(static_cast<std::size_t>(bins * kBlock));
    // Eight frames are transformed one after the other, then their spectra go into the block eight values at a
    // time: one store per bin instead of eight scattered ones. Each spectrum starts at a multiple of 64 bytes,
    // as aligned as the buffers the plan was made on.
    constexpr std::int64_t kBatch = 8;
    const std::int64_t stride = (bins + 7) / 8 * 8;
    FftwBuffer<float> frame(fftwf_alloc_real(static_cast<std::size_t>(m_nFFT)));
    FftwBuffer<fftwf_complex> transforms(fftwf_alloc_complex(static_cast<std::size_t>(stride * kBatch)));
    float* windowed = frame.get();
    const float* window = m_paddedWindow.data();
    const bool power = m_config.magPower == 2.0f;
    // One sum per band, and room for a last group's unused lanes.
    std::vector<double> sums(static_cast<std::size_t>(m_config.nMels + kBandGroup), 0.0);
    for (std::int64_t first = 0; first < frames; first += kBlock) {
        const std::int64_t count = std::min(kBlock, frames - first);
        for (std::int64_t batch = 0; batch < count; batch += kBatch) {
            const std::int64_t members = std::min(kBatch, count - batch);
            for (std::int64_t j = 0; j < members; ++j) {
                // The frame's first sample in the audio.
                const std::int64_t begin = (first + batch + j) * hop - half;
                if (begin >= 1 && begin + m_nFFT <= n) {
                    windowFrame(audio.data() + begin, window, emphasise ? preemph : 0.0f, windowed, m_nFFT);
                } else {
                    for (int i = 0; i < m_nFFT; ++i) windowed[i] = sample(begin + i) * window[i];
                }
                fftwf_execute_dft_r2c(m_plan->plan, windowed, transforms.get() + j * stride);
            }
            float* column = spectrum.data() + batch;
            if (power && members == kBatch) {
                powerColumns(transforms.get(), stride, bins, column, kBlock);
            } else {
                for (std::int64_t j = 0; j < members; ++j)
                    for (std::int64_t k = 0; k < bins; ++k) {
                        const float re = transforms.get()[j * stride + k][0];
                        const float im = transforms.get()[j * stride + k][1];
                        const float squared = re * re + im * im;
                        column[k * kBlock + j] = power ? squared : std::pow(std::sqrt(squared), m_config.magPower);
                    }
            }
        }
        // A band's sums over a few frames at a time stay in registers across its bins (bins in ascending order,
        // as one sum would take them); a short last block reads the rows' older values and stores none of them.
        constexpr std::int64_t kLanes = 16;
        for (int b = 0; b < m_config.nMels; ++b) {
            float* band = output.mel[static_cast<std::size_t>(b)].data() + first;
            const float* weights = m_melFilter[static_cast<std::size_t>(b)].data();
            const auto [low, high] = m_bandBins[static_cast<std::size_t>(b)];
            for (std::int64_t lane = 0; lane < count; lane += kLanes) {
                float sum[kLanes] = {};
                for (int k = low; k < high; ++k) {
                    const float weight = weights[k];
                    const float* row = spectrum.data() + static_cast<std::int64_t>(k) * kBlock + lane;
                    for (std::int64_t f = 0; f < kLanes; ++f) sum[f] += weight * row[f];
                }
                if (count - lane >= kLanes) {
                    for (std::int64_t f = 0; f < kLanes; ++f) band[lane + f] = sum[f];
                } else {
                    std::copy_n(sum, count - lane, band + lane);
                }
            }
        }
        // The block's logarithms, and its share of each band's sum, while the block is still in the cache. Each
        // band's sum still runs over its frames in order; a group of bands at a time keeps the processor's
        // adders busy with independent chains (a short last group repeats its first band in the unused lanes).
        const std::int64_t summed = std::clamp<std::int64_t>(valid - first, 0, count);
        for (int group = 0; group < m_config.nMels; group += kBandGroup) {
            const int members = std::min(kBandGroup, m_config.nMels - group);
            const float* rows[kBandGroup];
            for (int j = 0; j < members; ++j) {
                float* band = output.mel[static_cast<std::size_t>(group + j)].data() + first;
                logInPlace(band, count, m_config.logZeroGuard);
                rows[j] = band;
            }
            std::fill(rows + members, rows + kBandGroup, rows[0]);
            addBandSums(rows, summed, sums.data() + group);
        }
    }

    if (valid > 1) {
        for (int group = 0; group < m_config.nMels; group += kBandGroup) {
            const int members = std::min(kBandGroup, m_config.nMels - group);
            const float* rows[kBandGroup];
            double squares[kBandGroup] = {};
            double means[kBandGroup];
            for (int j = 0; j < kBandGroup; ++j) {
                const int band = j < members ? group + j : group;
                rows[j] = output.mel[static_cast<std::size_t>(band)].data();
                means[j] = sums[static_cast<std::size_t>(band)] / static_cast<double>(valid);
            }
            bandSquaredDeviations(rows, valid, means, squares);
            for (int j = 0; j < members; ++j) {
                double deviation = std::sqrt(squares[j] / static_cast<double>(valid - 1));
                if (!std::isfinite(deviation)) deviation = 0;
                const double divisor = deviation + static_cast<double>(m_config.cmvnEpsilon);
                const double mean = means[j];
                float* band = output.mel[static_cast<std::size_t>(group + j)].data();
                normaliseBand(band, valid, mean, divisor);
            }
        }
    }
    for (std::size_t b = 0; b < output.mel.size(); ++b) {
        const std::span<float> band = output.mel[b];
        std::fill(band.begin() + std::max<std::int64_t>(valid, 0), band.end(), 0.0f);
    }
}

CohereMelSpectrogram::Fixed CohereMelSpectrogram::padOrTruncate(Rows mel, std::int64_t validFrames,
                                                                std::int64_t fixedFrames) {
    if (mel.empty()) return {std::move(mel), 0};
    const std::int64_t featureLength = std::min(fixedFrames, validFrames);
    mel.resizeRows(fixedFrames);
    return {std::move(mel), featureLength};
}

}  // namespace tessary::brenvale
