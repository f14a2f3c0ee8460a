#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tessary::json {

// A failed read: the reader's one-line description and, once known, where in the text it was found.
// `line` counts from 1 and `column` counts bytes from the start of that line up to and including the byte
// where the reader stopped (0 before the first byte of a line). A failure met while reading a held value has
// no position yet (line 0); whoever holds the text attaches one.
struct ReadError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    [[nodiscard]] bool has_position() const { return line != 0; }
    // "<message> at line <L> column <C>", or the message alone while it has no position.
    [[nodiscard]] std::string display() const;

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T> using ReadResult = std::expected<T, ReadError>;

// A failure without a position, for reads from held values and for record rules checked after a value.
[[nodiscard]] inline ReadError unpositioned(std::string message) { return ReadError{std::move(message), 0, 0}; }

}  // namespace tessary::json
