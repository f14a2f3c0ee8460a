/*
 * Turns audio samples into normalised log-mel rows, plus a decibel figure per frame for the energy
 * in a middle range of bands. compute_speech_features picks one gain for the whole input, sizes
 * the outputs, and then runs two pool jobs in a fixed order. The first works by frame: window,
 * real FFT, mel sums, logarithm. The second works by mel column and needs every frame finished, as
 * it takes mean and deviation over time. Both jobs read a shared FeatureCall and write separate
 * parts of the model, so they need no locks.
 */
#include "engine/speech/features.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "engine/kernels/cpu_features.hpp"

namespace tessary::engine {
namespace {

// Size limit of the stack buffers below: fft_size must be a power of two no larger than this, and
// window_length must not exceed fft_size.
constexpr int kMaxFft = 1024;
// Added to each mel sum before the logarithm, so an empty band gives about −16.6 and not minus
// infinity.
constexpr float kLogFloor = 5.9604645e-8f;  // 2^-24

// Huge and non-finite samples are silence: the float exponent field at 143 (|x| ≥ 65536) or above.
bool usable_sample(float x) { return ((std::bit_cast<uint32_t>(x) >> 23) & 0xFFu) < 143u; }

// Lives on the stack of compute_speech_features while the pool works through it; the jobs treat it
// as read-only and write through the model pointer. Bands band_first up to but not including
// band_last count towards the frame energy.
struct FeatureCall {
    SpeechModel* model = nullptr;
    const float* samples = nullptr;
    int count = 0;
    float gain = 1.0f;
    int frames = 0;
    int band_first = 0;
    int band_last = 0;
};

// The FFT and the mel sums are fused multiply-adds throughout (std::fma). Built without the instruction, each is
// a call into the maths library: a tenth of a long recording's feature time, and the calls keep the butterflies
// out of registers. The two builds give the same bits, a fused multiply-add being exact either way; the build is
// picked at the first call (see has_fma).
__attribute__((always_inline)) inline void real_fft_power_body(const SpeechModel& model, const float* frame,
                                                               float* power) {
    const int n = model.audio.fft_size;
    const int half = n / 2;
    float re[kMaxFft / 2];
    float im[kMaxFft / 2];
    for (int k = 0; k < half; ++k) {
        // Packs the n real samples as n/2 complex ones, even samples as real and odd as imaginary
        // parts, which halves the transform. Storing them in bit-reversed order lets the
        // butterflies work in place.
        re[model.fft_bitrev[k]] = frame[2 * k];
        im[model.fft_bitrev[k]] = frame[2 * k + 1];
    }
    for (int size = 2; size <= half; size *= 2) {
        const int span = size / 2;
        // The twiddle tables are spaced for the full size n, so smaller stages step through them
        // faster: for n = 512, size 4 steps by 128 and size 256 by 2.
        const int stride = n / size;
        for (int base = 0; base < half; base += size) {
            for (int t = 0; t < span; ++t) {
                const float wr = model.fft_cos[t * stride];
                const float wi = model.fft_sin[t * stride];
                const int lo = base + t;
                const int hi = lo + span;
                const float tr = std::fma(wr, re[hi], -wi * im[hi]);
                const float ti = std::fma(wr, im[hi], wi * re[hi]);
                re[hi] = re[lo] - tr;
                im[hi] = im[lo] - ti;
                re[lo] = re[lo] + tr;
                im[lo] = im[lo] + ti;
            }
        }
    }
    // Runs to k = half inclusive, giving n/2 + 1 bins. Both ends wrap to element 0 through the
    // remainders and differ just in their twiddle, so the tables need an entry at index half.
    for (int k = 0; k <= half; ++k) {
        const int a = k % half;
        const int b = (half - k) % half;
        // Z[k] and conj(Z[M − k]) give the even and odd halves of the real input's spectrum.
        const float even_re = 0.5f * (re[a] + re[b]);
        const float even_im = 0.5f * (im[a] - im[b]);
        const float odd_re = 0.5f * (im[a] + im[b]);
        const float odd_im = -0.5f * (re[a] - re[b]);
        const float wr = model.fft_cos[k];
        const float wi = model.fft_sin[k];
        const float x_re = even_re + std::fma(wr, odd_re, -wi * odd_im);
        const float x_im = even_im + std::fma(wr, odd_im, wi * odd_re);
        power[k] = std::fma(x_re, x_re, x_im * x_im);
    }
}

__attribute__((always_inline)) inline void feature_frames_body(const FeatureCall& call, int64_t first, int64_t end) {
    SpeechModel& model = *call.model;
    const AudioConfig& audio = model.audio;
    const int n = audio.fft_size;
    const int mels = audio.mel_bins;
    const int window = audio.window_length;
    const int64_t lead = window / 2;
    float frame[kMaxFft];
    float power[kMaxFft / 2 + 1];
    for (int64_t i = first; i < end; ++i) {
        std::fill(frame, frame + n, 0.0f);
        // Frames are centred on multiples of the hop. With a window of 400 and a hop of 160, frame
        // 0 starts at sample −200 and frame 2 at 120.
        const int64_t start = i * audio.hop_length - lead;
        for (int k = 0; k < window; ++k) {
            const int64_t j = start + k;
            // Skipped positions keep the zero from the fill, so samples beyond either end and
            // unusable ones count as silence.
            if (j < 0 || j >= call.count || !usable_sample(call.samples[j])) continue;
            frame[k] = (call.gain * model.fft_window[k]) * call.samples[j];
        }
        real_fft_power_body(model, frame, power);
        float* row = model.features.data() + i * mels;
        double band = 0.0;
        for (int m = 0; m < mels; ++m) {
            const auto [lo, hi] = model.mel_ranges[m];
            float e = 0.0f;
            for (int f = lo; f < hi; ++f) e = std::fma(model.mel_filters[size_t(f) * mels + m], power[f], e);
            row[m] = std::log(e + kLogFloor);
            // Sums the energies before the logarithm and before normalisation, so the frame level
            // still reflects loudness after the rows are normalised.
            if (m >= call.band_first && m < call.band_last) band += e;
        }
        // The tiny constant bounds silence, or an empty band range, at −300 dB.
        model.frame_band_energy[i] = static_cast<float>(10.0 * std::log10(band + 1e-30));
    }
}

// The body is force-inlined into this function, so its fused operations are compiled with the
// instruction enabled; a plain call to a shared function would lose that.
__attribute__((target("fma"))) void real_fft_power_fma(const SpeechModel& model, const float* frame, float* power) {
    real_fft_power_body(model, frame, power);
}

void real_fft_power_default(const SpeechModel& model, const float* frame, float* power) {
    real_fft_power_body(model, frame, power);
}

__attribute__((target("fma"))) void feature_frames_fma(const FeatureCall& call, int64_t first, int64_t end) {
    feature_frames_body(call, first, end);
}

void feature_frames_default(const FeatureCall& call, int64_t first, int64_t end) {
    feature_frames_body(call, first, end);
}

void feature_frame_job(void* context, int64_t first, int64_t end) {
    // Initialised once even when several pool threads arrive together, as the language guarantees
    // for a local static.
    static const auto chosen = has_fma() ? feature_frames_fma : feature_frames_default;  // see has_fma
    chosen(*static_cast<const FeatureCall*>(context), first, end);
}

// Each item is one mel column, so threads touch different elements of the same rows. The column is
// overwritten in place, hence mean and deviation are finished first.
void feature_normalize_job(void* context, int64_t first, int64_t end) {
    const FeatureCall& call = *static_cast<const FeatureCall*>(context);
    const int mels = call.model->audio.mel_bins;
    const int64_t frames = call.frames;
    float* data = call.model->features.data();
    for (int64_t j = first; j < end; ++j) {
        double sum = 0.0;
        for (int64_t t = 0; t < frames; ++t) sum += data[t * mels + j];
        const double mean = sum / static_cast<double>(frames);
        double spread = 0.0;
        for (int64_t t = 0; t < frames; ++t) {
            const double deviation = data[t * mels + j] - mean;
            spread += deviation * deviation;
        }
        // Sample variance with divisor frames − 1. The maximum makes the divisor 1 for a single
        // frame, whose spread is 0.
        const double variance = spread / static_cast<double>(std::max<int64_t>(frames, 2) - 1);
        // The small addend keeps the division finite for a column that never changes; such a
        // column comes out near 0.
        const float deviation = static_cast<float>(std::sqrt(variance)) + 0.00001f;
        const float inverse = 1.0f / deviation;
        const float centre = static_cast<float>(mean);
        for (int64_t t = 0; t < frames; ++t) data[t * mels + j] = (data[t * mels + j] - centre) * inverse;
    }
}

}  // namespace

// Measures the level of blocks two hops long and returns the gain that brings a near-loudest block
// to 0.1 RMS. Samples after the last full block are ignored; input shorter than one block, or
// practically silent, gets gain 1.
float input_level_gain(const SpeechModel& model, const float* samples, int count) {
    const int block = 2 * model.audio.hop_length;
    const int blocks = count / block;
    if (blocks < 1) return 1.0f;
    std::vector<float> levels(blocks);
    for (int b = 0; b < blocks; ++b) {
        double sum = 0.0;
        for (int i = 0; i < block; ++i) {
            const float x = samples[int64_t{b} * block + i];
            if (usable_sample(x)) sum += double{x} * x;
        }
        // Divides by the full block length, so skipped samples lower the level just as zeros
        // would.
        levels[b] = static_cast<float>(std::sqrt(sum / block));
    }
    // The index is truncated: 11 blocks give 9, the second loudest, so one loud click does not set
    // the gain. Two blocks give 0, the quieter one.
    const auto at = static_cast<int>(static_cast<float>(blocks - 1) * 0.99f);
    // Puts just the element at this index in its sorted place, which suffices and is cheaper than
    // a full sort.
    std::nth_element(levels.begin(), levels.begin() + at, levels.end());
    const float p = levels[at];
    return p > 0.000001f ? 0.1f / p : 1.0f;
}

void real_fft_power(const SpeechModel& model, const float* frame, float* power) {
    static const auto chosen = has_fma() ? real_fft_power_fma : real_fft_power_default;  // see has_fma
    chosen(model, frame, power);
}

int compute_speech_features(SpeechModel& model, const float* samples, int count) {
    const AudioConfig& audio = model.audio;
    FeatureCall call;
    call.model = &model;
    call.samples = samples;
    call.count = count;
    // A remainder shorter than a hop adds no frame: 1000 samples with a hop of 160 give 6.
    call.frames = count / audio.hop_length;
    call.gain = input_level_gain(model, samples, count);
    model.features.resize(size_t(call.frames) * audio.mel_bins);
    const float hz_per_bin = (1.0f / static_cast<float>(audio.fft_size)) * 16000.0f;
    // Starts as an empty range, which remains if no band fits; the frame job then adds nothing to
    // its sum.
    call.band_first = audio.mel_bins;
    call.band_last = 0;
    for (int j = 0; j < audio.mel_bins; ++j) {
        const auto [lo, hi] = model.mel_ranges[j];
        // A band counts if it lies wholly within 250 to 3500 Hz at 16 kHz sampling. With fft_size
        // 512 a bin is 31.25 Hz wide, so lo must be at least 8 and hi at most 112.
        if (static_cast<float>(lo) * hz_per_bin >= 250.0f && static_cast<float>(hi) * hz_per_bin <= 3500.0f) {
            call.band_first = std::min(call.band_first, j);
            call.band_last = j + 1;
        }
    }
    model.frame_band_energy.resize(call.frames);
    // Returns after both outputs are resized, so input shorter than a hop leaves them empty and
    // not holding an earlier call's rows.
    if (call.frames < 1) return 0;
    model.pool->run(call.frames, &call, feature_frame_job);
    // Must follow the frame job, since each column is read across all frames.
    model.pool->run(audio.mel_bins, &call, feature_normalize_job);
    return call.frames;
}

}  // namespace tessary::engine
