/*
 * Turns audio samples into log-mel energies, frame by frame. `create` checks the parameters, then
 * the constructor prepares what later calls only read: the window, the filterbank with its flat
 * copy and band ranges, and the FFT plan. `computeFlat` and `computeFlatTransposed` settle padding
 * and frame count and pass through `computeFrames`, which allocates the output; `computeBands`
 * goes straight to `writeFrames` with the caller's memory. `writeFrames` carries each block
 * through m_frame, m_powerSpec, m_spectra and m_energies, so these calls must not overlap on one
 * object. `compute` shares none of that scratch and brings its own buffers.
 */
#include "Brenvale/audio/audio_mel_spectrogram.hpp"

#include "Brenvale/audio/log_in_place.hpp"
#include "base/huge_pages.hpp"

#include <cblas.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tessary::brenvale {
namespace {

// The mel scale is linear below kLogRegionHertz and logarithmic above. The pieces meet because
// 1000 / 66.666664 is about 15, which is kLogRegionMel; changing one of these constants alone
// opens a jump at 1000 Hz.
constexpr float kHertzPerMel = 66.666664f;
constexpr float kLogRegionHertz = 1000.0f;
constexpr float kLogRegionMel = 15.000001f;
constexpr float kLogStep = 0.068751775f;
constexpr float kTwoPi = 6.2831855f;

// 500 Hz gives 500 / 66.67 = 7.5 mel on the linear part; 8000 Hz gives ln(8) / 0.06875 + 15, about
// 45.25 mel, on the logarithmic part.
float hertz_to_mel(float hertz) {
    if (hertz < kLogRegionHertz) return hertz / kHertzPerMel;
    return std::log(hertz / kLogRegionHertz) / kLogStep + kLogRegionMel;
}

// Inverse of `hertz_to_mel`, with the same constants and the same switch point, so 45.25 mel comes
// back as about 8000 Hz.
float mel_to_hertz(float mel) {
    if (mel >= kLogRegionMel) return std::exp((mel - kLogRegionMel) * kLogStep) * kLogRegionHertz;
    return mel * kHertzPerMel;
}

}  // namespace

// A function-local static is built on the first call, thread-safely, so the lock is ready even for
// a plan made while other statics are still being initialised.
std::mutex& fftw_planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

// One real-to-complex plan of the FFT length, with its aligned input and output.
struct AudioMelSpectrogram::Plan {
    float* input = nullptr;
    fftwf_complex* output = nullptr;
    fftwf_plan plan = nullptr;
    // The output holds n / 2 + 1 values because the spectrum of real input is symmetric: 257
    // complex bins for n = 512. FFTW_ESTIMATE picks a plan without timing trial transforms, so
    // construction stays cheap.
    explicit Plan(int n) {
        std::scoped_lock lock(fftw_planner_mutex());
        input = fftwf_alloc_real(static_cast<std::size_t>(n));
        output = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
        plan = fftwf_plan_dft_r2c_1d(n, input, output, FFTW_ESTIMATE);
    }
    // Destroying a plan touches the planner's shared state too, hence the lock here as well.
    // Memory from FFTW's allocators has to go back through `fftwf_free`, not `delete` or `free`.
    ~Plan() {
        std::scoped_lock lock(fftw_planner_mutex());
        if (plan) fftwf_destroy_plan(plan);
        fftwf_free(input);
        fftwf_free(output);
    }
};

// A periodic window divides by `length` and leaves out the closing zero: length 4 gives 0, 0.5, 1,
// 0.5. A symmetric one divides by `length - 1` and ends on it: length 5 gives 0, 0.5, 1, 0.5, 0. A
// negative length gives an empty window.
std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    std::vector<float> window(static_cast<std::size_t>(std::max(length, 0)));
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    for (int i = 0; i < length; ++i)
        window[static_cast<std::size_t>(i)] = (1.0f - std::cos((static_cast<float>(i) * kTwoPi) / denominator)) * 0.5f;
    return window;
}

