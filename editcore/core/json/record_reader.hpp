#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/try.hpp"
#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/messages.hpp"
#include "editcore/core/json/read_error.hpp"
#include "editcore/core/json/text_reader.hpp"

// The member readers shared by every record, over two inputs with the same rules and messages:
//   - `TextReader&`: straight from the text; a failure carries the position where the reader stopped, and a
//     failure noticed after a value (a missing member, a record's own check) takes the position its
//     innermost enclosing array or object reaches when it is closed;
//   - `const HeldValue&`: from a value parsed earlier; failures carry no position.
// The positional form differs in one wording: surplus elements are "trailing characters" in text and
// "invalid length <m>, expected <n> elements in sequence" in a held value.
namespace tessary::json {

enum class Presence : std::uint8_t {
    required,   // absent: "missing field"; null refused
    optional,   // absent or null: none
    defaulted,  // absent: the default; null refused
};

struct Field {
    std::string_view key;
    Presence presence = Presence::required;
};

// A record's members in declaration order, and its name in messages ("struct Asset",
// "struct variant OverlayContent::Media").
struct RecordSpec {
    std::string_view expecting;
    std::span<const Field> fields;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    [[nodiscard]] std::size_t find(std::string_view key) const;
    // "struct Asset with 10 elements" ("1 element" for one member).
    [[nodiscard]] std::string length_text() const;
    [[nodiscard]] std::string unknown_field(std::string_view key) const;
    // "missing field `<key>`" for the first required member not in `seen` (bit i: member i), if any.
    [[nodiscard]] ReadResult<void> check_missing(std::uint64_t seen) const;
};

// Scalars.
[[nodiscard]] ReadResult<std::string> read_string(TextReader& in);
[[nodiscard]] ReadResult<std::string> read_string(const HeldValue& in);
[[nodiscard]] ReadResult<bool> read_bool(TextReader& in);
[[nodiscard]] ReadResult<bool> read_bool(const HeldValue& in);
// An integer written without fraction or exponent within the kind's range (u8, u32, u64 or usize).
[[nodiscard]] ReadResult<std::uint64_t> read_unsigned(TextReader& in, IntegerKind kind);
[[nodiscard]] ReadResult<std::uint64_t> read_unsigned(const HeldValue& in, IntegerKind kind);
[[nodiscard]] ReadResult<std::int64_t> read_i64(TextReader& in);
[[nodiscard]] ReadResult<std::int64_t> read_i64(const HeldValue& in);
// Any number; an integer is converted to the nearest double.
[[nodiscard]] ReadResult<double> read_f64(TextReader& in);
[[nodiscard]] ReadResult<double> read_f64(const HeldValue& in);

// A word enum: the word as a string, or an object whose single key is the word and whose value is null
// (in a held value also an empty object). Returns the index of the word.
[[nodiscard]] ReadResult<std::size_t> read_word(TextReader& in, std::span<const std::string_view> words);
[[nodiscard]] ReadResult<std::size_t> read_word(const HeldValue& in, std::span<const std::string_view> words);
// The tag of a tagged union: a string naming one of the words (a held value may also give the index as a
// non-negative integer). Returns the index of the word.
[[nodiscard]] ReadResult<std::size_t> read_variant_tag(TextReader& in, std::span<const std::string_view> words);
[[nodiscard]] ReadResult<std::size_t> read_variant_tag(const HeldValue& in, std::span<const std::string_view> words);

// The tag of an internally tagged union read from the text, its other members held: in an object the member
// `tag_key` may stand anywhere and is read as soon as it is met (a second one is refused before its value);
// in an array the tag is the first element. Every other member or element is parsed whole into `rest` (an
// empty document, made an object or an array), in document order. Returns the index of the tag's word; any
// other value than an object or an array fails with "invalid type: <found>, expected <expecting>".
[[nodiscard]] ReadResult<std::size_t> read_tagged(TextReader& in, std::string_view tag_key,
                                                  std::span<const std::string_view> words, std::string_view expecting,
                                                  HeldDocument& rest);
// The same split of a held value, its other members copied into `rest`.
[[nodiscard]] ReadResult<std::size_t> read_tagged(const HeldValue& in, std::string_view tag_key,
                                                  std::span<const std::string_view> words, std::string_view expecting,
                                                  HeldDocument& rest);

// True when the next value is null, which is then consumed.
[[nodiscard]] ReadResult<bool> take_null(TextReader& in);
[[nodiscard]] inline ReadResult<bool> take_null(const HeldValue& in) { return in.kind() == HeldValue::Kind::null; }

// An optional member: null gives none, anything else is read by `read`.
template <class In, class ReadFn> [[nodiscard]] auto read_optional(In& in, ReadFn&& read)
    -> ReadResult<std::optional<typename std::invoke_result_t<ReadFn, In&>::value_type>> {
    using T = typename std::invoke_result_t<ReadFn, In&>::value_type;
    if (TRY(take_null(in))) return std::optional<T>{};
    return std::optional<T>(TRY(read(in)));
}

// A list: a JSON array whose elements `element(In&)` reads in order.
template <class ElementFn> [[nodiscard]] ReadResult<void> read_list(TextReader& in, ElementFn&& element) {
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte != '[') return std::unexpected(in.peek_invalid_type("a sequence"));
    TRY_VOID(in.enter_nesting());
    const auto body = [&]() -> ReadResult<void> {
        bool first = true;
        while (TRY(in.next_element(first))) TRY_VOID(element(in));
        return {};
    }();
    in.leave_nesting();
    auto end = in.end_seq();
    if (!body) return std::unexpected(in.fix_position(body.error()));
    return end;
}

