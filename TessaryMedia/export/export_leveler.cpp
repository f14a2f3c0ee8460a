/*
 * Works out the gain that brings a measured mix to its loudness target, applies it while turning
 * floats into 16-bit samples, and describes the outcome as JSON. With limiting, samples go through
 * push, which finds peaks, turns them into required gains, smooths those and hands each frame to
 * emitFrame once the gains around it are known. Without limiting, level scales and quantizes
 * directly. The limiter's state carries over between calls, so one leveler serves one sound: call
 * level in order, then finish for the frames still held back.
 */
#include "TessaryMedia/export/export_leveler.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::media {
namespace {

// The true-peak filters in single precision, as the limiter's detection uses them.
const std::array<std::array<float, 32>, 4>& single_phases() {
    static const auto phases = [] {
        std::array<std::array<float, 32>, 4> result{};
        for (std::size_t p = 0; p < 4; ++p)
            for (std::size_t k = 0; k < 32; ++k) result[p][k] = static_cast<float>(true_peak_phases()[p][k]);
        return result;
    }();
    return phases;
}

std::int16_t to_sixteen_bits(float value) {
    const float rounded = std::round(value);  // half away from zero
    // The limits are tested before the cast, since converting a float outside the 16-bit range is
    // undefined.
    if (rounded >= 32767.0F) return 32767;
    if (rounded <= -32768.0F) return -32768;
    return static_cast<std::int16_t>(rounded);
}

}  // namespace

const LoudnessTarget LoudnessTarget::reel{};

double LoudnessTarget::gain(const LoudnessMeasurement& measured) const {
    if (!measured.integrated) return 0.0;
    double g = std::min(maximumBoost, integrated - *measured.integrated);
    if (measured.truePeak) g = std::min(g, limiterCeiling() - *measured.truePeak);
    return g;
}

// At -24 LUFS and -3 dBTP the reel target asks for 10 dB; the ceiling leaves 1.5 dB and limiting
// adds 6, so the result is 7.5 dB.
double LoudnessTarget::limitedGain(const LoudnessMeasurement& measured) const {
    if (!measured.integrated) return 0.0;
    double g = std::min(maximumBoost, integrated - *measured.integrated);
    if (measured.truePeak) g = std::min(g, maximumLimiting + (limiterCeiling() - *measured.truePeak));
    return g;
}

platform::JsonValue to_json(const LoudnessTarget& target) {
    return platform::JsonValue::Object{{"integrated", target.integrated},
                                       {"truePeakCeiling", target.truePeakCeiling},
                                       {"maximumBoost", target.maximumBoost},
                                       {"encoderHeadroom", target.encoderHeadroom},
                                       {"maximumLimiting", target.maximumLimiting}};
}

platform::JsonValue to_json(const MediaExportLimiter& limiter) {
    return platform::JsonValue::Object{{"ceiling", limiter.ceiling},
                                       {"lookahead", limiter.lookahead},
                                       {"release", limiter.release},
                                       {"reduction", limiter.reduction}};
}

platform::JsonValue to_json(const MediaExportLoudness& loudness) {
    platform::JsonValue::Object object{
        {"target", to_json(loudness.target)}, {"measured", to_json(loudness.measured)}, {"gain", loudness.gain}};
    // Parts that are not set leave out their key instead of writing a null.
    if (loudness.limiter) object.emplace("limiter", to_json(*loudness.limiter));
    if (loudness.reached) object.emplace("reached", to_json(*loudness.reached));
    if (loudness.cappedBy) object.emplace("cappedBy", *loudness.cappedBy);
    return object;
}

double limiter_reduction(float smallest) {
    // A smallest gain of 0.5 gives 6.02.
    if (!(smallest < 1.0F)) return 0.0;
    return std::round(-20.0 * std::log10(static_cast<double>(smallest)) * 100.0) / 100.0;
}

