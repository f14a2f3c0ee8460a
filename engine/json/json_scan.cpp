/*
 * Checks that bytes form one JSON value and finds where it ends, building nothing. The entry
 * points run one loop that alternates between reading a value and handling the comma or closer
 * after it. One bit per open container tells object from array, which decides the closer expected
 * and whether a key comes first. The helpers move the shared cursor and do not rewind it on
 * failure, so a false from one of them ends the scan.
 */
#include "engine/json/json_scan.hpp"

#include <bitset>
#include <cstring>
#include <string_view>

#include "engine/json/json_value.hpp"

namespace tessary::engine {
namespace {

void skip_whitespace(JsonScanCursor& c) {
    while (c.current < c.end && json_is_whitespace(*c.current)) {
        ++c.current;
    }
}

bool is_scan_number_byte(char b) {
    return (b >= '0' && b <= '9') || b == '+' || b == '-' || b == '.' || b == 'e' || b == 'E';
}

// With `current` at the opening quote.
bool scan_string(JsonScanCursor& c) {
    ++c.current;
    while (c.current < c.end) {
        const char b = *c.current;
        if (b == '\\') {
            // A backslash as the last byte has nothing to escape, and a step of two would carry
            // the cursor past the end.
            if (c.end - c.current < 2) return false;
            // The escaped byte goes with its backslash, so the quote in \" cannot close the
            // string.
            c.current += 2;
        } else {
            ++c.current;
            if (b == '"') return true;
        }
    }
    return false;
}

bool scan_word(JsonScanCursor& c, std::string_view word) {
    if (static_cast<size_t>(c.end - c.current) < word.size() || std::memcmp(c.current, word.data(), word.size()) != 0) {
        return false;
    }
    // What follows the word is not looked at: truex stops after four bytes and leaves x.
    c.current += word.size();
    return true;
}

// Key and colon of the next member, with `current` before the key's whitespace.
bool scan_key(JsonScanCursor& c) {
    skip_whitespace(c);
    if (c.current >= c.end || *c.current != '"' || !scan_string(c)) return false;
    skip_whitespace(c);
    if (c.current >= c.end || *c.current != ':') return false;
    ++c.current;
    return true;
}

// Iterative so that nesting costs no stack: the open containers are bits (set = object).
bool scan(JsonScanCursor& c) {
    std::bitset<kJsonScanMaxDepth> is_object;
    size_t depth = 0;
    for (;;) {
        // One value; containers that open go on the bit stack and continue the loop for their first member.
        skip_whitespace(c);
        if (c.current >= c.end) return false;
        const char b = *c.current;
        bool opened = false;
        switch (b) {
        case '"':
            if (!scan_string(c)) return false;
            break;
        case '[':
        case '{':
            ++c.current;
            skip_whitespace(c);
            // An empty container is complete here and takes no bit, so it passes even with the
            // depth at its limit.
            if (c.current < c.end && *c.current == (b == '[' ? ']' : '}')) {
                ++c.current;
                break;
            }
            // Tested before the write below, which keeps the bit index at 4095 or less.
            if (depth == kJsonScanMaxDepth) return false;
            is_object[depth++] = b == '{';
            // The key is taken now, so the top of the loop meets a value in objects and arrays
            // alike.
            if (b == '{' && !scan_key(c)) return false;
            opened = true;
            break;
        case 'f':
            if (!scan_word(c, "false")) return false;
            break;
        case 'n':
            if (!scan_word(c, "null")) return false;
            break;
        case 't':
            if (!scan_word(c, "true")) return false;
            break;
        default: {
            const char* start = b == '-' ? ++c.current : c.current;
            while (c.current < c.end && is_scan_number_byte(*c.current)) {
                ++c.current;
            }
            // A minus passes by itself; otherwise an empty run fails, which is also how the ] in
            // [1,] is refused.
            if (b != '-' && c.current == start) return false;
        }
        }
        if (opened) continue;
        // After a value: close what ends here, or move to the next member of the innermost container.
        for (;;) {
            // Returning before whitespace is skipped leaves the cursor right after the outermost
            // value.
            if (depth == 0) return true;
            skip_whitespace(c);
            if (c.current >= c.end) return false;
            const char next = *c.current++;
            const bool object = is_object[depth - 1];
            if (next == ',') {
                if (object && !scan_key(c)) return false;
                break;
            }
            if (next != (object ? '}' : ']')) return false;
            --depth;
        }
    }
}

}  // namespace

bool json_scan_value(JsonScanCursor& cursor) { return scan(cursor); }

bool json_scan_object(JsonScanCursor& cursor) {
    if (cursor.current >= cursor.end || *cursor.current != '{') return false;
    return scan(cursor);
}

bool json_scan_is_one_value(std::string_view text) {
    JsonScanCursor cursor{text.data(), text.data() + text.size()};
    if (!json_scan_value(cursor)) return false;
    while (cursor.current != cursor.end &&
           (*cursor.current == ' ' || *cursor.current == '\t' || *cursor.current == '\n' || *cursor.current == '\r')) {
        ++cursor.current;
    }
    return cursor.current == cursor.end;
}

}  // namespace tessary::engine