template <class ElementFn> [[nodiscard]] ReadResult<void> read_list(const HeldValue& in, ElementFn&& element) {
    if (in.kind() != HeldValue::Kind::array)
        return std::unexpected(unpositioned(invalid_type(describe(in), "a sequence")));
    for (const HeldValue& value : in.elements()) TRY_VOID(element(value));
    return {};
}

// A map from string keys: a JSON object whose members `entry(std::string key, In& value)` reads in order.
template <class EntryFn> [[nodiscard]] ReadResult<void> read_map(TextReader& in, EntryFn&& entry) {
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte != '{') return std::unexpected(in.peek_invalid_type("a map"));
    TRY_VOID(in.enter_nesting());
    const auto body = [&]() -> ReadResult<void> {
        bool first = true;
        for (;;) {
            const auto key = TRY(in.next_key(first));
            if (!key) return {};
            std::string owned_key(*key);
            TRY_VOID(in.parse_object_colon());
            TRY_VOID(entry(std::move(owned_key), in));
        }
    }();
    in.leave_nesting();
    auto end = in.end_map();
    if (!body) return std::unexpected(in.fix_position(body.error()));
    return end;
}

template <class EntryFn> [[nodiscard]] ReadResult<void> read_map(const HeldValue& in, EntryFn&& entry) {
    if (in.kind() != HeldValue::Kind::object) return std::unexpected(unpositioned(invalid_type(describe(in), "a map")));
    for (const auto& [key, value] : in.members()) TRY_VOID(entry(std::string(key), value));
    return {};
}

// A record in object or positional form. `member(std::size_t index, In& value)` reads the member with that
// declaration index; unknown, repeated and missing members and short arrays are refused here.
template <class MemberFn>
[[nodiscard]] ReadResult<void> read_record(TextReader& in, const RecordSpec& spec, MemberFn&& member) {
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte == '{') {
        TRY_VOID(in.enter_nesting());
        const auto body = [&]() -> ReadResult<void> {
            std::uint64_t seen = 0;
            bool first = true;
            for (;;) {
                const auto key = TRY(in.next_key(first));
                if (!key) break;
                const std::size_t index = spec.find(*key);
                if (index == RecordSpec::npos) return std::unexpected(in.error(spec.unknown_field(*key)));
                const std::uint64_t bit = std::uint64_t{1} << index;
                if (seen & bit) return std::unexpected(unpositioned(duplicate_field(spec.fields[index].key)));
                TRY_VOID(in.parse_object_colon());
                TRY_VOID(member(index, in));
                seen |= bit;
            }
            return spec.check_missing(seen);
        }();
        in.leave_nesting();
        auto end = in.end_map();
        if (!body) return std::unexpected(in.fix_position(body.error()));
        return end;
    }
    if (*byte == '[') {
        TRY_VOID(in.enter_nesting());
        const auto body = [&]() -> ReadResult<void> {
            bool first = true;
            for (std::size_t index = 0; index < spec.fields.size(); ++index) {
                if (!TRY(in.next_element(first))) {
                    if (spec.fields[index].presence != Presence::required) continue;
                    return std::unexpected(unpositioned(invalid_length(index, spec.length_text())));
                }
                TRY_VOID(member(index, in));
            }
            return {};
        }();
        in.leave_nesting();
        auto end = in.end_seq();
        if (!body) return std::unexpected(in.fix_position(body.error()));
        return end;
    }
    return std::unexpected(in.peek_invalid_type(spec.expecting));
}

template <class MemberFn>
[[nodiscard]] ReadResult<void> read_record(const HeldValue& in, const RecordSpec& spec, MemberFn&& member) {
    if (in.kind() == HeldValue::Kind::object) {
        std::uint64_t seen = 0;
        for (const auto& [key, value] : in.members()) {
            const std::size_t index = spec.find(key);
            if (index == RecordSpec::npos) return std::unexpected(unpositioned(spec.unknown_field(key)));
            const std::uint64_t bit = std::uint64_t{1} << index;
            if (seen & bit) return std::unexpected(unpositioned(duplicate_field(spec.fields[index].key)));
            TRY_VOID(member(index, value));
            seen |= bit;
        }
        return spec.check_missing(seen);
    }
    if (in.kind() == HeldValue::Kind::array) {
        const HeldElements elements = in.elements();
        const std::size_t count = elements.size();
        auto element = elements.begin();
        for (std::size_t index = 0; index < spec.fields.size(); ++index) {
            if (index >= count) {
                if (spec.fields[index].presence != Presence::required) continue;
                return std::unexpected(unpositioned(invalid_length(index, spec.length_text())));
            }
            const HeldValue value = *element++;
            TRY_VOID(member(index, value));
        }
        if (count > spec.fields.size()) {
            return std::unexpected(unpositioned(invalid_length(count, elements_in_sequence(spec.fields.size()))));
        }
        return {};
    }
    return std::unexpected(unpositioned(invalid_type(describe(in), spec.expecting)));
}

}  // namespace tessary::json
