/*
 * Reads typed values, word enums, tagged enums and whole records from either JSON text or a value
 * already held in memory. Shared templates do most of the work: `detail::is` checks the kind
 * ahead, a `take_*` overload fetches the value, and range or name checks follow. Those checks
 * produce failures without a position, and `placed` adds one when the input is text. Records are
 * driven by a `RecordSpec`, whose field indexes serve both as the callback's argument and as bit
 * numbers in the mask of members seen.
 */
#include "editcore/core/json/record_reader.hpp"

#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

namespace tessary::json {
namespace {

// The i64 limit is returned as an unsigned number so that it can be compared with `unsigned_value`
// directly. `usize` counts as 64 bits whatever the platform.
std::uint64_t max_of(IntegerKind kind) {
    switch (kind) {
    case IntegerKind::u8: return std::numeric_limits<std::uint8_t>::max();
    case IntegerKind::u32: return std::numeric_limits<std::uint32_t>::max();
    case IntegerKind::u64:
    case IntegerKind::usize: return std::numeric_limits<std::uint64_t>::max();
    case IntegerKind::i64: return std::numeric_limits<std::int64_t>::max();
    }
    return 0;
}

ReadResult<std::uint64_t> check_unsigned(const Number& number, IntegerKind kind) {
    // Has to come first: a floating number leaves `unsigned_value` at 0 and would otherwise pass
    // as zero. The kind decides, so 6.0 is an invalid type here and not a 6.
    if (number.kind == Number::Kind::floating) {
        return std::unexpected(unpositioned(invalid_type(describe(number), type_name(kind))));
    }
    // A negative number also has `unsigned_value` 0, so it is refused by its kind. With u8, 255
    // passes, while 256 gives "invalid value: integer `256`, expected u8".
    if (number.kind == Number::Kind::negative_integer || number.unsigned_value > max_of(kind)) {
        return std::unexpected(unpositioned(invalid_value(describe(number), type_name(kind))));
    }
    return number.unsigned_value;
}

ReadResult<std::int64_t> check_signed(const Number& number) {
    if (number.kind == Number::Kind::floating) {
        return std::unexpected(unpositioned(invalid_type(describe(number), type_name(IntegerKind::i64))));
    }
    if (number.kind == Number::Kind::negative_integer) return number.negative_value;
    // Anything above 9223372036854775807 is refused before the cast below, which would turn it
    // into a negative number.
    if (number.unsigned_value > max_of(IntegerKind::i64)) {
        return std::unexpected(unpositioned(invalid_value(describe(number), type_name(IntegerKind::i64))));
    }
    return static_cast<std::int64_t>(number.unsigned_value);
}

std::size_t find_word(std::span<const std::string_view> words, std::string_view word) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) return i;
    }
    return RecordSpec::npos;
}

ReadResult<std::size_t> word_index(std::span<const std::string_view> words, std::string_view word) {
    const std::size_t index = find_word(words, word);
    if (index == RecordSpec::npos) return std::unexpected(unpositioned(unknown_variant(word, words)));
    return index;
}

// The variant name of a word enum's object form, read from the text after its `{`.
ReadResult<std::size_t> read_word_object_body(TextReader& in, std::span<const std::string_view> words) {
    // The name is looked up before the colon is read, so an unknown variant is reported ahead of
    // any mistake in its value. The closing brace is left to the caller.
    const std::size_t index = TRY(read_variant_tag(in, words));
    TRY_VOID(in.parse_object_colon());
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    // Only `null` is accepted as the value under these rules; an empty object is refused, unlike
    // in `read_word_as_held`.
    if (*byte != 'n') return std::unexpected(in.peek_invalid_type("unit"));
    in.eat();
    TRY_VOID(in.parse_ident("ull"));
    return index;
}

}  // namespace

// The position returned is more than a lookup result: `read_record_of` shifts by it to mark the
// member as seen and hands it to the member callback, so the order of `fields` matters to callers.
std::size_t RecordSpec::find(std::string_view key) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) return i;
    }
    return npos;
}

std::string RecordSpec::length_text() const {
    return std::string(expecting) + " with " + std::to_string(fields.size()) +
           (fields.size() == 1 ? " element" : " elements");
}

std::string RecordSpec::unknown_field(std::string_view key) const {
    std::vector<std::string_view> keys;
    keys.reserve(fields.size());
    // The collected keys are views into the field table, valid for the one call below.
    for (const Field& field : fields) keys.push_back(field.key);
    return json::unknown_field(key, keys);
}

