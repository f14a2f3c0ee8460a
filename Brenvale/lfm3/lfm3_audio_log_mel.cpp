/*
 * Turns 16 kHz samples into band-major log-mel frames with two matrix products per block of
 * frames: windowed samples to spectrum, then power to bands. The constructor prepares both
 * matrices; compute and computeFrames choose the frame count and share transform.
 * LFM3AudioMelStream keeps the samples that later frames still need and passes its stream position
 * along, so its frames land in the same columns as in one pass. LFM3AudioMelBuffer joins and cuts
 * the finished frames band by band.
 */
#include "Brenvale/lfm3/lfm3_audio_log_mel.hpp"

#include "base/huge_pages.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessary::brenvale {
namespace {

constexpr std::int64_t kWindow = LFM3AudioLogMel::kWindow;
constexpr std::int64_t kHop = LFM3AudioLogMel::kHop;
constexpr std::int64_t kBins = LFM3AudioLogMel::kBins;
constexpr std::int64_t kBands = LFM3AudioLogMel::kBands;
// Frames are transformed in blocks of this many, aligned on their stream position: a frame always takes the
// same column of a product of the same shape, so its values never depend on which call computes it.
constexpr std::int64_t kBlock = 256;

double hzToMel(double f) {
    // Linear below 1000 Hz and logarithmic above; both branches give 15 at 1000 Hz, the point
    // where melToHz switches back.
    if (f < 1000.0) return 3.0 * f / 200.0;
    return 15.0 + std::log(std::max(f, 1e-30) / 1000.0) * 14.54507850578556;
}

double melToHz(double m) {
    if (m < 15.0) return 200.0 * m / 3.0;
    return 1000.0 * std::exp((m - 15.0) * 0.06875177742094912);
}

}  // namespace

LFM3AudioLogMel::LFM3AudioLogMel() : m_basis(2 * kBins * kWindow), m_filters(kBands * kBins) {
    // A Hann window in its periodic form: it divides by 400, not 399.
    std::vector<double> window(kWindow);
    for (std::int64_t j = 0; j < kWindow; ++j)
        window[j] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / kWindow);
    for (std::int64_t i = 0; i < kBins; ++i)
        for (std::int64_t j = 0; j < kWindow; ++j) {
            // i * j, which reaches 79,800, is first reduced to one turn, so the angle stays small
            // and its cosine accurate.
            const double angle = 2.0 * std::numbers::pi * static_cast<double>((i * j) % kWindow) / kWindow;
            m_basis[i * kWindow + j] = static_cast<float>(window[j] * std::cos(angle));
            m_basis[(kBins + i) * kWindow + j] = static_cast<float>(-window[j] * std::sin(angle));
        }

    const double top = hzToMel(8000.0);
    std::vector<double> edges(kBands + 2);
    // 130 edges evenly spaced in mel make 128 overlapping triangles, each starting at the centre
    // of the one before.
    for (std::int64_t k = 0; k < kBands + 2; ++k) edges[k] = melToHz(top * static_cast<double>(k) / (kBands + 1));
    for (std::int64_t b = 0; b < kBands; ++b) {
        const double lo = edges[b], centre = edges[b + 1], hi = edges[b + 2];
        for (std::int64_t k = 0; k < kBins; ++k) {
            const double f = 8000.0 * static_cast<double>(k) / 200.0;
            const double rise = (f - lo) / (centre - lo);
            const double fall = (hi - f) / (hi - centre);
            // The factor 2 / (hi - lo) gives each triangle an area of 1 in Hz, so the wide high
            // bands do not outweigh the narrow low ones.
            m_filters[b * kBins + k] = static_cast<float>(std::max(0.0, std::min(rise, fall)) * 2.0 / (hi - lo));
        }
    }
}

LFM3AudioMelFrames LFM3AudioLogMel::compute(std::span<const float> samples) const {
    // The samples are read in place; the frames past their end see zeros.
    const auto m = static_cast<std::int64_t>(samples.size());
    // The last frame may be partial: 560 samples give 2 frames, 561 give 3, and empty input still
    // gives 1.
    const std::int64_t count = m <= kWindow ? 1 : 1 + (m - kWindow + kHop - 1) / kHop;
    return transform(samples, count, 0);
}

LFM3AudioMelFrames LFM3AudioLogMel::computeFrames(std::span<const float> x, std::int64_t firstFrame) const {
    const auto n = static_cast<std::int64_t>(x.size());
    if (n < kWindow) return {};
    return transform(x, (n - kWindow) / kHop + 1, firstFrame);
}

