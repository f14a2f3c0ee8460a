#pragma once

#include <expected>
#include <variant>

#include "TessaryProject/store_error.hpp"
#include "platform/error.hpp"

namespace tessary::speech {

// A job stopped because someone asked it to: never a failure shown to people, so it is not a StoreError.
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

// What a speech operation fails with: a StoreError with its code and sentence, or a cancellation.
using SpeechError = std::variant<project::StoreError, Cancelled>;
template <class T> using SpeechResult = std::expected<T, SpeechError>;

// A helper or normaliser that could not be started: the sentence people read, the platform's diagnostic beside it.
[[nodiscard]] inline project::StoreError spawn_failure(const platform::Error& error) {
    return {"speech_failed", "Could not prepare local transcription. Try again.", error.message()};
}

[[nodiscard]] inline bool is_cancelled(const SpeechError& error) { return std::holds_alternative<Cancelled>(error); }

// The StoreError inside, or nullptr for a cancellation.
[[nodiscard]] inline const project::StoreError* store_error(const SpeechError& error) {
    return std::get_if<project::StoreError>(&error);
}

}  // namespace tessary::speech
