/*
 * Builds the sentences that failed reads report. Small pieces come first: `describe` and
 * `describe_string` word the value that was found, while `type_name`, `name_list` and
 * `elements_in_sequence` word what was expected. The `invalid_*` functions then join one such
 * piece of each sort into a message. Everything here is a pure function of its arguments, and
 * positions are left to `ReadError`.
 */
#include "editcore/core/json/messages.hpp"

#include "editcore/core/json/write.hpp"

namespace tessary::json {

std::string describe(const Number& number) {
    // The wording follows the stored kind, not the value: 6.0 is a floating point even though it
    // is whole.
    std::string out = number.is_integer() ? "integer `" : "floating point `";
    append_number(out, number);
    out.push_back('`');
    return out;
}

std::string_view type_name(IntegerKind kind) {
    switch (kind) {
    case IntegerKind::u8: return "u8";
    case IntegerKind::u32: return "u32";
    case IntegerKind::u64: return "u64";
    case IntegerKind::i64: return "i64";
    case IntegerKind::usize: return "usize";
    }
    // Reached only when `kind` holds a value outside the enumerators.
    return "u64";
}

std::string describe_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "string \"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        // Each `continue` goes on to the next byte of the text, passing over the hexadecimal
        // escape at the end of the loop.
        case '"': out.append("\\\""); continue;
        case '\\': out.append("\\\\"); continue;
        case '\n': out.append("\\n"); continue;
        case '\r': out.append("\\r"); continue;
        case '\t': out.append("\\t"); continue;
        case '\0': out.append("\\0"); continue;
        default: break;
        }
        unsigned code = 0;
        if (byte < 0x20 || byte == 0x7F) {
            // In UTF-8 these characters are C2 followed by a byte equal to the code point, so C2
            // 85 gives code 0x85. The size check keeps a C2 at the very end from reading past the
            // text; it is copied as an ordinary byte.
            code = byte;
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(text[++i]);  // a C1 control character, U+0080 to U+009F
        } else {
            // Bytes of other multi-byte characters pass through one at a time, which leaves the
            // UTF-8 text as it was.
            out.push_back(static_cast<char>(byte));
            continue;
        }
        out.append("\\u{");
        if (code >= 0x10) out.push_back(kHex[code >> 4]);
        out.push_back(kHex[code & 0xF]);
        out.push_back('}');
    }
    out.push_back('"');
    return out;
}

std::string name_list(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    if (names.size() > 2) out = "one of ";
    // A single name comes out of this loop as just "`a`". An empty list gives an empty string,
    // which is why `unknown_field` and `unknown_variant` deal with that case before calling here.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.append(", ");
        out.push_back('`');
        out.append(names[i]);
        out.push_back('`');
    }
    return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
    return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
    std::string out = "unknown field `" + std::string(key) + "`";
    if (keys.empty()) return out + ", there are no fields";
    return out + ", expected " + name_list(keys);
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
    std::string out = "unknown variant `" + std::string(word) + "`";
    if (words.empty()) return out + ", there are no variants";
    return out + ", expected " + name_list(words);
}

std::string elements_in_sequence(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace tessary::json
