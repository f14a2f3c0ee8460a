#pragma once

#include <cstddef>
#include <string_view>

namespace tessary::engine {

// A forward-only byte range: `current` moves, `end` stays.
struct JsonScanCursor {
    const char* current = nullptr;
    const char* end = nullptr;
};

// Containers nested deeper than this make a scan fail; the scanner keeps its nesting in a fixed bit stack.
inline constexpr size_t kJsonScanMaxDepth = 4096;

// Walks one value after whitespace without building it: true when a complete value was seen, with `current` just
// after it (on false `current` is unspecified). Any run of the bytes 0-9 + - . e E is a number; string escapes are
// not examined. No allocation.
[[nodiscard]] bool json_scan_value(JsonScanCursor& cursor);
// The same for an object whose "{" stands at `current`.
[[nodiscard]] bool json_scan_object(JsonScanCursor& cursor);

// Whether the text is exactly one complete value with nothing but whitespace around it.
[[nodiscard]] bool json_scan_is_one_value(std::string_view text);

}  // namespace tessary::engine