// Builds one triangle per band over the FFT bins. The corners are equally spaced in mel, not in
// hertz, so bands widen towards high frequencies.
std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax) {
    const float melMin = hertz_to_mel(fMin);
    const float melMax = hertz_to_mel(fMax);
    std::vector<float> edges;
    // nMels bands need nMels + 2 corners, since band b rises from edge b to b + 1 and falls to b +
    // 2. Neighbouring bands therefore overlap by half.
    for (int i = 0; i <= nMels + 1; ++i)
        edges.push_back(
            mel_to_hertz(melMin + ((melMax - melMin) * static_cast<float>(i)) / static_cast<float>(nMels + 1)));
    const int bins = nFFT / 2 + 1;
    std::vector<float> frequencies;
    for (int j = 0; j < bins; ++j)
        frequencies.push_back((static_cast<float>(sampleRate) * static_cast<float>(j)) / static_cast<float>(nFFT));
    std::vector<std::vector<float>> bank(static_cast<std::size_t>(nMels),
                                         std::vector<float>(static_cast<std::size_t>(bins)));
    for (int b = 0; b < nMels; ++b) {
        const float l = edges[static_cast<std::size_t>(b)];
        const float c = edges[static_cast<std::size_t>(b + 1)];
        const float r = edges[static_cast<std::size_t>(b + 2)];
        // A triangle of base r - l and height 2 / (r - l) has area 1, so wide high bands do not
        // outweigh narrow low ones.
        const float norm = 2.0f / (r - l);
        for (int j = 0; j < bins; ++j) {
            const float f = frequencies[static_cast<std::size_t>(j)];
            float weight = 0;
            // For 128 bands from 0 to 8000 Hz, band 0 has corners at 0, 23.4 and 46.8 Hz. With 512
            // points at 16 kHz, bin 1 lies at 31.25 Hz, on the falling side, and weighs 0.0428 ×
            // 15.5 / 23.4, about 0.028. A bin exactly on the peak takes the falling branch and
            // gets the full height.
            if (l <= f && f < c)
                weight = (norm * (f - l)) / (c - l);
            else if (c <= f && f <= r)
                weight = (norm * (r - f)) / (r - c);
            bank[static_cast<std::size_t>(b)][static_cast<std::size_t>(j)] = weight;
        }
    }
    return bank;
}

std::unique_ptr<AudioMelSpectrogram> AudioMelSpectrogram::create(Parameters parameters) {
    const std::size_t bins = static_cast<std::size_t>(parameters.nFFT / 2 + 1);
    // Later code relies on these limits without checking again: winLength within nFFT keeps the
    // centred window inside m_frame, and the hop is a divisor in the frame counts.
    if (parameters.nFFT < 2 || parameters.winLength > parameters.nFFT || parameters.winLength < 0 ||
        parameters.hopLength < 1 || parameters.nMels < 1)
        return nullptr;
    // The framing loops index the window up to winLength and the constructor slices the filterbank
    // into nMels rows of `bins`, so any other size would read out of bounds.
    if (parameters.window && parameters.window->size() != static_cast<std::size_t>(parameters.winLength))
        return nullptr;
    if (parameters.filterbank && parameters.filterbank->size() != static_cast<std::size_t>(parameters.nMels) * bins)
        return nullptr;
    // The constructor is private, which `std::make_unique` cannot reach, hence the plain `new`.
    return std::unique_ptr<AudioMelSpectrogram>(new AudioMelSpectrogram(std::move(parameters)));
}

