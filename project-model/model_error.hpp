#pragma once

#include <expected>
#include <optional>
#include <string>

namespace tessary::model {

// A failure reported by the edit core, kept exactly as the core worded it.
struct CoreError {
    std::string code;     // snake_case code chosen by the edit core, e.g. "stale_revision"
    std::string message;  // one English sentence for the user
    friend bool operator==(const CoreError&, const CoreError&) = default;
};

// The model layer's one error type. A native failure, an invalid time and an invalid project are their own
// kinds; a failure the edit core reported arrives as kind `core` with its
// `CoreError` unchanged, and JSON text that does not read or write as a model value arrives as kind `json`.
struct ModelError {
    enum class Kind { nativeFailure, invalidTime, invalidProject, core, json };

    Kind kind = Kind::nativeFailure;
    std::string message;  // what the user sees; for `json` the reader's or writer's diagnostic
    std::string code;     // the edit core's code for `core`, else a fixed word naming the kind
    std::string path;     // `json` and `invalidTime` read failures: where in the document, e.g. "main[2].transform.fit"

    [[nodiscard]] static ModelError nativeFailure(std::string message);
    [[nodiscard]] static ModelError invalidTime();
    [[nodiscard]] static ModelError invalidProject();
    [[nodiscard]] static ModelError core(CoreError error);
    [[nodiscard]] static ModelError json(std::string message);

    // The user-facing description: the case's fixed sentence, or the message carried.
    [[nodiscard]] const std::string& description() const { return message; }
    // The edit core's error when the core reported this failure, else none.
    [[nodiscard]] std::optional<CoreError> core_error() const;
    // Diagnostic text for logs: code, message and path.
    [[nodiscard]] std::string diagnostic() const;

    friend bool operator==(const ModelError&, const ModelError&) = default;
};

template <class T> using Result = std::expected<T, ModelError>;

}  // namespace tessary::model
