#include "editcore/core/json/record_reader.hpp"

#include <iterator>
#include <limits>
#include <vector>

namespace tessary::json {
namespace {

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
    if (number.kind == Number::Kind::floating) {
        return std::unexpected(unpositioned(invalid_type(describe(number), type_name(kind))));
    }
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
    if (number.unsigned_value > max_of(IntegerKind::i64)) {
        return std::unexpected(unpositioned(invalid_value(describe(number), type_name(IntegerKind::i64))));
    }
    return static_cast<std::int64_t>(number.unsigned_value);
}

// A number from the text, or the description of what stands there instead.
ReadResult<Number> read_number(TextReader& in, std::string_view expected) {
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte == '-' || (*byte >= '0' && *byte <= '9')) return in.parse_number();
    return std::unexpected(in.peek_invalid_type(expected));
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
    const std::size_t index = TRY(read_variant_tag(in, words));
    TRY_VOID(in.parse_object_colon());
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte != 'n') return std::unexpected(in.peek_invalid_type("unit"));
    in.eat();
    TRY_VOID(in.parse_ident("ull"));
    return index;
}

}  // namespace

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
    for (const Field& field : fields) keys.push_back(field.key);
    return json::unknown_field(key, keys);
}

ReadResult<void> RecordSpec::check_missing(std::uint64_t seen) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].presence == Presence::required && !(seen & (std::uint64_t{1} << i))) {
            return std::unexpected(unpositioned(missing_field(fields[i].key)));
        }
    }
    return {};
}

ReadResult<std::string> read_string(TextReader& in) {
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte != '"') return std::unexpected(in.peek_invalid_type("a string"));
    in.eat();
    return std::string(TRY(in.parse_string()));
}

ReadResult<std::string> read_string(const HeldValue& in) {
    if (in.kind() != HeldValue::Kind::string)
        return std::unexpected(unpositioned(invalid_type(describe(in), "a string")));
    return std::string(in.string());
}

ReadResult<bool> read_bool(TextReader& in) {
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte == 't' || *byte == 'f') {
        in.eat();
        TRY_VOID(in.parse_ident(*byte == 't' ? "rue" : "alse"));
        return *byte == 't';
    }
    return std::unexpected(in.peek_invalid_type("a boolean"));
}

ReadResult<bool> read_bool(const HeldValue& in) {
    if (in.kind() != HeldValue::Kind::boolean)
        return std::unexpected(unpositioned(invalid_type(describe(in), "a boolean")));
    return in.boolean();
}

ReadResult<std::uint64_t> read_unsigned(TextReader& in, IntegerKind kind) {
    const Number number = TRY(read_number(in, type_name(kind)));
    auto value = check_unsigned(number, kind);
    if (!value) return std::unexpected(in.fix_position(std::move(value).error()));
    return *value;
}

ReadResult<std::uint64_t> read_unsigned(const HeldValue& in, IntegerKind kind) {
    if (in.kind() != HeldValue::Kind::number) {
        return std::unexpected(unpositioned(invalid_type(describe(in), type_name(kind))));
    }
    return check_unsigned(in.number(), kind);
}

ReadResult<std::int64_t> read_i64(TextReader& in) {
    const Number number = TRY(read_number(in, type_name(IntegerKind::i64)));
    auto value = check_signed(number);
    if (!value) return std::unexpected(in.fix_position(std::move(value).error()));
    return *value;
}

ReadResult<std::int64_t> read_i64(const HeldValue& in) {
    if (in.kind() != HeldValue::Kind::number) {
        return std::unexpected(unpositioned(invalid_type(describe(in), type_name(IntegerKind::i64))));
    }
    return check_signed(in.number());
}

ReadResult<double> read_f64(TextReader& in) { return TRY(read_number(in, kFloatName)).as_double(); }

ReadResult<double> read_f64(const HeldValue& in) {
    if (in.kind() != HeldValue::Kind::number)
        return std::unexpected(unpositioned(invalid_type(describe(in), kFloatName)));
    return in.number().as_double();
}

ReadResult<bool> take_null(TextReader& in) {
    if (in.peek_whitespace() != 'n') return false;
    in.eat();
    TRY_VOID(in.parse_ident("ull"));
    return true;
}

ReadResult<std::size_t> read_variant_tag(TextReader& in, std::span<const std::string_view> words) {
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte != '"') return std::unexpected(in.peek_invalid_type("variant identifier"));
    in.eat();
    const std::string_view word = TRY(in.parse_string());
    auto index = word_index(words, word);
    if (!index) return std::unexpected(in.fix_position(std::move(index).error()));
    return *index;
}

ReadResult<std::size_t> read_variant_tag(const HeldValue& in, std::span<const std::string_view> words) {
    if (in.kind() == HeldValue::Kind::string) return word_index(words, in.string());
    const Number number = in.number();
    if (in.kind() == HeldValue::Kind::number && number.kind == Number::Kind::unsigned_integer) {
        if (number.unsigned_value < words.size()) return static_cast<std::size_t>(number.unsigned_value);
        return std::unexpected(
            unpositioned(invalid_value(describe(number), "variant index 0 <= i < " + std::to_string(words.size()))));
    }
    return std::unexpected(unpositioned(invalid_type(describe(in), "variant identifier")));
}