LFM3AudioMelFrames LFM3AudioLogMel::transform(std::span<const float> x, std::int64_t count,
                                              std::int64_t firstFrame) const {
    const auto n = static_cast<std::int64_t>(x.size());
    LFM3AudioMelFrames out;
    out.frames = count;
    // Written right away: on huge pages where the system grants them, so that its faults do not cost more
    // than the transform.
    out.data.reserve(static_cast<std::size_t>(kBands * count));
    prefer_huge_pages(out.data.data(), static_cast<std::size_t>(kBands * count) * sizeof(float));
    // Resized only after the hint, because filling with zeros is the first write to these pages.
    out.data.resize(static_cast<std::size_t>(kBands * count));
    std::vector<float> frames(kBlock * kWindow);      // a partial block's frames, one row each
    std::vector<float> spectrum(2 * kBins * kBlock);  // 402 x block
    std::vector<float> power(kBins * kBlock);         // 201 x block
    std::vector<float> energies(kBands * kBlock);     // 128 x block
    std::int64_t t = 0;
    while (t < count) {
        // A stream at frame 250 with 10 new frames fills columns 250 to 255 of one block, then 0
        // to 3 of the next.
        const std::int64_t column = (firstFrame + t) % kBlock;  // the frame's column in its aligned block
        const std::int64_t taken = std::min(kBlock - column, count - t);
        // BLAS wants whole rows per frame, so the overlapping frames are laid out one after another.
        if (column != 0 || taken != kBlock) std::ranges::fill(frames, 0.0f);
        for (std::int64_t f = 0; f < taken; ++f) {
            const std::int64_t start = (t + f) * kHop;
            const std::int64_t present = std::clamp<std::int64_t>(n - start, 0, kWindow);
            float* row = frames.data() + (column + f) * kWindow;
            std::copy_n(x.data() + start, present, row);
            // Clears what an earlier block left in the row where the samples run out.
            std::fill(row + present, row + kWindow, 0.0f);
        }
        // The product keeps the full block shape even when few columns are in use, as the rule on
        // kBlock requires.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, 2 * kBins, kBlock, kWindow, 1.0f, m_basis.data(), kWindow,
                    frames.data(), kWindow, 0.0f, spectrum.data(), kBlock);
        for (std::int64_t i = 0; i < kBins * kBlock; ++i) {
            const float re = spectrum[i];
            const float im = spectrum[kBins * kBlock + i];
            power[i] = re * re + im * im;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kBands, kBlock, kBins, 1.0f, m_filters.data(), kBins,
                    power.data(), kBlock, 0.0f, energies.data(), kBlock);
        for (std::int64_t b = 0; b < kBands; ++b)
            for (std::int64_t f = 0; f < taken; ++f) {
                // Silence gives log10(0), minus infinity, which the floor turns into -12 and the
                // scaling below into -2.
                const float value = std::max(std::log10(energies[b * kBlock + column + f]), -12.0f);
                out.data[b * count + t + f] = value * 0.25f + 1.0f;
            }
        t += taken;
    }
    return out;
}

LFM3AudioMelFrames LFM3AudioMelStream::push(std::span<const float> samples, bool final) {
    if (finished) return {};
    pending.insert(pending.end(), samples.begin(), samples.end());
    totalSamples += static_cast<std::int64_t>(samples.size());
    LFM3AudioMelFrames out;
    std::int64_t emitted = 0;
    if (!final) {
        const auto p = static_cast<std::int64_t>(pending.size());
        if (p >= kWindow) {
            // 1000 pending samples give 4 frames that reach up to sample 880; 640 are erased and
            // 360 stay, since the next frame starts at 640.
            emitted = (p - kWindow) / kHop + 1;
            out = mel.computeFrames(std::span(pending).first(static_cast<std::size_t>((emitted - 1) * kHop + kWindow)),
                                    emittedFrames);
            pending.erase(pending.begin(), pending.begin() + emitted * kHop);
        }
    } else {
        std::int64_t length = kWindow;
        // Rounds the total up to 400 plus whole hops: 1000 samples become 1040, so 5 frames, of
        // which 4 may already be out. A total that already fits gets no padding, and an empty
        // stream gives one frame of zeros.
        if (totalSamples > kWindow) length = totalSamples + (kHop - (totalSamples - kWindow) % kHop) % kHop;
        emitted = (length - kWindow) / kHop + 1 - emittedFrames;
        if (emitted > 0) {
            pending.resize(static_cast<std::size_t>((emitted - 1) * kHop + kWindow), 0.0f);
            out = mel.computeFrames(pending, emittedFrames);
        }
        pending.clear();
    }
    emittedFrames += std::max<std::int64_t>(emitted, 0);
    finished = final;
    return out;
}

void LFM3AudioMelBuffer::append(std::span<const float> values, std::int64_t count) {
    if (count <= 0) return;
    // Rows lie end to end, so longer rows shift the ones after them and the whole buffer is
    // rebuilt; the cost grows with what it holds.
    std::vector<float> joined(static_cast<std::size_t>(kBands * (frames + count)));
    for (std::int64_t b = 0; b < kBands; ++b) {
        std::copy_n(data.begin() + b * frames, frames, joined.begin() + b * (frames + count));
        std::copy_n(values.begin() + b * count, count, joined.begin() + b * (frames + count) + frames);
    }
    data = std::move(joined);
    frames += count;
}

// The caller keeps from at 0 or more and to between from and rowFrames; dropFirst therefore needs
// a count of at most frames.
LFM3AudioMelFrames LFM3AudioMelBuffer::slice(std::span<const float> values, std::int64_t rowFrames, std::int64_t from,
                                             std::int64_t to) {
    LFM3AudioMelFrames out{std::vector<float>(static_cast<std::size_t>(kBands * (to - from))), to - from};
    for (std::int64_t b = 0; b < kBands; ++b)
        std::copy(values.begin() + b * rowFrames + from, values.begin() + b * rowFrames + to,
                  out.data.begin() + b * (to - from));
    return out;
}

void LFM3AudioMelBuffer::dropFirst(std::int64_t count) {
    LFM3AudioMelFrames rest = slice(count, frames);
    data = std::move(rest.data);
    frames = rest.frames;
}

}  // namespace tessary::brenvale
