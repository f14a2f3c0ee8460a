/*
 * Rewrites one JSON value as canonical text in a single recursive pass, without building a tree.
 * The recursion shares one read position and one output string: whitespace is dropped, strings are
 * decoded and written again, and numbers with a point or exponent are reformatted from their
 * double value. Object members keep their order and any duplicates.
 */
#include "engine/json/canonical_json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/json/json_value.hpp"

namespace tessary::engine {
namespace {

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Matches a prefix only: whatever follows the word is left for the caller to judge. The position
// must not exceed the text's size, or the subtraction below would wrap.
bool match_word(std::string_view text, size_t& position, std::string& out) {
    for (const std::string_view word : {"true", "false", "null", "NaN", "Infinity", "-Infinity"}) {
        if (text.size() - position >= word.size() && text.compare(position, word.size(), word) == 0) {
            out += word;
            position += word.size();
            return true;
        }
    }
    return false;
}

bool write_number(std::string_view text, size_t& position, std::string& out) {
    const size_t start = position;
    if (text[position] == '-') {
        ++position;
    }
    while (position < text.size() && is_number_byte(text[position])) {
        ++position;
    }
    const std::string_view token = text.substr(start, position - start);
    // No number byte at all, as when a trailing comma in "[1,]" leads here with "]"; this is where
    // such a text is refused.
    if (token.empty()) {
        return false;
    }
    if (token.find_first_of(".eE") != std::string_view::npos) {
        out += json_canonical_float(token);
        return true;
    }
    // Integer zeros collapse to one spelling, so "-0" and "000" both become "0". Other integers
    // are copied as text and never pass through a double, which would round large ones.
    const size_t first = token.find_first_not_of('-');
    if (first != std::string_view::npos && token.find_first_not_of('0', first) == std::string_view::npos) {
        out += '0';
        return true;
    }
    out += token;
    return true;
}

bool normalize(std::string_view text, size_t& position, std::string& out, int32_t depth) {
    json_skip_whitespace(text, position);
    // The depth limit bounds the recursion, and so the call stack, on deeply nested input.
    if (position >= text.size() || depth > kJsonMaxDepth) {
        return false;
    }
    const char c = text[position];
    switch (c) {
    case 'I':
    case 'N':
    case 'f':
    case 'n':
    case 't': return match_word(text, position, out);
    case '[':
    case '{': {
        const char close = c == '[' ? ']' : '}';
        out += c;
        ++position;
        json_skip_whitespace(text, position);
        // An empty container has to be caught before the loop, which demands a value or a key on
        // every turn.
        if (position < text.size() && text[position] == close) {
            out += close;
            ++position;
            return true;
        }
        for (;;) {
            if (close == '}') {
                json_skip_whitespace(text, position);
                std::string key;
                if (!json_read_strict_string(text, position, key)) {
                    return false;
                }
                json_write_canonical_string(out, key);
                json_skip_whitespace(text, position);
                if (position >= text.size() || text[position] != ':') {
                    return false;
                }
                out += ':';
                ++position;
            }
            if (!normalize(text, position, out, depth + 1)) {
                return false;
            }
            json_skip_whitespace(text, position);
            if (position >= text.size()) {
                return false;
            }
            // The separator is written before it is checked; a wrong one leaves a stray byte in
            // the output, but the call then answers false.
            const char next = text[position++];
            out += next;
            if (next == close) {
                return true;
            }
            if (next != ',') {
                return false;
            }
        }
    }
    case '"': {
        std::string decoded;
        if (!json_read_strict_string(text, position, decoded)) {
            return false;
        }
        json_write_canonical_string(out, decoded);
        return true;
    }
    case '-':
        // The word is tried before the number because both open with a minus. compare shortens its
        // count at the end of the text, so a short remainder simply does not match.
        if (text.compare(position, 9, "-Infinity") == 0) {
            return match_word(text, position, out);
        }
        return write_number(text, position, out);
    default: return write_number(text, position, out);
    }
}

}  // namespace

// Finds the fewest significant digits that read back as the same double, then lays them out by
// exponent. For example "1e3" becomes "1000.0": the result keeps a point or an exponent, so it
// does not turn into an integer.
std::string json_canonical_float(std::string_view token) {
    const double value = json_prefix_double(token);
    // 17 significant digits identify any double, so that precision needs no trial.
    int precision = 17;
    for (int p = 1; p <= 16; ++p) {
        if (json_prefix_double(json_format_double("%.*g", p, value)) == value) {
            precision = p;
            break;
        }
    }
    // %e counts only the digits after the point, hence one less than the precision.
    const std::string scientific = json_format_double("%.*e", precision - 1, value);
    const size_t mark = scientific.find('e');
    if (mark == std::string::npos) {
        // Infinity or NaN from a token beyond a double's range: written as the words the reader accepts.
        return std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
    }
    // Only a minus before the "e" is the value's sign; the one in "1e-07" belongs to the exponent.
    const bool negative = scientific.find('-') < mark;
    std::string digits;
    for (size_t i = 0; i < mark; ++i) {
        if (scientific[i] >= '0' && scientific[i] <= '9') {
            digits += scientific[i];
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    const int exponent = std::atoi(scientific.c_str() + mark + 1);
    const int n = int(digits.size());
    std::string out = negative ? "-" : "";
    // With digits "125", exponent 2 gives "125.0", exponent -3 gives "0.00125" and exponent 1
    // gives "12.5". Outside -4 to 15 the scientific form below is used, as in "1e+16".
    if (exponent >= -4 && exponent <= 15) {
        if (exponent >= n - 1) {
            out += digits + std::string(size_t(exponent - n + 1), '0') + ".0";
        } else if (exponent < 0) {
            out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
        } else {
            out += digits.substr(0, size_t(exponent + 1)) + "." + digits.substr(size_t(exponent + 1));
        }
        return out;
    }
    out += digits[0];
    if (n > 1) {
        out += "." + digits.substr(1);
    }
    char exponent_text[16];
    // The exponent carries a sign and at least two digits: "e-07", "e+100".
    std::snprintf(exponent_text, sizeof exponent_text, "e%+03d", exponent);
    return out + exponent_text;
}

// Appends the decoded bytes to the output, so callers pass an empty string. The position moves
// only on success, while the output may already hold part of a refused string.
bool json_read_strict_string(std::string_view text, size_t& position, std::string& out) {
    if (position >= text.size() || text[position] != '"') {
        return false;
    }
    size_t p = position + 1;
    while (p < text.size()) {
        const char c = text[p];
        if (c == '"') {
            position = p + 1;
            return true;
        }
        if (c != '\\') {
            out += c;
            ++p;
            continue;
        }
        if (p + 1 >= text.size()) {
            return false;
        }
        const char e = text[p + 1];
        p += 2;
        switch (e) {
        case '"':
        case '/':
        case '\\': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            const int32_t high = json_read_hex4(text, p);
            if (high < 0) {
                return false;
            }
            p += 4;
            uint32_t code_point = uint32_t(high);
            if (high >= 0xD800 && high <= 0xDBFF && p + 6 <= text.size() && text[p] == '\\' && text[p + 1] == 'u') {
                const int32_t low = json_read_hex4(text, p + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code_point = 0x10000 + (uint32_t(high) - 0xD800) * 1024 + (uint32_t(low) - 0xDC00);
                    p += 6;
                }
            }
            utf8_append_codepoint(out, code_point);
            break;
        }
        default: return false;
        }
    }
    return false;
}

void json_write_canonical_string(std::string& out, std::string_view bytes) { json_write_string(out, bytes); }

// On failure the position may have moved and the output may hold a partial value, so neither
// should be used. On success the position stands just after the value, and any text beyond it is
// unread.
bool json_normalize_value(std::string_view text, size_t& position, std::string& out) {
    return normalize(text, position, out, 0);
}

}  // namespace tessary::engine
