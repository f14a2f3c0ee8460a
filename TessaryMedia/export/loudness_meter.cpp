/*
 * Measures loudness and true peak of interleaved float audio as a stream. Each chunk is split into
 * channels; a channel's samples go through the oversampling peak filters, then through two
 * second-order filters in series, and the squared output is summed into 4800-frame sub-blocks
 * shared by the channels. Filter delays, the last 31 samples of each channel and the partly filled
 * sub-block carry over between calls, so a stream may be cut anywhere. Gating runs only when a
 * measurement is asked for, on the stored sub-block sums, and changes nothing, so feeding can go
 * on afterwards.
 */
#include "TessaryMedia/export/loudness_meter.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace tessary::media {
namespace {

// The K-weighting of BS.1770 at 48 kHz: the high-shelf pre-filter, then the RLB high-pass.
constexpr double kShelf[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                              0.73248077421585};
// Both arrays are ordered b0, b1, b2, a1, a2 with a0 taken as 1, so weigh() adds the first three
// products and subtracts the last two.
constexpr double kHighPass[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
constexpr int kHistory = 31;
constexpr std::int64_t kSilenceChunk = 4096;

// I0 as its power series, summed until the newest term is at most 1e-12 of the running sum.
double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1;; ++k) {
        // Each term is the one before times (x / 2k) squared, which avoids forming large powers
        // and factorials. For x = 8 the terms grow first (1, 16, 64, 113.8) and shrink once k
        // passes 4; x = 0 returns 1 on the first pass.
        const double factor = (x / 2.0) / k;
        term *= factor * factor;
        sum += term;
        if (term <= 1e-12 * sum) return sum;
    }
}

double sinc(double x) {
    // make_phases() asks for exactly 0 at n = 64, where the quotient below would be 0 / 0.
    if (x == 0.0) return 1.0;
    return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// Designs one 128-tap filter centred on n = 64 and deals its taps out in turn: phase p takes p, p
// + 4, p + 8 and so on. Phase 0 lands on whole-number sinc arguments, so it is practically a delay
// of 16 samples.
TruePeakPhases make_phases() {
    std::array<double, 128> prototype{};
    const double norm = bessel_i0(8.0);
    for (int n = 0; n < 128; ++n) {
        const double offset = (n - 64) / 64.0;
        prototype[static_cast<std::size_t>(n)] =
            sinc((n - 64) / 4.0) * bessel_i0(8.0 * std::sqrt(std::max(0.0, 1.0 - offset * offset))) / norm;
    }
    TruePeakPhases phases{};
    for (std::size_t p = 0; p < 4; ++p) {
        double sum = 0.0;
        for (std::size_t k = 0; k < 32; ++k) sum += prototype[p + 4 * k];
        for (std::size_t k = 0; k < 32; ++k) phases[p][k] = prototype[p + 4 * k] / sum;
    }
    return phases;
}

double loudness_of(double energy) { return -0.691 + 10.0 * std::log10(energy); }

}  // namespace

platform::JsonValue to_json(const LoudnessMeasurement& measurement) {
    platform::JsonValue::Object object;
    if (measurement.integrated) object.emplace("integrated", *measurement.integrated);
    if (measurement.truePeak) object.emplace("truePeak", *measurement.truePeak);
    return object;
}

const TruePeakPhases& true_peak_phases() {
    static const TruePeakPhases phases = make_phases();
    return phases;
}

TruePeakMeter::TruePeakMeter(int channels)
    : m_history(static_cast<std::size_t>(channels), std::vector<double>(kHistory, 0.0)),
      m_position(static_cast<std::size_t>(channels), 0) {}

// A negative count becomes 0, which turns block keeping off. Positions advance even while it is
// off, so set it before feeding; blocks that passed earlier read 0.0.
void TruePeakMeter::keepBlocks(std::int64_t frames) { m_blockFrames = std::max<std::int64_t>(0, frames); }

void TruePeakMeter::process(int channel, const double* samples, std::int64_t frames) {
    if (frames <= 0) return;
    auto& history = m_history[static_cast<std::size_t>(channel)];
    const auto n = static_cast<std::size_t>(frames);
    // With the 31 old samples in front, new sample i sits at i + kHistory and the filters read
    // across the chunk boundary without a special case. m_signal is scratch, refilled for each
    // channel.
    m_signal.assign(history.begin(), history.end());
    m_signal.insert(m_signal.end(), samples, samples + n);
    auto& position = m_position[static_cast<std::size_t>(channel)];
    if (m_blockFrames > 0) {
        const auto last = static_cast<std::size_t>((position + frames - 1) / m_blockFrames);
        // Only ever grows: the channels take turns over the same span, and the second must find
        // the first one's maxima still there.
        if (m_blocks.size() <= last) m_blocks.resize(last + 1, 0.0);
    }
    for (const auto& phase : true_peak_phases()) {
        double largest = 0.0;
        if (m_blockFrames > 0) {
            // Block by block: the same sums, each block's largest kept as well.
            for (std::size_t i = 0; i < n;) {
                const auto block = static_cast<std::size_t>((position + static_cast<std::int64_t>(i)) / m_blockFrames);
                // With 4800-frame blocks, position 4000 and 1000 new frames, the first run ends at
                // i = 800 and the second at 1000.
                const auto end = std::min(
                    n, static_cast<std::size_t>(static_cast<std::int64_t>(block + 1) * m_blockFrames - position));
                double blockLargest = 0.0;
                for (; i < end; ++i) {
                    double y = 0.0;
                    for (std::size_t k = 0; k < 32; ++k) y += phase[k] * m_signal[i + kHistory - k];
                    blockLargest = std::max(blockLargest, std::fabs(y));
                }
                m_blocks[block] = std::max(m_blocks[block], blockLargest);
                largest = std::max(largest, blockLargest);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                double y = 0.0;
                for (std::size_t k = 0; k < 32; ++k) y += phase[k] * m_signal[i + kHistory - k];
                largest = std::max(largest, std::fabs(y));
            }
        }
        m_maximum = std::max(m_maximum, largest);
    }
    position += frames;
    // Copied from m_signal, not from the input, so a chunk shorter than 31 frames keeps part of
    // the older history.
    std::copy(m_signal.end() - kHistory, m_signal.end(), history.begin());
}

