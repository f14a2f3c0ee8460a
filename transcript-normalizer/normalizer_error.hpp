#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tessary::speech {

// The codes the normaliser answers with in `error.code`. The speech service retries an engine only on
// "invalidTiming"; every other code ends the job with the same sentence for people.
inline constexpr std::string_view kInvalidTiming = "invalidTiming";      // a word has no usable source time
inline constexpr std::string_view kInvalidInput = "invalidInput";        // the input document is malformed
inline constexpr std::string_view kInputTooLarge = "inputTooLarge";      // more than 64 MiB on standard input
inline constexpr std::string_view kUnreadableInput = "unreadableInput";  // standard input could not be read
inline constexpr std::string_view kUnsupportedBoundaryPolicy = "unsupportedBoundaryPolicy";
inline constexpr std::string_view kTranscriptTooLarge = "transcriptTooLarge";  // atom or output limit
inline constexpr std::string_view kInvalidArguments = "invalidArguments";      // unknown command line
inline constexpr std::string_view kInternalError = "internalError";            // out of memory and the like

// Why the normaliser gives no transcript: one of the codes above and a diagnostic for logs ("word 12:
// start after end"), never shown to people.
struct NormalizeError {
    std::string code;
    std::string message;

    friend bool operator==(const NormalizeError&, const NormalizeError&) = default;
};

template <class T> using Result = std::expected<T, NormalizeError>;

[[nodiscard]] inline std::unexpected<NormalizeError> refuse(std::string_view code, std::string message) {
    return std::unexpected(NormalizeError{std::string(code), std::move(message)});
}

}  // namespace tessary::speech