ReadResult<void> RecordSpec::check_missing(std::uint64_t seen) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Bit i of `seen` stands for `fields[i]`, so a field index must stay below 64. The first
        // gap in field order is the one reported: with required fields a, b, c and `seen` 0b001,
        // the message names b.
        if (fields[i].presence == Presence::required && !(seen & (std::uint64_t{1} << i))) {
            return std::unexpected(unpositioned(missing_field(fields[i].key)));
        }
    }
    return {};
}

namespace {

// The value ahead, of the kind just checked, taken from the input.
ReadResult<std::string_view> take_string(TextReader& in) {
    // Consumes the opening quotation mark, since `parse_string` starts with the text after it.
    in.eat();
    return in.parse_string();
}
ReadResult<std::string_view> take_string(const HeldValue& in) { return in.string(); }
ReadResult<bool> take_bool(TextReader& in) {
    // The first letter must be looked at before it is eaten, because it decides whether "rue" or
    // "alse" has to follow.
    const bool value = in.peek() == 't';
    in.eat();
    TRY_VOID(in.parse_ident(value ? "rue" : "alse"));
    return value;
}
ReadResult<bool> take_bool(const HeldValue& in) { return in.boolean(); }
// Nothing is eaten first here: the byte that `detail::is` looked at is part of the number.
ReadResult<Number> take_number(TextReader& in) { return in.parse_number(); }
ReadResult<Number> take_number(const HeldValue& in) { return in.number(); }
// The value ahead added whole to `into`.
ReadResult<void> hold(TextReader& in, HeldDocument& into) { return in.read_held(into); }
ReadResult<void> hold(TextReader& in, HeldShape& into) { return in.read_held(into); }
ReadResult<void> hold(const HeldValue& in, HeldDocument& into) {
    into.add_copy(in);
    return {};
}

// A failure found in a value just taken: text places it at the value's last byte.
template <class T> ReadResult<T> placed(TextReader& in, ReadResult<T> result) {
    if (!result) return std::unexpected(in.fix_position(std::move(result).error()));
    return result;
}
// A held value has no text to point into, so the failure stays without a position for whoever
// holds the text.
template <class T> ReadResult<T> placed(const HeldValue&, ReadResult<T> result) { return result; }

template <class In> ReadResult<Number> number_of(In& in, std::string_view expected) {
    if (!TRY(detail::is(in, HeldValue::Kind::number))) return std::unexpected(detail::wrong_type(in, expected));
    return take_number(in);
}

}  // namespace

// Decides from the first byte after whitespace and does not consume it, so it can be asked about
// several kinds in turn. A match is only a promise: `nope` counts as null here and fails later,
// when the remaining letters are parsed.
ReadResult<bool> detail::is(TextReader& in, HeldValue::Kind kind) {
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    switch (kind) {
    case HeldValue::Kind::null: return *byte == 'n';
    case HeldValue::Kind::boolean: return *byte == 't' || *byte == 'f';
    case HeldValue::Kind::number: return *byte == '-' || (*byte >= '0' && *byte <= '9');
    case HeldValue::Kind::string: return *byte == '"';
    case HeldValue::Kind::array: return *byte == '[';
    case HeldValue::Kind::object: return *byte == '{';
    }
    return false;
}

template <class In> ReadResult<std::string> read_string(In& in) {
    if (!TRY(detail::is(in, HeldValue::Kind::string))) return std::unexpected(detail::wrong_type(in, "a string"));
    // The string view from either input is copied, so the result does not depend on the reader or
    // the document.
    return std::string(TRY(take_string(in)));
}

template <class In> ReadResult<bool> read_bool(In& in) {
    if (!TRY(detail::is(in, HeldValue::Kind::boolean))) return std::unexpected(detail::wrong_type(in, "a boolean"));
    return take_bool(in);
}

template <class In> ReadResult<std::uint64_t> read_unsigned(In& in, IntegerKind kind) {
    // A wrong kind leaves through the inner `TRY` before `placed` is reached, so `placed` handles
    // only the range failures of `check_unsigned`.
    return placed(in, check_unsigned(TRY(number_of(in, type_name(kind))), kind));
}

template <class In> ReadResult<std::int64_t> read_i64(In& in) {
    return placed(in, check_signed(TRY(number_of(in, type_name(IntegerKind::i64)))));
}

// Integers are accepted too and converted, so 3 reads as 3.0. Beyond 2^53 a whole number may be
// rounded to the nearest double.
template <class In> ReadResult<double> read_f64(In& in) { return TRY(number_of(in, kFloatName)).as_double(); }

