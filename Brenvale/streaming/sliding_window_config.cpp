/*
 * Turns window durations in seconds into sample counts at 16 kHz, checks a sliding-window
 * configuration against the model's input limit, and words the errors. The factories and the two
 * applying overloads return new values without checking them, so validate has to be called before
 * a configuration is relied on. Both windowSamples and validate go through samples_of, which keeps
 * the count and the refusal in step. A refusal carries its reason as detail, with numbers printed
 * by shortestDecimal, and errorDescription puts the prefix in front. No state is shared between
 * calls.
 */
#include "Brenvale/streaming/sliding_window_config.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tessary::brenvale {

namespace {

constexpr double kSampleRate = 16000;

// Seconds as whole samples, truncated toward zero; nothing when they are not finite or do not fit.
std::optional<std::int64_t> samples_of(double seconds) {
    const double samples = std::trunc(seconds * kSampleRate);
    // Casting a double outside the range of int64 is undefined, so the bound sits just below 2^63
    // (about 9.22e18). Testing the product also catches NaN, infinity and a multiplication that
    // overflowed; 1e300 s stays finite at 1.6e304 and is stopped by the range test.
    if (!std::isfinite(samples) || std::fabs(samples) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(samples);
}

}  // namespace

std::string_view audioSourceName(AudioSource source) {
    return source == AudioSource::microphone ? "microphone" : "system";
}

std::string SlidingWindowAsrError::errorDescription() const {
    switch (kind) {
    case Kind::streamAlreadyExists:
        return "A stream already exists for source: " + std::string(audioSourceName(source));
    case Kind::audioBufferProcessingFailed: return "Audio buffer processing failed: " + detail;
    case Kind::audioConversionFailed: return "Audio conversion failed: " + detail;
    case Kind::modelProcessingFailed: return "Model processing failed: " + detail;
    case Kind::invalidConfiguration: return "Invalid configuration: " + detail;
    case Kind::modelsNotLoaded: return "ASR models have not been loaded";
    case Kind::bufferOverflow: return "Audio buffer overflow occurred";
    }
    // Reached only when kind holds a value outside the enumerators.
    return {};
}

std::string shortestDecimal(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string result(text, error == std::errc() ? end : text);
    // A whole number such as 11 prints as "11" and gains ".0". An exponent form such as "5e-05" is
    // left alone, and the isfinite test keeps "nan" and "inf" from becoming "nan.0" and "inf.0".
    if (std::isfinite(value) && result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
    SlidingWindowAsrConfig config;
    config.hypothesisChunkSeconds = 1.0;
    config.confirmationThreshold = 0.80;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    SlidingWindowAsrConfig config;
    config.chunkSeconds = chunkDuration;
    // 1.5 s gives 0.75 s, while 4 s gives 2 s and is capped to 1 s.
    config.hypothesisChunkSeconds = std::min(chunkDuration * 0.5, 1.0);
    config.confirmationThreshold = confirmationThreshold;
    return config;
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    const auto left = samples_of(leftContextSeconds);
    const auto chunk = samples_of(chunkSeconds);
    const auto right = samples_of(rightContextSeconds);
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    if (!left || !chunk || !right) return kLargest;
    std::int64_t sum = 0;
    // Each part may fit and the sum still overflow, so both additions are checked. The first must
    // run before the second, which reads the sum it stored.
    if (__builtin_add_overflow(*left, *chunk, &sum) || __builtin_add_overflow(sum, *right, &sum)) return kLargest;
    return sum;
}

std::expected<void, SlidingWindowAsrError> SlidingWindowAsrConfig::validate() const {
    const auto refuse = [](std::string reason) {
        return std::unexpected(SlidingWindowAsrError{SlidingWindowAsrError::Kind::invalidConfiguration,
                                                     AudioSource::microphone, std::move(reason)});
    };
    // Has to come first: the next check dereferences samples_of(chunkSeconds), and a NaN context
    // would slip through the plain "< 0" comparison further down.
    if (!samples_of(leftContextSeconds) || !samples_of(chunkSeconds) || !samples_of(rightContextSeconds))
        return refuse(
            "leftContextSeconds, chunkSeconds and rightContextSeconds must be finite durations that fit in samples");
    // The windows advance by the chunk: without a sample of it they would never move on.
    if (*samples_of(chunkSeconds) < 1)
        return refuse("chunkSeconds must hold at least one sample (1/16000 s); it is " + shortestDecimal(chunkSeconds) +
                      "s");
    // Compares seconds rather than samples, because -0.00001 s truncates to 0 samples and would
    // otherwise pass as no context.
    if (leftContextSeconds < 0 || rightContextSeconds < 0)
        return refuse("leftContextSeconds and rightContextSeconds must not be negative; they are " +
                      shortestDecimal(leftContextSeconds) + "s and " + shortestDecimal(rightContextSeconds) + "s");
    // Written so that a NaN fails each test.
    if (!(hypothesisChunkSeconds >= 0 && std::isfinite(hypothesisChunkSeconds)))
        return refuse("hypothesisChunkSeconds must be a finite duration, not negative; it is " +
                      shortestDecimal(hypothesisChunkSeconds) + "s");
    if (!(minContextForConfirmation >= 0 && std::isfinite(minContextForConfirmation)))
        return refuse("minContextForConfirmation must be a finite duration, not negative; it is " +
                      shortestDecimal(minContextForConfirmation) + "s");
    if (!(confirmationThreshold >= 0 && confirmationThreshold <= 1))
        return refuse("confirmationThreshold must be from 0 to 1; it is " + shortestDecimal(confirmationThreshold));
    // After the checks above, the largest-integer result can only mean that the sum overflowed,
    // and it is refused below like any other window that is too long.
    const std::int64_t samples = windowSamples();
    if (samples <= kMaximumWindowSamples) return {};
    // Used for the message alone; the decision rests on the truncated sample count.
    const double seconds = leftContextSeconds + chunkSeconds + rightContextSeconds;
    return refuse("leftContextSeconds + chunkSeconds + rightContextSeconds = " + shortestDecimal(seconds) + "s (" +
                  std::to_string(samples) + " samples) exceeds the model's maximum input of " +
                  shortestDecimal(static_cast<double>(kMaximumWindowSamples) / kSampleRate) + "s (" +
                  std::to_string(kMaximumWindowSamples) + " samples at 16 kHz)");
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(TdtConfig config) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = std::move(config);
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> newLanguage) const {
    SlidingWindowAsrConfig copy = *this;
    // An empty optional clears the language instead of keeping the old one.
    copy.language = newLanguage;
    return copy;
}

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> pieces;
    pieces.reserve(tokenTimings.size());
    for (const TokenTiming& timing : tokenTimings) pieces.push_back(timing.token);
    return pieces;
}

}  // namespace tessary::brenvale
