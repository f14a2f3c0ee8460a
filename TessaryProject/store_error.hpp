#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tessary::project {

// The error of the project layer: a stable snake_case code for programs and one complete English sentence
// for people, shown unchanged wherever the error is described. What went wrong where (a path, the system's
// error number, a reader's complaint) travels beside it in `detail`, for logs only.
struct StoreError {
    std::string code;
    std::string message;
    std::string detail = {};

    // The message followed by the detail in brackets when there is one: the line a log shows.
    [[nodiscard]] std::string log_line() const;

    friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <class T> using Result = std::expected<T, StoreError>;

// The digest string of a byte string: its SHA-256 as 64 lowercase hexadecimal digits. Never fails.
[[nodiscard]] std::string digest(std::string_view bytes);

// Whether the text is exactly 64 bytes of 0-9 and a-f (upper-case hexadecimal fails).
[[nodiscard]] bool isDigestString(std::string_view text) noexcept;

}  // namespace tessary::project