ReadResult<bool> take_null(TextReader& in) {
    // At the end of input the peek is empty and compares unequal to 'n', so the answer is false
    // and not an error; the caller's next read meets the end itself.
    if (in.peek_whitespace() != 'n') return false;
    in.eat();
    TRY_VOID(in.parse_ident("ull"));
    return true;
}

namespace {

// A tag given as the word's index, allowed in a held value only: none when the number is no non-negative
// integer.
ReadResult<std::optional<std::size_t>> index_tag(const Number& number, std::size_t words) {
    if (number.kind != Number::Kind::unsigned_integer) return std::nullopt;
    if (number.unsigned_value < words) return static_cast<std::size_t>(number.unsigned_value);
    return std::unexpected(
        unpositioned(invalid_value(describe(number), "variant index 0 <= i < " + std::to_string(words))));
}

}  // namespace

template <class In> ReadResult<std::size_t> read_variant_tag(In& in, std::span<const std::string_view> words) {
    if (TRY(detail::is(in, HeldValue::Kind::string))) return placed(in, word_index(words, TRY(take_string(in))));
    if constexpr (std::is_same_v<In, TextReader>) {
        // Text accepts a number as tag only while the reader follows the rules of held values;
        // otherwise the number falls through to the wrong type failure below.
        if (in.held_rules() && TRY(detail::is(in, HeldValue::Kind::number))) {
            const Number number = TRY(in.parse_number());
            if (const auto index = TRY(index_tag(number, words.size()))) return *index;
            // The number has already been consumed, so the failure is worded from the copy and not
            // by looking at the input again.
            return std::unexpected(in.error(invalid_type(describe(number), "variant identifier")));
        }
    } else {
        // A held tag may also be the word's index.
        if (in.kind() == HeldValue::Kind::number) {
            // When there is no index, control drops to the common wrong type failure at the end;
            // an index out of range has already returned through `TRY`.
            if (const auto index = TRY(index_tag(in.number(), words.size()))) return *index;
        }
    }
    return std::unexpected(detail::wrong_type(in, "variant identifier"));
}

// The reader templates are defined in this source file, so each must be instantiated here for both
// input types before other files can link to it. A new reader template needs a line in this list.
#define TESSARY_JSON_READERS(In)                                            \
    template ReadResult<std::string> read_string<In>(In&);                  \
    template ReadResult<bool> read_bool<In>(In&);                           \
    template ReadResult<std::uint64_t> read_unsigned<In>(In&, IntegerKind); \
    template ReadResult<std::int64_t> read_i64<In>(In&);                    \
    template ReadResult<double> read_f64<In>(In&);                          \
    template ReadResult<std::size_t> read_variant_tag<In>(In&, std::span<const std::string_view>);
TESSARY_JSON_READERS(TextReader)
TESSARY_JSON_READERS(const HeldValue)
#undef TESSARY_JSON_READERS

namespace {

// A word enum read from text by the rules of a held value: the object form's single member is counted
// before its key is looked up, and its value may also be an empty object.
ReadResult<std::size_t> read_word_as_held(TextReader& in, std::span<const std::string_view> words) {
    if (TRY(detail::is(in, HeldValue::Kind::string))) return read_variant_tag(in, words);
    if (!TRY(detail::is(in, HeldValue::Kind::object))) return std::unexpected(in.peek_invalid_type("string or map"));
    return detail::inside(in, true, [&]() -> ReadResult<std::size_t> {
        bool first = true;
        const auto key = TRY(in.next_key(first));
        const auto single = [] { return unpositioned(invalid_value("map", "map with a single key")); };
        if (!key) return std::unexpected(single());
        // Copied because the name is looked up only after the value has been read, and it should
        // not depend on the storage behind the key until then.
        const std::string word(*key);
        TRY_VOID(in.parse_object_colon());
        // A wrong value is remembered and not returned at once, since two other failures go first:
        // a second member, then an unknown name. `{"text":5,"b":null}` therefore fails for having
        // more than a single key, not for the 5.
        std::optional<ReadError> not_unit;
        // The offset of the value, to which the reader returns after each look at it.
        const std::size_t value = in.offset();
        if (!TRY(take_null(in))) {
            bool is_empty_object = false;
            if (in.peek_whitespace() == '{') {
                // The object is entered just to see whether `}` comes next. Leaving the nesting
                // again and seeking back undoes the look, so that `skip` below can pass over the
                // whole object from its start.
                TRY_VOID(in.enter_nesting());
                is_empty_object = in.peek_whitespace() == '}';
                in.leave_nesting();
                in.seek(value);
            }
            // Described where it stands (a scalar is consumed by that), then passed over whole.
            if (!is_empty_object) not_unit = in.peek_invalid_type("unit");
            in.seek(value);
            TRY_VOID(in.skip());
        }
        // Another key means a second member, which gets the same message as an empty object.
        if (TRY(in.next_key(first))) return std::unexpected(single());
        const std::size_t index = TRY(word_index(words, word));
        if (not_unit) return std::unexpected(*not_unit);
        return index;
    });
}

}  // namespace

