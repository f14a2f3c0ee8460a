/*
 * Holds the text side of the JSON tree: decoding and skipping string literals, matching words,
 * converting doubles and writing values back out. Parsing a value is handed to json_read_tree,
 * with the entry points differing in the start they ask for and in whether the whole text is
 * meant. The string functions take the index of an opening quote and work forward from there,
 * while the writers append to a string the caller owns, so nested values build one text. Number
 * conversions go through one shared C locale.
 */
#include "engine/json/json_value.hpp"

#include <locale.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.hpp"
#include "engine/json/json_document.hpp"

namespace tessary::engine {
namespace {

int32_t hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

locale_t c_locale() {
    // Created on the first call and kept for the life of the process, so callers never free it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind != JsonKind::object) {
        return nullptr;
    }
    // A linear search in member order, which is why the first of several duplicate keys wins.
    const auto it = std::ranges::find_if(members, [&](const JsonMember& m) { return m.key == key; });
    return it == members.end() ? nullptr : &it->value;
}

JsonValue* JsonValue::find(std::string_view key) {
    // The const overload does the search; the cast gives back only the write access this non-const
    // object already had.
    return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->find(key));
}

void json_skip_whitespace(std::string_view text, size_t& position) {
    while (position < text.size() && json_is_whitespace(text[position])) {
        ++position;
    }
}

int32_t json_read_hex4(std::string_view text, size_t position) {
    // The position is compared first because the subtraction is unsigned and would wrap for a
    // position past the end.
    if (position > text.size() || text.size() - position < 4) {
        return -1;
    }
    int32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        const int32_t d = hex_digit(text[position + i]);
        if (d < 0) {
            return -1;
        }
        // For 00aF the value goes 0, 0, 10 and then 10 * 16 + 15 = 175.
        value = value * 16 + d;
    }
    return value;
}

void utf8_append_codepoint(std::string& out, uint32_t cp) { utf8::append(out, char32_t(cp)); }

size_t json_append_string(std::string& out, std::string_view text, size_t quote) {
    size_t p = quote + 1;
    const size_t n = text.size();
    while (p < n && text[p] != '"') {
        if (text[p] != '\\') {
            // A run of plain bytes is copied whole: most strings hold no escape at all.
            size_t run = p + 1;
            while (run < n && text[run] != '"' && text[run] != '\\') {
                ++run;
            }
            out.append(text.substr(p, run - p));
            p = run;
            continue;
        }
        // A backslash that ends the text has nothing to escape and is kept as a plain byte.
        if (p + 1 >= n) {
            out.push_back('\\');
            ++p;
            continue;
        }
        const char e = text[p + 1];
        switch (e) {
        case 'b':
            out.push_back('\b');
            p += 2;
            break;
        case 'f':
            out.push_back('\f');
            p += 2;
            break;
        case 'n':
            out.push_back('\n');
            p += 2;
            break;
        case 'r':
            out.push_back('\r');
            p += 2;
            break;
        case 't':
            out.push_back('\t');
            p += 2;
            break;
        case 'u': {
            const int32_t high = json_read_hex4(text, p + 2);
            if (high < 0) {
                // The backslash is dropped and the bad digits stay in the text.
                out.push_back('u');
                p += 2;
                break;
            }
            if (high >= 0xD800 && high <= 0xDBFF && n - (p + 6) >= 6 && text[p + 6] == '\\' && text[p + 7] == 'u') {
                const int32_t low = json_read_hex4(text, p + 8);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    utf8_append_codepoint(out, 0x10000 + (uint32_t(high) - 0xD800) * 1024 + (uint32_t(low) - 0xDC00));
                    p += 12;
                    break;
                }
            }
            utf8_append_codepoint(out, uint32_t(high));
            p += 6;
            break;
        }
        default:
            // Quote, backslash and slash stand for themselves, and so does any letter without a
            // meaning here: \x gives x.
            out.push_back(e);
            p += 2;
            break;
        }
    }
    // Below n, p stands on the closing quote; otherwise the text ran out first.
    return p < n ? p + 1 : n;
}

std::string json_parse_string(std::string_view text, size_t quote) {
    std::string out;
    json_append_string(out, text, quote);
    return out;
}

size_t json_skip_string(std::string_view text, size_t quote) {
    size_t p = quote + 1;
    while (p < text.size()) {
        if (text[p] == '\\') {
            p += 2;
        } else if (text[p++] == '"') {
            return p;
        }
    }
    // The length is returned rather than p, which a final backslash can push one past the end.
    return text.size();
}

bool json_match_literal(JsonCursor& cursor, std::string_view word) {
    // The cursor moves only on a full match, so after a false the caller can try another word at
    // the same place.
    if (cursor.position > cursor.text.size() || cursor.text.size() - cursor.position < word.size() ||
        cursor.text.compare(cursor.position, word.size(), word) != 0) {
        return false;
    }
    cursor.position += word.size();
    return true;
}

// One grammar serves both shapes: the tree is copied from a document block the reader fills.
JsonValue json_parse_value(JsonCursor& cursor) { return json_read_tree(cursor, JsonStart::value, false); }

JsonValue json_parse_object(JsonCursor& cursor) { return json_read_tree(cursor, JsonStart::object, false); }

JsonValue json_parse_array(JsonCursor& cursor) { return json_read_tree(cursor, JsonStart::array, false); }

JsonValue json_parse_whole(std::string_view text) {
    JsonCursor cursor{text};
    return json_read_tree(cursor, JsonStart::value, true);
}

double json_prefix_double(std::string_view text) {
    // strtod_l needs a terminating zero, which a view does not promise.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c_locale());
}

std::string json_format_double(const char* format, int precision, double value) {
    char buffer[64];
    // uselocale changes the calling thread only, and the previous locale is put back before
    // returning.
    const locale_t previous = uselocale(c_locale());
    const int length = std::snprintf(buffer, sizeof buffer, format, precision, value);
    uselocale(previous);
    // snprintf returns the length it wanted, not what fitted: 70 is cut to the 63 characters held,
    // and a negative error result gives an empty string.
    return std::string(buffer, size_t(std::clamp(length, 0, int(sizeof buffer) - 1)));
}

void json_write_string(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test
        // below, so UTF-8 would be escaped.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void json_write_value(std::string& out, const JsonValue& value) {
    switch (value.kind) {
    // Nothing is written, but an enclosing array still adds its commas: an invalid middle item
    // gives [1,,2].
    case JsonKind::invalid: return;
    case JsonKind::null: out += "null"; return;
    case JsonKind::boolean:
    case JsonKind::number: out += value.text; return;
    case JsonKind::string: json_write_string(out, value.text); return;
    case JsonKind::array:
        out.push_back('[');
        for (size_t i = 0; i < value.items.size(); ++i) {
            if (i > 0) {
                out.push_back(',');
            }
            // The recursion goes as deep as the tree, and no limit is applied here.
            json_write_value(out, value.items[i]);
        }
        out.push_back(']');
        return;
    case JsonKind::object:
        out.push_back('{');
        for (size_t i = 0; i < value.members.size(); ++i) {
            if (i > 0) {
                out.push_back(',');
            }
            json_write_string(out, value.members[i].key);
            out.push_back(':');
            json_write_value(out, value.members[i].value);
        }
        out.push_back('}');
        return;
    }
}

std::string json_write_text(const JsonValue& value) {
    std::string out;
    json_write_value(out, value);
    return out;
}

}  // namespace tessary::engine
