#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tessary::json {
struct ReadError;
}

namespace tessary {

// The edit core's one error value: a stable snake_case code for programs and one English sentence for
// people. It owns both texts, so it outlives whatever produced it.
struct CoreError {
    std::string code;
    std::string message;

    // Copies a code and a message.
    [[nodiscard]] static CoreError create(std::string_view code, std::string_view message);
    // Copies the code and takes over an already formatted message.
    [[nodiscard]] static CoreError with_message(std::string_view code, std::string message);
    // Code "invalid_project" with an already formatted message.
    [[nodiscard]] static CoreError invalid_project(std::string message);
    // Code "invalid_json" with the reader's display text (description plus " at line L column C" when known).
    [[nodiscard]] static CoreError from_json(const json::ReadError& error);

    friend bool operator==(const CoreError&, const CoreError&) = default;
};

template <class T> using Result = std::expected<T, CoreError>;

// Shorthand for the failing side of a Result: `return fail("invalid_time", "...");`.
[[nodiscard]] inline std::unexpected<CoreError> fail(std::string_view code, std::string message) {
    return std::unexpected(CoreError::with_message(code, std::move(message)));
}

// The success value of a Result<void>: `return ok();`.
[[nodiscard]] inline Result<void> ok() { return {}; }

}  // namespace tessary