ReadResult<std::size_t> read_word(TextReader& in, std::span<const std::string_view> words) {
    // Held rules are more lenient about the value and report failures in a different order, so
    // they have a path of their own.
    if (in.held_rules()) return read_word_as_held(in, words);
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte == '"') return read_variant_tag(in, words);
    if (*byte != '{') return std::unexpected(in.peek_error("expected value"));
    TRY_VOID(in.enter_nesting());
    // The result is kept and not unwrapped with `TRY`, so that `leave_nesting` also runs when the
    // body fails.
    auto index = read_word_object_body(in, words);
    in.leave_nesting();
    if (!index) return index;
    const auto close = in.peek_whitespace();
    if (!close) return std::unexpected(in.error("EOF while parsing an object"));
    if (*close != '}') return std::unexpected(in.error("expected value"));
    in.eat();
    return index;
}

// Nothing has to be parsed here, but the checks run in the same order as in `read_word_as_held`:
// number of members, then name, then value.
ReadResult<std::size_t> read_word(const HeldValue& in, std::span<const std::string_view> words) {
    if (in.kind() == HeldValue::Kind::string) return word_index(words, in.string());
    if (in.kind() != HeldValue::Kind::object) {
        return std::unexpected(unpositioned(invalid_type(describe(in), "string or map")));
    }
    if (in.members().size() != 1) return std::unexpected(unpositioned(invalid_value("map", "map with a single key")));
    const auto [word, value] = in.members().front();
    const std::size_t index = TRY(word_index(words, word));
    // Both `{"text":null}` and `{"text":{}}` name the variant without content.
    const bool is_unit =
        value.kind() == HeldValue::Kind::null || (value.kind() == HeldValue::Kind::object && value.members().empty());
    if (!is_unit) return std::unexpected(unpositioned(invalid_type(describe(value), "unit")));
    return index;
}

namespace {

// Separates the tag from everything else in one pass and returns the tag's index in `words`. The
// tag may stand anywhere in an object, so the other members are held until the variant is known
// and can be read from `rest` afterwards. A failure can leave `rest` partly filled, so it is
// complete only when an index is returned.
template <class In, class Rest> ReadResult<std::size_t> split_tagged(In& in, std::string_view tag_key,
                                                                     std::span<const std::string_view> words,
                                                                     std::string_view expecting, Rest& rest) {
    const bool is_object = TRY(detail::is(in, HeldValue::Kind::object));
    if (!is_object && !TRY(detail::is(in, HeldValue::Kind::array)))
        return std::unexpected(detail::wrong_type(in, expecting));
    return detail::inside(in, is_object, [&]() -> ReadResult<std::size_t> {
        auto items = detail::items(in);
        std::size_t count = 0;
        if (!is_object) {
            // The number of elements is known only at the end, so the container is opened now and
            // `close` receives the count later.
            const std::uint32_t mark = rest.open(HeldValue::Kind::array);
            // In the array form the tag is the first element and is not counted. With words
            // "media" and "text", `["text",1,2]` returns 1 and leaves `[1,2]` in `rest`.
            auto* first = TRY(items.next_element());
            if (!first) return std::unexpected(unpositioned(missing_field(tag_key)));
            const std::size_t tag = TRY(read_variant_tag(*first, words));
            for (; auto* value = TRY(items.next_element()); ++count) TRY_VOID(hold(*value, rest));
            rest.close(mark, count);
            return tag;
        }
        const std::uint32_t mark = rest.open(HeldValue::Kind::object);
        std::optional<std::size_t> tag;
        std::string_view key;
        while (auto* value = TRY(items.next_member(key))) {
            if (key == tag_key) {
                // Checked before the second tag's value is read. Repeated keys other than the tag
                // are not noticed here: both go into `rest`.
                if (tag) return std::unexpected(unpositioned(duplicate_field(tag_key)));
                TRY_VOID(detail::colon(*value));
                tag = TRY(read_variant_tag(*value, words));
                continue;
            }
            // The key is stored before its colon and value are read, because a held object keeps
            // each key directly ahead of its value.
            rest.add_string(key);
            TRY_VOID(detail::colon(*value));
            TRY_VOID(hold(*value, rest));
            ++count;
        }
        rest.close(mark, count);
        // The absence of a tag can only be known after the last member. In the array form the same
        // message stands for an empty array.
        if (!tag) return std::unexpected(unpositioned(missing_field(tag_key)));
        return *tag;
    });
}

}  // namespace