AudioMelSpectrogram::AudioMelSpectrogram(Parameters parameters) : m_parameters(std::move(parameters)) {
    Parameters& p = m_parameters;
    // `computeFrames` divides by padTo, so zero and negative values become 1, meaning no padding.
    p.padTo = std::max(p.padTo, 1);
    const std::size_t bins = static_cast<std::size_t>(p.nFFT / 2 + 1);
    m_window = p.window ? *p.window : createHannWindow(p.winLength, p.windowPeriodic);
    if (p.filterbank) {
        for (int b = 0; b < p.nMels; ++b)
            m_filterbank.emplace_back(p.filterbank->begin() + static_cast<std::ptrdiff_t>(b * bins),
                                      p.filterbank->begin() + static_cast<std::ptrdiff_t>((b + 1) * bins));
    } else {
        m_filterbank =
            createMelFilterbank(p.nFFT, p.nMels, p.sampleRate, 0.0f, static_cast<float>(p.sampleRate) * 0.5f);
    }
    // The same weights row after row in one block, the layout that the matrix product and the
    // per-band sums in `writeFrames` index as b × bins + k.
    for (const auto& row : m_filterbank) m_filterbankFlat.insert(m_filterbankFlat.end(), row.begin(), row.end());
    // Each band's bins of non-zero weight; kept only when they are under a quarter of the bank.
    std::size_t used = 0;
    for (const auto& row : m_filterbank) {
        // Trims zeros from both ends only; zeros between two weights stay in the range. A band of
        // zeros alone ends with low == high, so its sum is empty and its energy 0.
        int low = 0;
        int high = static_cast<int>(row.size());
        while (low < high && row[static_cast<std::size_t>(low)] == 0.0f) ++low;
        while (high > low && row[static_cast<std::size_t>(high - 1)] == 0.0f) --high;
        m_bandBins.emplace_back(low, high);
        used += static_cast<std::size_t>(high - low);
    }
    // For 128 bands of 257 bins the bank has 32896 weights, so the ranges survive only below 8224
    // used bins. An empty m_bandBins is the signal for `writeFrames` to take the matrix product.
    if (4 * used >= m_filterbankFlat.size()) m_bandBins.clear();
    m_plan = std::make_unique<Plan>(p.nFFT);
    m_frame.assign(static_cast<std::size_t>(p.nFFT), 0.0f);
    m_powerSpec.assign(bins, 0.0f);
    m_energies.assign(static_cast<std::size_t>(p.nMels), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

void AudioMelSpectrogram::computePowerSpectrum() {
    if (!m_plan->plan) return;
    std::copy(m_frame.begin(), m_frame.end(), m_plan->input);
    fftwf_execute(m_plan->plan);
    for (std::size_t k = 0; k < m_powerSpec.size(); ++k) {
        const float re = m_plan->output[k][0];
        const float im = m_plan->output[k][1];
        m_powerSpec[k] = re * re + im * im;
    }
}

// Additive mode hands the floor to `logInPlace` as its last argument. Clamped mode raises small
// energies first and passes 0, so energies above the floor enter the logarithm unchanged.
void AudioMelSpectrogram::takeLogs(float* energies, std::int64_t count) const {
    const float floor = m_parameters.logFloor;
    if (m_parameters.logFloorMode == LogFloorMode::additive) {
        logInPlace(energies, count, floor);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) energies[i] = energies[i] <= floor ? floor : energies[i];
    logInPlace(energies, count, 0.0f);
}

AudioMelSpectrogram::Flat AudioMelSpectrogram::computeFrames(std::span<const float> audio, float lastAudioSample,
                                                             std::int64_t padding, std::int64_t frames,
                                                             bool transposed) {
    const Parameters& p = m_parameters;
    const std::int64_t nMels = p.nMels;
    // No frames still yields one column of nMels zeros, with melLength 0 marking that none of it
    // was computed.
    if (frames <= 0 || audio.empty()) return {std::vector<float>(static_cast<std::size_t>(nMels), 0.0f), 0, 1};
    // Rounds up to a multiple of padTo: 101 frames with padTo 16 become (100 / 16 + 1) × 16 = 112.
    // The extra frames stay at plain 0, not at the logarithm of the floor.
    const std::int64_t H = p.padTo * ((frames - 1) / p.padTo + 1);
    // Written right away: on huge pages where the system grants them (an hour's matrix is 184 MB, and a fault
    // per 4 KiB page costs more than the transform on a virtual machine).
    std::vector<float> output;
    // The order matters: reserve obtains the memory untouched, the page request comes next, and
    // only then does resize write to it. Resizing within the reserved capacity does not move the
    // block.
    output.reserve(static_cast<std::size_t>(nMels * H));
    prefer_huge_pages(output.data(), static_cast<std::size_t>(nMels * H) * sizeof(float));
    output.resize(static_cast<std::size_t>(nMels * H), 0.0f);
    writeFrames(audio, lastAudioSample, padding, 0, frames, transposed, output.data(), transposed ? nMels : H);
    return {std::move(output), frames, H};
}

void AudioMelSpectrogram::computeBands(std::span<const float> audio, float lastAudioSample, std::int64_t first,
                                       std::int64_t count, float* out, std::int64_t rowStride) {
    // Uses the padding of `computeFlat`, so frame numbers agree. Positions in `out` count from
    // `first`: with first = 3000 and rowStride = 1000, band 2 of frame 3005 lands at out[2005].
    writeFrames(audio, lastAudioSample, m_parameters.nFFT / 2, first, count, false, out, rowStride);
}

void AudioMelSpectrogram::writeFrames(std::span<const float> audio, float lastAudioSample, std::int64_t padding,
                                      std::int64_t firstFrame, std::int64_t frameCount, bool transposed, float* out,
                                      std::int64_t stride) {
    const Parameters& p = m_parameters;
    const std::int64_t nMels = p.nMels;
    const std::int64_t N = static_cast<std::int64_t>(audio.size());
    const std::int64_t L = N + 2 * padding;
    // The padded, pre-emphasised signal is read where the samples are: a recording of an hour is never copied.
    const bool emphasised = p.preemph != 0 || !transposed;
    const float* samples = audio.data();
    // Signal value at audio index a, with zeros outside the recording. Sample 0 has no predecessor
    // in `audio`, so lastAudioSample stands in, which lets a caller continue from an earlier
    // chunk. The first zero after the end gets no pre-emphasis from the last sample.
    const auto signalAt = [&](std::int64_t a) {
        if (a < 0 || a >= N) return 0.0f;
        if (!emphasised) return samples[a];
        return a == 0 ? samples[0] - lastAudioSample * p.preemph : samples[a - 1] * (-p.preemph) + samples[a];
    };
    const std::int64_t offset = (p.nFFT - p.winLength) / 2;
    const int bins = p.nFFT / 2 + 1;
    const float* window = m_window.data();
    // Power spectra gather in blocks of frames, so the filterbank product is one matrix product per block
    // (a product per frame would spend its time waking the BLAS threads, not multiplying).
    constexpr std::int64_t kBlock = 256;
    // The size is the same on each call, so only the first one allocates. A short last block uses
    // just the front of both buffers.
    m_spectra.resize(static_cast<std::size_t>(kBlock * bins));
    m_energies.resize(static_cast<std::size_t>(kBlock * nMels));
    for (std::int64_t first = 0; first < frameCount; first += kBlock) {
        const std::int64_t count = std::min(kBlock, frameCount - first);
        for (std::int64_t f = 0; f < count; ++f) {
            // `i` is the frame's number in the whole recording and picks the samples; the output
            // position uses first + f, without firstFrame.
            const std::int64_t i = firstFrame + first + f;
            // The window covers only winLength of the nFFT values, and a frame at the end may fill
            // fewer, so anything left from the previous frame must go.
            std::fill(m_frame.begin(), m_frame.end(), 0.0f);
            float* frame = m_frame.data() + offset;
            const std::int64_t start = i * p.hopLength + offset;
            // With nFFT 512, window 400, hop 160 and padding 256, frame 0 begins at 56 - 256 =
            // -200 and is centred on sample 0. Frame 1 begins at -40 and frame 2 at 120, the first
            // to lie wholly inside the audio.
            const std::int64_t begin = start - padding;  // the audio index of the window's first sample
            // Needs begin >= 1, not 0, because pre-emphasis reads source[k - 1]. Frames that fail
            // the test go through `signalAt`, which applies the same formula with bounds checks.
            if (emphasised && begin >= 1 && begin + p.winLength <= N) {
                const float* source = samples + begin;
                for (std::int64_t k = 0; k < p.winLength; ++k)
                    frame[k] = (source[k - 1] * (-p.preemph) + source[k]) * window[k];
            } else if (!emphasised && begin >= 0 && begin + p.winLength <= N) {
                const float* source = samples + begin;
                for (std::int64_t k = 0; k < p.winLength; ++k) frame[k] = source[k] * window[k];
            } else {
                // Goes to zero or below for frames past the padded signal, as a large expected
                // frame count can ask for. The loop then does nothing and the frame stays silent.
                const std::int64_t available = std::min<std::int64_t>(L - start, p.winLength);
                for (std::int64_t k = 0; k < available; ++k) frame[k] = signalAt(begin + k) * window[k];
            }
            computePowerSpectrum();
            std::copy(m_powerSpec.begin(), m_powerSpec.end(), m_spectra.begin() + f * bins);
        }
        // energies[f][b] = Σ_k spectra[f][k] × bank[b][k]; a mel bank is mostly zeros, so its bands sum over
        // their own bins (an hour's dense product would be 24 GFLOP of zeros).
        if (!m_bandBins.empty()) {
            for (std::int64_t f = 0; f < count; ++f) {
                const float* spectrum = m_spectra.data() + f * bins;
                float* energies = m_energies.data() + f * nMels;
                for (std::int64_t b = 0; b < nMels; ++b) {
                    const auto [low, high] = m_bandBins[static_cast<std::size_t>(b)];
                    const float* weights = m_filterbankFlat.data() + b * bins;
                    float energy = 0.0f;
                    for (int k = low; k < high; ++k) energy += weights[k] * spectrum[k];
                    energies[b] = energy;
                }
            }
        } else {
            // Multiplies count × bins spectra by the transposed nMels × bins bank, giving count ×
            // nMels energies in the same layout as the per-band sums. With a beta of 0 the old
            // contents of m_energies do not matter.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), p.nMels, bins, 1.0f,
                        m_spectra.data(), bins, m_filterbankFlat.data(), bins, 0.0f, m_energies.data(), p.nMels);
        }
        // Covers only this block's frames; the rest of m_energies may hold values of the previous
        // block.
        takeLogs(m_energies.data(), count * nMels);
        if (transposed) {
            for (std::int64_t f = 0; f < count; ++f)
                std::copy_n(m_energies.begin() + f * nMels, nMels, out + (first + f) * stride);
        } else {
            // Band after band: each band's frames of the block are written side by side.
            for (std::int64_t b = 0; b < nMels; ++b) {
                float* band = out + b * stride + first;
                const float* energies = m_energies.data() + b;
                for (std::int64_t f = 0; f < count; ++f) band[f] = energies[f * nMels];
            }
        }
    }
}

AudioMelSpectrogram::Flat AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample,
                                                           std::optional<std::int64_t> expectedFrameCount) {
    const Parameters& p = m_parameters;
    const std::int64_t P = p.nFFT / 2;
    const std::int64_t L = static_cast<std::int64_t>(audio.size()) + 2 * P;
    // One second at 16 kHz with the defaults: L = 16000 + 512 = 16512, and (16512 - 400) / 160 + 1
    // = 101 frames.
    return computeFrames(audio, lastAudioSample, P, expectedFrameCount.value_or((L - p.winLength) / p.hopLength + 1),
                         false);
}

