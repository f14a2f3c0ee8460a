#include "platform/json/json_spans.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace tessary::platform {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// What a byte is to the scan: most bytes are none of these and are passed over a table look-up at a time, which
// keeps a text of megabytes to a few milliseconds.
enum Class : std::uint8_t { plain, quote, escape, open, close };
constexpr std::array<Class, 256> kInString = [] {
    std::array<Class, 256> table{};
    table['"'] = quote;
    table['\\'] = escape;
    return table;
}();
constexpr std::array<Class, 256> kInContainer = [] {
    std::array<Class, 256> table{};
    table['"'] = quote;
    table['{'] = open;
    table['['] = open;
    table['}'] = close;
    table[']'] = close;
    return table;
}();

// The first byte at or after `at` that `table` does not call plain, or the text's end.
std::size_t next_marked(std::string_view text, std::size_t at, const std::array<Class, 256>& table) {
    const char* data = text.data();
    const std::size_t size = text.size();
    while (at + 4 <= size && table[static_cast<unsigned char>(data[at])] == plain &&
           table[static_cast<unsigned char>(data[at + 1])] == plain &&
           table[static_cast<unsigned char>(data[at + 2])] == plain &&
           table[static_cast<unsigned char>(data[at + 3])] == plain)
        at += 4;
    while (at < size && table[static_cast<unsigned char>(data[at])] == plain) ++at;
    return at;
}

// The end (one past the closing quotation mark) of the string whose opening mark is at `at`.
std::optional<std::size_t> string_end(std::string_view text, std::size_t at) {
    for (++at;;) {
        at = next_marked(text, at, kInString);
        if (at >= text.size()) return std::nullopt;
        if (text[at] == '"') return at + 1;
        at += 2;  // an escape and the byte it escapes
    }
}

// The end of the value that begins at `at`: a string, an object or array with all it nests, or a bare word
// (number, true, false, null) running to the next delimiter.
std::optional<std::size_t> value_end(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::nullopt;
    const char first = text[at];
    if (first == '"') return string_end(text, at);
    if (first == '{' || first == '[') {
        std::string open_brackets;  // the brackets still open, innermost last
        while (true) {
            at = next_marked(text, at, kInContainer);
            if (at >= text.size()) return std::nullopt;
            const char c = text[at];
            if (c == '"') {
                const auto end = string_end(text, at);
                if (!end) return std::nullopt;
                at = *end;
                continue;
            }
            if (c == '{' || c == '[') {
                open_brackets += c;
            } else {
                if (open_brackets.empty() || open_brackets.back() != (c == '}' ? '{' : '[')) return std::nullopt;
                open_brackets.pop_back();
                if (open_brackets.empty()) return at + 1;
            }
            ++at;
        }
    }
    const std::size_t start = at;
    while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
           text[at] != ':')
        ++at;
    if (at == start) return std::nullopt;
    return at;
}

// A member's key at `at` (its opening quotation mark), and where its value begins.
struct KeyRead {
    std::string_view key;
    std::size_t value = 0;
};
std::optional<KeyRead> read_key(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const auto key_end = string_end(text, at);
    if (!key_end) return std::nullopt;
    const std::string_view key = text.substr(at + 1, *key_end - at - 2);
    at = skip_space(text, *key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    return KeyRead{key, skip_space(text, at + 1)};
}

}  // namespace

std::optional<std::vector<JsonMemberText>> json_object_members(std::string_view text) {
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    std::vector<JsonMemberText> members;
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == '}') {
        if (skip_space(text, at + 1) != text.size()) return std::nullopt;
        return members;
    }
    while (true) {
        const auto read = read_key(text, at);
        if (!read) return std::nullopt;
        at = read->value;
        const auto end = value_end(text, at);
        if (!end) return std::nullopt;
        members.push_back({read->key, text.substr(at, *end - at)});
        at = skip_space(text, *end);
        if (at >= text.size()) return std::nullopt;
        if (text[at] == '}') break;
        if (text[at] != ',') return std::nullopt;
        at = skip_space(text, at + 1);
    }
    if (skip_space(text, at + 1) != text.size()) return std::nullopt;
    return members;
}

std::optional<std::string_view> json_member_at(std::string_view text, std::initializer_list<std::string_view> path) {
    std::size_t at = skip_space(text, 0);
    std::size_t step = 0;
    for (const std::string_view key : path) {
        const bool last = ++step == path.size();
        if (at >= text.size() || text[at] != '{') return std::nullopt;
        at = skip_space(text, at + 1);
        for (bool found = false; !found;) {
            const auto read = read_key(text, at);
            if (!read) return std::nullopt;
            at = read->value;
            const std::string_view name = read->key;
            if (name == key && !last) {
                found = true;  // the next step reads inside this value
                continue;
            }
            const auto end = value_end(text, at);
            if (!end) return std::nullopt;
            if (name == key) return text.substr(at, *end - at);
            at = skip_space(text, *end);
            if (at >= text.size() || text[at] != ',') return std::nullopt;  // the object ended without the key
            at = skip_space(text, at + 1);
        }
    }
    return std::nullopt;  // an empty path names no value
}

std::optional<std::string_view> json_member_text(std::string_view text, std::string_view key) {
    const auto members = json_object_members(text);
    if (!members) return std::nullopt;
    std::optional<std::string_view> found;
    for (const JsonMemberText& member : *members)
        if (member.key == key) found = member.value;
    return found;
}

}  // namespace tessary::platform