ReadResult<std::size_t> read_tagged(TextReader& in, std::string_view tag_key, std::span<const std::string_view> words,
                                    std::string_view expecting, HeldDocument& rest) {
    return split_tagged(in, tag_key, words, expecting, rest);
}

ReadResult<std::size_t> read_tagged(TextReader& in, std::string_view tag_key, std::span<const std::string_view> words,
                                    std::string_view expecting, HeldShape& rest) {
    return split_tagged(in, tag_key, words, expecting, rest);
}

ReadResult<std::size_t> read_tagged(const HeldValue& in, std::string_view tag_key,
                                    std::span<const std::string_view> words, std::string_view expecting,
                                    HeldDocument& rest) {
    return split_tagged(in, tag_key, words, expecting, rest);
}

namespace {

// Accepts a record as an object, matched by key, or as an array, matched by position. Either way
// `member` is called with the field's index and the input standing at its value, and it must
// consume that value. It is not called for fields that are absent, so what the caller stored for
// them beforehand remains.
template <class In> ReadResult<void> read_record_of(In& in, const RecordSpec& spec, const MemberReader<In>& member) {
    if (TRY(detail::is(in, HeldValue::Kind::object))) {
        return detail::inside(in, true, [&]() -> ReadResult<void> {
            auto items = detail::items(in);
            std::uint64_t seen = 0;
            std::string_view key;
            while (auto* value = TRY(items.next_member(key))) {
                const std::size_t index = spec.find(key);
                if (index == RecordSpec::npos) return std::unexpected(detail::here(in, spec.unknown_field(key)));
                const std::uint64_t bit = std::uint64_t{1} << index;
                // A repeated key is refused before its value is read, so `member` runs at most
                // once for each field.
                if (seen & bit) return std::unexpected(unpositioned(duplicate_field(spec.fields[index].key)));
                TRY_VOID(detail::colon(*value));
                TRY_VOID(member(index, *value));
                seen |= bit;
            }
            return spec.check_missing(seen);
        });
    }
    if (TRY(detail::is(in, HeldValue::Kind::array))) {
        return detail::inside(in, false, [&]() -> ReadResult<void> {
            auto items = detail::items(in);
            for (std::size_t index = 0; index < spec.fields.size(); ++index) {
                auto* value = TRY(items.next_element());
                if (!value) {
                    // An absent field that is not required is passed over and the loop goes on,
                    // since a later field may still be required. The length reported is the index
                    // of the first required field without an element, so `[]` for a record of
                    // required fields gives "invalid length 0".
                    if (spec.fields[index].presence != Presence::required) continue;
                    return std::unexpected(unpositioned(invalid_length(index, spec.length_text())));
                }
                TRY_VOID(member(index, *value));
            }
            // Surplus elements in text are the closing bracket's "trailing characters", but for held rules.
            std::size_t count = 0;
            if constexpr (std::is_same_v<In, TextReader>) {
                // Returns with any surplus elements still unread, which leaves them for the
                // closing step of `detail::inside`.
                if (!in.held_rules()) return {};
                // Counting starts at the number of fields, as those positions have been dealt
                // with. Two fields and four elements make `count` 4, giving "invalid length 4,
                // expected 2 elements in sequence".
                for (count = spec.fields.size(); TRY(items.next_element()); ++count) TRY_VOID(in.skip());
            } else {
                // This may be smaller than the number of fields when trailing ones are not
                // required, and that passes the check below.
                count = in.elements().size();
            }
            if (count > spec.fields.size())
                return std::unexpected(unpositioned(invalid_length(count, elements_in_sequence(spec.fields.size()))));
            return {};
        });
    }
    return std::unexpected(detail::wrong_type(in, spec.expecting));
}

}  // namespace

ReadResult<void> read_record(TextReader& in, const RecordSpec& spec, MemberReader<TextReader> member) {
    return read_record_of(in, spec, member);
}

ReadResult<void> read_record(const HeldValue& in, const RecordSpec& spec, MemberReader<const HeldValue> member) {
    return read_record_of(in, spec, member);
}

}  // namespace tessary::json
