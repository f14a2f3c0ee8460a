#pragma once

#include <array>
#include <string_view>

#include "TessaryProject/store_error.hpp"

namespace tessary::speech {

// A failure that belongs to a speech engine (its helper, its model, the shape of its output) rather than to
// the source or the request: the next engine of a job may be tried, and it counts against the default engine.
struct SpeechEngineFailure {
    project::StoreError error;
    bool permanent = false;  // the engine cannot recover this session (a failed model-integrity check)
    friend bool operator==(const SpeechEngineFailure&, const SpeechEngineFailure&) = default;
};

// The codes that mark an engine failure.
inline constexpr std::array<std::string_view, 8> engineFailureCodes{
    "recognitionFailed",   "helperFailure",           "speech_failed",  "speech_timeout",
    "speech_load_timeout", "speech_result_too_large", "modelIntegrity", "modelChanged"};

[[nodiscard]] constexpr bool is_engine_failure_code(std::string_view code) noexcept {
    for (std::string_view known : engineFailureCodes)
        if (known == code) return true;
    return false;
}

// The message of every normaliser failure; failure notices compare a failed job's message with it.
inline constexpr std::string_view unalignedWordsMessage =
    "Tessary couldn’t line up this clip’s words with its audio. The video is unchanged; retry transcription.";

}  // namespace tessary::speech
