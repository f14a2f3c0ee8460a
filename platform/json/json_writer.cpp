// Printing a JSON tree in the three forms the application writes.

#include <charconv>
#include <cmath>

#include "platform/json/json_text.hpp"

namespace tessary::platform {

// Alternates between copying a run of plain bytes and writing one escape, until the text is used
// up. For a"b it copies a, writes the escaped quote, then copies b. Bytes from 0x80 up count as
// plain, so UTF-8 sequences pass through unchanged and unchecked.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // Runs that need no escape are copied whole: project files are mostly such text.
    const auto plain = [](char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; };
    while (!text.empty()) {
        std::size_t run = 0;
        while (run < text.size() && plain(text[run])) ++run;
        out.append(text.data(), run);
        text.remove_prefix(run);
        // The last run may have consumed everything, and front() needs at least one character.
        if (text.empty()) break;
        const char c = text.front();
        text.remove_prefix(1);
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";  // the other control characters
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    out += '"';
}

// Shortest round-trip digits, plain notation for decimal exponents -5...15 (integral values end in ".0"),
// exponent notation with a signed exponent otherwise: 1080.0, 0.00001, 1e+16, 2.5e-7.
void append_json_double(std::string& out, double value) {
    // The value must be finite: the parsing below relies on an 'e' in the digits. Negative zero
    // also compares equal to 0, so its sign is read separately.
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char buffer[64];
    // Scientific form puts one digit before the point, so the digits and the exponent can be taken
    // apart: 1080 gives 1.08e+03, hence digits "108" and exponent 3.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;  // 64 bytes always hold a double in scientific form
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    auto e_pos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponent_text = text.substr(e_pos + 1);
    // from_chars accepts a leading minus but not a plus.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    if (negative) out += '-';
    auto count = static_cast<int>(digits.size());
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            // 0.00025 is 2.5e-04: exponent -4 gives three zeros after the point, then "25".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (count <= exponent + 1) {
            out += digits;
            // All digits lie left of the point, so zeros fill the missing places: "108" with
            // exponent 3 needs one, giving 1080.0.
            out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
            out += ".0";
        } else {
            // The point falls inside the digits: "125" with exponent 1 splits after two, giving
            // 12.5.
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        }
        return;
    }
    out += digits.front();
    if (count > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
}

// Compact style adds nothing, so callers need not test the style themselves. Otherwise each level
// indents by two spaces.
void append_json_newline(std::string& out, JsonStyle style, int depth) {
    if (style == JsonStyle::compact) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

std::string_view json_key_separator(JsonStyle style) {
    switch (style) {
    case JsonStyle::pretty: return " : ";
    case JsonStyle::indented: return ": ";
    case JsonStyle::compact: return ":";
    }
    // Reached only by a value outside the enumerators.
    return ":";
}

namespace {

// One output string is shared by the whole recursion, so a failure leaves partial text in it.
struct Writer {
    std::string out;
    JsonStyle style;

    void newline(int depth) { append_json_newline(out, style, depth); }
    std::string_view separator() const { return json_key_separator(style); }

    // Recurses once per nesting level, with depth setting the indentation. The unsigned test
    // precedes the integer test, so a value that satisfies both is printed through as_uint64.
    JsonResult<void> write(const JsonValue& value, int depth) {
        if (value.is_null()) {
            out += "null";
        } else if (value.is_bool()) {
            out += value.as_bool() ? "true" : "false";
        } else if (value.is_unsigned()) {
            out += std::to_string(value.as_uint64());
        } else if (value.is_integer()) {
            out += std::to_string(value.as_int64());
        } else if (value.is_double()) {
            // Must come before append_json_double, which cannot format infinity or NaN.
            if (!std::isfinite(value.as_double()))
                return std::unexpected(JsonError{"JSON cannot hold a number that is not finite"});
            append_json_double(out, value.as_double());
        } else if (value.is_string()) {
            append_json_string(out, value.as_string());
        } else if (value.is_array()) {
            const auto& array = value.as_array();
            out += '[';
            bool first = true;
            for (const JsonValue& element : array) {
                // The comma goes before each element except the first, so none trails the last.
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                if (auto written = write(element, depth + 1); !written) return written;
            }
            // An empty array stays "[]" in every style; otherwise the bracket returns to the
            // indentation of its own level.
            if (!array.empty()) newline(depth);
            out += ']';
        } else {
            // Whatever passed none of the tests above is taken as an object. Members are written
            // in the container's iteration order.
            const auto& object = value.as_object();
            out += '{';
            bool first = true;
            for (const auto& [key, member] : object) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                append_json_string(out, key);
                out += separator();
                if (auto written = write(member, depth + 1); !written) return written;
            }
            if (!object.empty()) newline(depth);
            out += '}';
        }
        return {};
    }
};

}  // namespace

JsonResult<std::string> write_json(const JsonValue& value, JsonStyle style) {
    Writer writer{{}, style};
    // On failure the partial text is dropped with the writer, so callers get either a complete
    // document or an error.
    if (auto written = writer.write(value, 0); !written) return std::unexpected(std::move(written).error());
    // A member is not moved implicitly on return; without the move the whole text would be copied.
    return std::move(writer.out);
}

}  // namespace tessary::platform