ExportLeveler::ExportLeveler(double gainDB, bool limiting, double ceilingDB, std::vector<LowerCeiling> lower)
    : m_gain(static_cast<float>(std::pow(10.0, gainDB / 20.0))),
      m_limiting(limiting),
      m_ceiling(static_cast<float>(std::pow(10.0, ceilingDB / 20.0))) {
    for (const LowerCeiling& stretch : lower) {
        const auto ceiling = static_cast<float>(std::pow(10.0, stretch.ceiling / 20.0));
        // Stretches that are not below the general ceiling are dropped, so allowanceAt can use
        // whichever entry it finds without comparing again.
        if (ceiling < m_ceiling) m_lower.emplace_back(stretch.block, ceiling);
    }
    m_ring.fill(1.0F);
    // Nothing comes out here, as m_input is still 0. The silence moves the first input frame to
    // position 112, and by the time that is emitted the ring's initial ones have all been
    // replaced.
    if (m_limiting) push(nullptr, 96);
}

const std::vector<std::int16_t>& ExportLeveler::level(const float* samples, std::int64_t frames) {
    m_output.clear();
    if (frames <= 0) return m_output;
    // Counted before push, because emitFrame stops once m_emitted reaches m_input. The lookahead
    // holds back 113 frames: a first call with 1000 frames returns 887.
    m_input += frames;
    if (m_limiting) {
        push(samples, frames);
        return m_output;
    }
    const auto count = static_cast<std::size_t>(frames) * 2;
    m_scaled.resize(count);
    for (std::size_t i = 0; i < count; ++i) m_scaled[i] = samples ? samples[i] * m_gain : 0.0F;
    quantize(m_scaled);
    m_emitted += frames;
    return m_output;
}

const std::vector<std::int16_t>& ExportLeveler::finish() {
    m_output.clear();
    // The last input frame comes out 113 frames after it went in, so one round of silence is
    // enough. Without any input the loop does not run.
    if (m_limiting)
        while (m_emitted < m_input) push(nullptr, 113);
    return m_output;
}

void ExportLeveler::quantize(const std::vector<float>& values) {
    for (const float value : values) {
        const float scaled = std::clamp(value * 32767.0F, -32768.0F, 32767.0F);
        m_output.push_back(to_sixteen_bits(scaled));
    }
}

