#pragma once

#include "platform/json/json_value.hpp"
#include "platform/unique_fd.hpp"
#include "speech-helper/speech_failure.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::speech_helper {

// The longest request line read, in bytes without its line ending.
inline constexpr std::size_t kMaximumRequestBytes = 65536;
// The longest job id, in bytes of UTF-8.
inline constexpr std::size_t kMaximumIdBytes = 4096;

// One line as it goes on the wire: compact JSON, keys sorted at every depth, every "/" written as "\/",
// non-ASCII text as raw UTF-8, reals with the fewest digits that read back the same; then one line feed.
// Fails when the tree holds a number JSON cannot carry.
[[nodiscard]] HelperResult<std::string> encode_line(const platform::JsonValue& object);

// The protocol channel: the only writer of the helper's answers, on a descriptor of its own.
class SpeechProtocol {
public:
    explicit SpeechProtocol(platform::UniqueFd output) : m_output(std::move(output)) {}

    // Writes one object as one line with one write call; a short or failed write (a closed pipe too) fails
    // with the system's description, and part of the line may have gone out.
    [[nodiscard]] HelperResult<void> write(const platform::JsonValue& object) const;

private:
    platform::UniqueFd m_output;
};

// An accepted transcription request. `id` is 1 to 4096 bytes; the other keys are checked by the job.
struct SpeechRequest {
    std::string id;
    std::string sourcePath;
    std::optional<std::string> audioTrackId;
    std::optional<std::string> expectedSourceSha256;
    friend bool operator==(const SpeechRequest&, const SpeechRequest&) = default;
};

struct QuitRequest {};

// A refused line: the failure for its error line and the id when the line carried one.
struct RefusedRequest {
    HelperError error;
    std::optional<std::string> id;
};

using RequestDecision = std::variant<SpeechRequest, QuitRequest, RefusedRequest>;

// Checks and decodes one request line (its line ending already removed). Lines over 64 KiB, lines that are not
// a JSON object, listed keys of another type than string (null counts as absent), unknown ops and missing or
// over-long ids and paths are refused; a quit wins over everything else in its line.
[[nodiscard]] RequestDecision decode_request(std::string_view line);

// The error line of a failure, with the request's id when it is known.
[[nodiscard]] platform::JsonValue error_line(const HelperError& error, const std::optional<std::string>& id);
// The fatal line of a failure: a `SpeechFailure`'s code, "helperFailure" for any other error.
[[nodiscard]] platform::JsonValue fatal_line(const HelperError& error);
// A progress line of a job; a recogniser that can say how far it has come adds "fraction" (0 to 1) to further
// "recognizing" lines.
[[nodiscard]] platform::JsonValue progress_line(const std::string& id, std::string_view stage,
                                                std::optional<double> fraction = std::nullopt);

}  // namespace tessary::speech_helper