LoudnessMeter::LoudnessMeter(int channels) : m_channels(channels), m_truePeak(channels) {
    if (channels != 1 && channels != 2) std::abort();  // the meter measures mono and stereo only
    m_delays.assign(static_cast<std::size_t>(channels), std::array<double, 8>{});
}

void LoudnessMeter::weigh(int channel, std::int64_t frames) {
    auto& state = m_delays[static_cast<std::size_t>(channel)];
    double x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
    double u1 = state[4], u2 = state[5], v1 = state[6], v2 = state[7];
    for (std::int64_t i = 0; i < frames; ++i) {
        const double x = m_input[static_cast<std::size_t>(i)];
        const double y = kShelf[0] * x + kShelf[1] * x1 + kShelf[2] * x2 - kShelf[3] * y1 - kShelf[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        const double v =
            kHighPass[0] * y + kHighPass[1] * u1 + kHighPass[2] * u2 - kHighPass[3] * v1 - kHighPass[4] * v2;
        u2 = u1;
        u1 = y;
        v2 = v1;
        v1 = v;
        m_weighted[static_cast<std::size_t>(i)] = v;
    }
    state = {x1, x2, y1, y2, u1, u2, v1, v2};
}

void LoudnessMeter::process(const float* samples, std::int64_t frames) {
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    if (m_input.size() < n) {
        m_input.assign(n, 0.0);
        m_weighted = m_input;
    }
    // The segments of this chunk, cut at the sub-block boundaries from the current sub-block count on.
    m_segments.clear();
    // With 4000 frames already in the sub-block, a chunk of 6000 is cut into 800, 4800 and 400.
    for (std::int64_t done = 0, room = subBlockFrames - m_subCount; done < frames; room = subBlockFrames) {
        const auto length = std::min(room, frames - done);
        m_segments.push_back(length);
        done += length;
    }
    for (int c = 0; c < m_channels; ++c) {
        for (std::size_t i = 0; i < n; ++i)
            m_input[i] =
                static_cast<double>(samples[i * static_cast<std::size_t>(m_channels) + static_cast<std::size_t>(c)]);
        m_truePeak.process(c, m_input.data(), frames);
        weigh(c, frames);
        // Only the first channel clears the sums; the second adds to them, which gives both
        // channels weight 1.
        if (c == 0) m_pending.assign(m_segments.size(), 0.0);
        std::size_t at = 0;
        for (std::size_t s = 0; s < m_segments.size(); ++s) {
            double sum = 0.0;
            for (std::int64_t i = 0; i < m_segments[s]; ++i, ++at) sum += m_weighted[at] * m_weighted[at];
            m_pending[s] += sum;
        }
    }
    for (std::size_t s = 0; s < m_segments.size(); ++s) {
        // Runs after the channel loop so that frames are counted once, not once per channel. The
        // cuts make m_subCount land exactly on 4800, so testing for equality is enough.
        m_subEnergy += m_pending[s];
        m_subCount += m_segments[s];
        if (m_subCount == subBlockFrames) {
            m_subBlocks.push_back(m_subEnergy);
            m_subEnergy = 0.0;
            m_subCount = 0;
        }
    }
}

void LoudnessMeter::processSilence(std::int64_t frames) {
    if (frames <= 0) return;
    m_silence.assign(static_cast<std::size_t>(kSilenceChunk * m_channels), 0.0F);
    for (std::int64_t done = 0; done < frames;) {
        const auto chunk = std::min(kSilenceChunk, frames - done);
        process(m_silence.data(), chunk);
        done += chunk;
    }
}

LoudnessMeasurement LoudnessMeter::measurement() const {
    LoudnessMeasurement result;
    if (m_truePeak.maximum() > 0.0) result.truePeak = 20.0 * std::log10(m_truePeak.maximum());
    if (m_subBlocks.size() < 4) return result;
    std::vector<double> blocks;
    blocks.reserve(m_subBlocks.size() - 3);
    for (std::size_t j = 0; j + 3 < m_subBlocks.size(); ++j) {
        // Four sub-blocks of 4800 frames make 19200, turning the sum of squares into a mean.
        // Moving on by one sub-block gives the overlap: 10 sub-blocks yield 7 blocks.
        const double energy = (m_subBlocks[j] + m_subBlocks[j + 1] + m_subBlocks[j + 2] + m_subBlocks[j + 3]) / 19200.0;
        if (energy > 0.0 && loudness_of(energy) > -70.0) blocks.push_back(energy);
    }
    if (blocks.empty()) return result;
    double sum = 0.0;
    for (const double energy : blocks) sum += energy;
    // The mean is taken over energies, not decibels. Blocks of 0.01 and 0.0001 average to 0.00505,
    // or -23.66; the gate is then -33.66, which keeps the first (-20.69) and drops the second
    // (-40.69).
    const double threshold = loudness_of(sum / static_cast<double>(blocks.size())) - 10.0;
    double kept = 0.0;
    std::size_t count = 0;
    for (const double energy : blocks) {
        if (loudness_of(energy) > threshold) {
            kept += energy;
            ++count;
        }
    }
    if (count == 0) return result;
    result.integrated = loudness_of(kept / static_cast<double>(count));
    return result;
}

}  // namespace tessary::media