ReadResult<std::size_t> read_word(TextReader& in, std::span<const std::string_view> words) {
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte == '"') return read_variant_tag(in, words);
    if (*byte != '{') return std::unexpected(in.peek_error("expected value"));
    TRY_VOID(in.enter_nesting());
    auto index = read_word_object_body(in, words);
    in.leave_nesting();
    if (!index) return index;
    const auto close = in.peek_whitespace();
    if (!close) return std::unexpected(in.error("EOF while parsing an object"));
    if (*close != '}') return std::unexpected(in.error("expected value"));
    in.eat();
    return index;
}

ReadResult<std::size_t> read_word(const HeldValue& in, std::span<const std::string_view> words) {
    if (in.kind() == HeldValue::Kind::string) return word_index(words, in.string());
    if (in.kind() != HeldValue::Kind::object) {
        return std::unexpected(unpositioned(invalid_type(describe(in), "string or map")));
    }
    if (in.members().size() != 1) return std::unexpected(unpositioned(invalid_value("map", "map with a single key")));
    const auto [word, value] = in.members().front();
    const std::size_t index = TRY(word_index(words, word));
    const bool is_unit =
        value.kind() == HeldValue::Kind::null || (value.kind() == HeldValue::Kind::object && value.members().empty());
    if (!is_unit) return std::unexpected(unpositioned(invalid_type(describe(value), "unit")));
    return index;
}

ReadResult<std::size_t> read_tagged(TextReader& in, std::string_view tag_key, std::span<const std::string_view> words,
                                    std::string_view expecting, HeldDocument& rest) {
    const auto byte = in.peek_whitespace();
    if (!byte) return std::unexpected(in.peek_error("EOF while parsing a value"));
    if (*byte != '{' && *byte != '[') return std::unexpected(in.peek_invalid_type(expecting));
    const bool is_object = *byte == '{';
    TRY_VOID(in.enter_nesting());
    const auto body = [&]() -> ReadResult<std::size_t> {
        bool first = true;
        std::size_t count = 0;
        if (!is_object) {
            const std::uint32_t mark = rest.open(HeldValue::Kind::array);
            if (!TRY(in.next_element(first))) return std::unexpected(unpositioned(missing_field(tag_key)));
            const std::size_t tag = TRY(read_variant_tag(in, words));
            while (TRY(in.next_element(first))) {
                TRY_VOID(in.read_held(rest));
                ++count;
            }
            rest.close(mark, count);
            return tag;
        }
        const std::uint32_t mark = rest.open(HeldValue::Kind::object);
        std::optional<std::size_t> tag;
        for (;;) {
            const auto key = TRY(in.next_key(first));
            if (!key) break;
            if (*key == tag_key) {
                if (tag) return std::unexpected(unpositioned(duplicate_field(tag_key)));
                TRY_VOID(in.parse_object_colon());
                tag = TRY(read_variant_tag(in, words));
                continue;
            }
            rest.add_string(*key);
            TRY_VOID(in.parse_object_colon());
            TRY_VOID(in.read_held(rest));
            ++count;
        }
        rest.close(mark, count);
        if (!tag) return std::unexpected(unpositioned(missing_field(tag_key)));
        return *tag;
    }();
    in.leave_nesting();
    auto end = is_object ? in.end_map() : in.end_seq();
    if (!body) return std::unexpected(in.fix_position(body.error()));
    TRY_VOID(end);
    return *body;
}

ReadResult<std::size_t> read_tagged(const HeldValue& in, std::string_view tag_key,
                                    std::span<const std::string_view> words, std::string_view expecting,
                                    HeldDocument& rest) {
    if (in.kind() == HeldValue::Kind::array) {
        const HeldElements elements = in.elements();
        if (elements.empty()) return std::unexpected(unpositioned(missing_field(tag_key)));
        const std::uint32_t mark = rest.open(HeldValue::Kind::array);
        for (auto element = std::next(elements.begin()); element != elements.end(); ++element) rest.add_copy(*element);
        rest.close(mark, elements.size() - 1);
        return read_variant_tag(elements.front(), words);
    }
    if (in.kind() != HeldValue::Kind::object) {
        return std::unexpected(unpositioned(invalid_type(describe(in), expecting)));
    }
    const std::uint32_t mark = rest.open(HeldValue::Kind::object);
    std::size_t count = 0;
    std::optional<std::size_t> tag;
    for (const auto& [key, value] : in.members()) {
        if (key != tag_key) {
            rest.add_string(key);
            rest.add_copy(value);
            ++count;
            continue;
        }
        if (tag) return std::unexpected(unpositioned(duplicate_field(tag_key)));
        tag = TRY(read_variant_tag(value, words));
    }
    rest.close(mark, count);
    if (!tag) return std::unexpected(unpositioned(missing_field(tag_key)));
    return *tag;
}

}  // namespace tessary::json