AudioMelSpectrogram::Flat AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                     float lastAudioSample, PaddingMode paddingMode,
                                                                     std::optional<std::int64_t> expectedFrameCount) {
    const Parameters& p = m_parameters;
    const std::int64_t N = static_cast<std::int64_t>(audio.size());
    const std::int64_t P = paddingMode == PaddingMode::center ? p.nFFT / 2 : 0;
    // Centred input counts windows of winLength, pre-padded input whole FFT frames: 16000 samples
    // give (16000 - 512) / 160 + 1 = 97 frames there, against 101 when centred.
    std::int64_t frames = paddingMode == PaddingMode::center
                              ? (N + 2 * P - p.winLength) / p.hopLength + 1
                              : std::max<std::int64_t>(0, (N - p.nFFT) / p.hopLength + 1);
    // An expected count replaces the computed one outright: a smaller one drops the last frames, a
    // larger one adds frames that run into silence.
    if (expectedFrameCount) frames = *expectedFrameCount;
    return computeFrames(audio, lastAudioSample, P, frames, true);
}

// Sums over whole filterbank rows and writes to no member, which is why it can be const. The
// window sits at the start of the FFT frame, not in its centre, so its features are not
// interchangeable with those of the flat operations.
AudioMelSpectrogram::Nested AudioMelSpectrogram::compute(const std::vector<float>& audio) const {
    const Parameters& p = m_parameters;
    const std::int64_t N = static_cast<std::int64_t>(audio.size());
    const std::int64_t frames = (N - p.winLength) / p.hopLength + 1;
    if (frames <= 0) return {};
    const int bins = p.nFFT / 2 + 1;
    Nested result;
    result.mel.assign(1, std::vector<std::vector<float>>(static_cast<std::size_t>(p.nMels),
                                                         std::vector<float>(static_cast<std::size_t>(frames))));
    result.melLength = frames;
    // Its own transform buffers: this operation may run on a shared object.
    // (FFTW's aligned allocations: the plan was made for aligned arrays.)
    const std::unique_ptr<fftwf_complex, decltype(&fftwf_free)> spectrum(
        fftwf_alloc_complex(static_cast<std::size_t>(bins)), &fftwf_free);
    const std::unique_ptr<float, decltype(&fftwf_free)> buffer(fftwf_alloc_real(static_cast<std::size_t>(p.nFFT)),
                                                               &fftwf_free);
    float* input = buffer.get();
    for (std::int64_t i = 0; i < frames; ++i) {
        std::fill(input, input + p.nFFT, 0.0f);
        // The bound on N matters for short input: 300 samples give -100 / 160 + 1 = 1 frame, whose
        // last 100 window positions stay zero.
        for (std::int64_t j = 0; j < p.winLength && i * p.hopLength + j < N; ++j)
            input[static_cast<std::size_t>(j)] =
                audio[static_cast<std::size_t>(i * p.hopLength + j)] * m_window[static_cast<std::size_t>(j)];
        // Runs the shared plan on arrays other than those it was made with. FFTW allows this from
        // several threads at once when each brings its own arrays of the same size and alignment.
        fftwf_execute_dft_r2c(m_plan->plan, input, spectrum.get());
        for (int b = 0; b < p.nMels; ++b) {
            const auto& row = m_filterbank[static_cast<std::size_t>(b)];
            float energy = 0.0f;
            const std::size_t used = std::min(row.size(), static_cast<std::size_t>(bins));
            for (std::size_t k = 0; k < used; ++k) {
                const float re = spectrum.get()[k][0] * spectrum.get()[k][0];
                const float im = spectrum.get()[k][1] * spectrum.get()[k][1];
                energy += row[k] * (re + im);
            }
            result.mel[0][static_cast<std::size_t>(b)][static_cast<std::size_t>(i)] = energy;
        }
    }
    // Each band is a separate vector, so the logarithms are taken band by band once all frames are
    // in.
    for (auto& band : result.mel[0]) takeLogs(band.data(), frames);
    return result;
}

}  // namespace tessary::brenvale