void ExportLeveler::push(const float* samples, std::int64_t frames) {
    const auto n = static_cast<std::size_t>(frames);
    // One reading per frame keeps the louder of the two channels, so both get the same gain and
    // the stereo balance holds.
    m_detected.assign(n, 0.0F);
    m_delayed.resize(2 * n);
    const auto& phases = single_phases();
    for (std::size_t c = 0; c < 2; ++c) {
        auto& history = m_history[c];
        // The last 31 frames of the previous call go in front, so the 32-tap filters see one
        // unbroken signal however short the calls are.
        m_signal.assign(history.begin(), history.end());
        m_signal.resize(kHistory + n);
        for (std::size_t i = 0; i < n; ++i) m_signal[kHistory + i] = samples ? samples[2 * i + c] : 0.0F;
        for (const auto& phase : phases) {
            for (std::size_t i = 0; i < n; ++i) {
                float y = 0.0F;
                for (std::size_t k = 0; k < 32; ++k) y += phase[k] * m_signal[i + kHistory - k];
                m_detected[i] = std::max(m_detected[i], std::fabs(y));
            }
        }
        // Index 15 + i lies 16 frames behind the newest sample at 31 + i, in the middle of the
        // filter's span, so a sample lines up with the peak reading around it.
        for (std::size_t i = 0; i < n; ++i) m_delayed[2 * i + c] = m_signal[15 + i];
        std::copy(m_signal.end() - kHistory, m_signal.end(), history.begin());
    }
    m_samples.insert(m_samples.end(), m_delayed.begin(), m_delayed.end());

    for (std::size_t i = 0; i < n; ++i) {
        const float level = m_detected[i];
        const std::int64_t t = m_aligned++;
        if (t == 0) {
            m_previous = {m_previous.second, level};
            continue;
        }
        // The gain for position t - 1 answers its own reading and both neighbours', so it is
        // settled one frame late.
        const float peak = std::max({m_previous.first, m_previous.second, level});
        const float allowance = allowanceAt(t - 1);
        // With a gain of 2 and a ceiling of 0.841 the allowance is 0.4205; a peak of 0.5 then
        // requires 0.841, and 0.5 x 2 x 0.841 lands on the ceiling.
        const float required = allowance < peak ? allowance / peak : 1.0F;
        while (m_minima.size() > m_minimaHead && m_minima.back().second >= required) m_minima.pop_back();
        // Entries no smaller than the new one are gone by now, so values rise from the head on and
        // the head is the window's minimum.
        m_minima.emplace_back(t - 1, required);
        if (t < kWindow) {
            m_previous = {m_previous.second, level};
            continue;
        }
        while (m_minimaHead < m_minima.size() && m_minima[m_minimaHead].first < t - kWindow) ++m_minimaHead;
        if (m_minimaHead > 4096) {
            m_minima.erase(m_minima.begin(), m_minima.begin() + static_cast<std::ptrdiff_t>(m_minimaHead));
            m_minimaHead = 0;
        }
        // Recovery covers m_alpha of the remaining distance per frame, so 0.5 becomes about
        // 0.50013, while a lower window minimum takes hold at once. The snap to 1 ends the
        // approach.
        float s = m_recovered;
        s = s > 0.99999F ? 1.0F : s + (1.0F - s) * m_alpha;
        m_recovered = std::min(s, m_minima[m_minimaHead].second);
        m_ringSum +=
            static_cast<double>(m_recovered) - static_cast<double>(m_ring[static_cast<std::size_t>(m_ringIndex)]);
        m_ring[static_cast<std::size_t>(m_ringIndex)] = m_recovered;
        m_ringIndex = (m_ringIndex + 1) % kWindow;
        // Adding and subtracting leaves rounding drift in the sum, so it is rebuilt on each full
        // turn of the ring.
        if (m_ringIndex == 0) {
            m_ringSum = 0.0;
            for (const float value : m_ring) m_ringSum += static_cast<double>(value);
        }
        // Each of the 97 averaged values comes from a window that includes position t - 97, so,
        // rounding aside, their mean is no higher than the gain that position requires.
        emitFrame(t - kWindow, static_cast<float>(m_ringSum / kWindow));
        m_previous = {m_previous.second, level};
    }
    // The next frame to emit is at m_aligned - kWindow, so samples before it are done with.
    // Erasing them in large batches keeps the moving of the rest rare.
    const std::int64_t spent = m_aligned - kWindow - m_samplesBase;
    if (spent > 8192) {
        m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(2 * spent));
        m_samplesBase += spent;
    }
}

// The ceiling is divided by the gain because peaks are read before the gain is applied. Position
// 624 is input frame 512, hence block 2. m_lowerAt moves only forward, so going back to an earlier
// position would miss its entry.
float ExportLeveler::allowanceAt(std::int64_t position) {
    // Position p holds input frame p - 112 (the priming silence and the delay before it).
    const std::int64_t frame = position - kDrop;
    if (m_lower.empty() || frame < 0) return m_ceiling / m_gain;
    const std::int64_t block = frame / kLowerCeilingFrames;
    while (m_lowerAt < m_lower.size() && m_lower[m_lowerAt].first < block) ++m_lowerAt;
    if (m_lowerAt < m_lower.size() && m_lower[m_lowerAt].first == block) return m_lower[m_lowerAt].second / m_gain;
    return m_ceiling / m_gain;
}

void ExportLeveler::emitFrame(std::int64_t position, float factor) {
    if (position < kDrop || m_emitted >= m_input) return;
    // Recorded after the test above, so gains over the priming silence do not count.
    m_smallest = std::min(m_smallest, factor);
    const auto at = static_cast<std::size_t>(2 * (position - m_samplesBase));
    for (std::size_t c = 0; c < 2; ++c) {
        const float value = ((factor * m_gain) * m_samples[at + c]) * 32767.0F;
        m_output.push_back(to_sixteen_bits(value));
    }
    ++m_emitted;
}

}  // namespace tessary::media
