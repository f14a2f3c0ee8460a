/*
 * Turns decoded buffers into one sample stream and a list of spans tying sample ranges to source
 * times. Times stay reduced fractions, so adjoining buffers are found by equality and rounding
 * happens only where a sample count is needed. Each append trims the buffer's front against the
 * audio so far, then its back against the duration, then fills a gap and adds the samples, so
 * buffers must come in presentation order.
 */
#include "speech-helper/detail/speech_stream_builder.hpp"

#include "base/try.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::speech_helper::detail {
namespace {

const char* const kMemoryLimit = "Decoded audio exceeds the one-hour transcription memory limit.";

}  // namespace

Exact Exact::of(__int128 num, __int128 den) {
    // The sign moves to the numerator, because comparison and rounding rely on a positive
    // denominator.
    if (den < 0) num = -num, den = -den;
    __int128 a = num < 0 ? -num : num, b = den;
    while (b != 0) a = std::exchange(b, a % b);
    // Zero reduces to 0/1, so equal times have equal members.
    if (a > 1) num /= a, den /= a;
    return {num, den};
}

__int128 Exact::samplesUp() const {
    const __int128 scaled = num * 16000;
    // Division truncates towards zero, so only a positive remainder needs the extra one: 1.5
    // samples give 2, -1.5 give -1.
    return scaled / den + (scaled % den > 0 ? 1 : 0);
}

__int128 Exact::samplesDown() const {
    const __int128 scaled = num * 16000;
    return scaled / den - (scaled % den < 0 ? 1 : 0);
}

StreamBuilder::StreamBuilder(Exact duration) : m_duration(duration) {
    const __int128 expected = duration.samplesUp();
    if (expected > 0) m_samples.reserve(std::size_t(std::min<__int128>(expected, kMaximumSpeechSamples)));
}

HelperResult<SpeechTime> speech_time(Exact time) {
    if (time.num > INT64_MAX || time.num < INT64_MIN || time.den > INT64_MAX)
        return std::unexpected(SpeechFailure::extraction("Audio contains an unsupported presentation timestamp."));
    auto made = SpeechTime::make(std::int64_t(time.num), std::int64_t(time.den));
    if (!made) return std::unexpected(made.error());
    return *made;
}

HelperResult<bool> StreamBuilder::append(std::vector<float> buffer, Exact presented) {
    const auto n = std::int64_t(buffer.size());
    if (n < 1) return true;
    for (float& value : buffer) {
        if (!std::isfinite(value))
            return std::unexpected(SpeechFailure::extraction("Decoded PCM contains invalid samples."));
        value = std::clamp(value, -1.0f, 1.0f);
    }
    // Before any audio, the limit is time zero. A first buffer starting later gets no leading
    // silence; its span records the late start.
    const Exact expected = m_audioSeen ? m_previousEnd : Exact{};
    std::int64_t skipped = 0;
    Exact start = presented;
    if (presented < expected) {
        const __int128 overlap = (expected - presented).samplesUp();
        if (m_audioSeen && overlap > 1)
            return std::unexpected(
                SpeechFailure::extraction("Decoded PCM presentation times overlap by more than one output sample."));
        if (overlap >= n) return true;
        skipped = std::int64_t(overlap);
        // Half a sample of overlap skips a whole sample, which puts start half a sample past the
        // previous end; the gap step then adds one zero sample.
        start = presented + samples_time(skipped);
    }
    const Exact remaining = m_duration - start;
    if (remaining.num <= 0) return false;
    // Rounded down so that the end never passes the duration; less than one whole sample left ends
    // the stream.
    const auto usable = std::int64_t(std::min<__int128>(remaining.samplesDown(), n - skipped));
    if (usable < 1) return false;
    const Exact end = start + samples_time(usable);

    if (m_audioSeen && m_previousEnd < start) {
        const __int128 gap = (start - m_previousEnd).samplesUp();
        if (gap < 0 || __int128(m_samples.size()) + gap > kMaximumSpeechSamples)
            return std::unexpected(SpeechFailure::extraction(kMemoryLimit));
        const auto before = std::int64_t(m_samples.size());
        m_samples.resize(m_samples.size() + std::size_t(gap), 0.0f);
        m_spans.push_back({before,
                           std::int64_t(m_samples.size()),
                           {TRY(speech_time(m_previousEnd)), TRY(speech_time(start))},
                           "silence"});
    }
    if (std::int64_t(m_samples.size()) + usable > kMaximumSpeechSamples)
        return std::unexpected(SpeechFailure::extraction(kMemoryLimit));
    const auto before = std::int64_t(m_samples.size());
    m_samples.insert(m_samples.end(), buffer.begin() + skipped, buffer.begin() + skipped + usable);
    // Exact equality keeps a span linear: its samples and source time advance together at 16 kHz.
    if (!m_spans.empty() && m_spans.back().kind == "audio" && m_audioSeen && start == m_previousEnd) {
        m_spans.back().sampleEnd = std::int64_t(m_samples.size());
        m_spans.back().source.end = TRY(speech_time(end));
    } else {
        m_spans.push_back(
            {before, std::int64_t(m_samples.size()), {TRY(speech_time(start)), TRY(speech_time(end))}, "audio"});
    }
    m_previousEnd = end;
    m_audioSeen = true;
    return true;
}

}  // namespace tessary::speech_helper::detail
