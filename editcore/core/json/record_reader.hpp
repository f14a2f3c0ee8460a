#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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
// "invalid length <m>, expected <n> elements in sequence" in a held value. Under the text reader's held rules,
// text is read with every rule and wording of a held value (its failures keep their text positions).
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

// Scalars. In is TextReader or const HeldValue.
template <class In> [[nodiscard]] ReadResult<std::string> read_string(In& in);
template <class In> [[nodiscard]] ReadResult<bool> read_bool(In& in);
// An integer written without fraction or exponent within the kind's range (u8, u32, u64 or usize).
template <class In> [[nodiscard]] ReadResult<std::uint64_t> read_unsigned(In& in, IntegerKind kind);
template <class In> [[nodiscard]] ReadResult<std::int64_t> read_i64(In& in);
// Any number; an integer is converted to the nearest double.
template <class In> [[nodiscard]] ReadResult<double> read_f64(In& in);

// A word enum: the word as a string, or an object whose single key is the word and whose value is null
// (in a held value also an empty object). Returns the index of the word.
[[nodiscard]] ReadResult<std::size_t> read_word(TextReader& in, std::span<const std::string_view> words);
[[nodiscard]] ReadResult<std::size_t> read_word(const HeldValue& in, std::span<const std::string_view> words);
// The tag of a tagged union: a string naming one of the words (a held value may also give the index as a
// non-negative integer). Returns the index of the word.
template <class In>
[[nodiscard]] ReadResult<std::size_t> read_variant_tag(In& in, std::span<const std::string_view> words);

// The tag of an internally tagged union read from the text, its other members held: in an object the member
// `tag_key` may stand anywhere and is read as soon as it is met (a second one is refused before its value);
// in an array the tag is the first element. Every other member or element is parsed whole into `rest` (an
// empty document, made an object or an array), in document order. Returns the index of the tag's word; any
// other value than an object or an array fails with "invalid type: <found>, expected <expecting>".
[[nodiscard]] ReadResult<std::size_t> read_tagged(TextReader& in, std::string_view tag_key,
                                                  std::span<const std::string_view> words, std::string_view expecting,
                                                  HeldDocument& rest);
// The same split read only to check it: the value is read whole by the same rules and with the same failures,
// and `rest` keeps only the shape of its long arrays. The reader is left after the value.
[[nodiscard]] ReadResult<std::size_t> read_tagged(TextReader& in, std::string_view tag_key,
                                                  std::span<const std::string_view> words, std::string_view expecting,
                                                  HeldShape& rest);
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

namespace detail {

// What the readers below need of their input, for each of the two.
// True when the value ahead is of `kind` (in text: judged by its first byte; nothing is consumed).
[[nodiscard]] ReadResult<bool> is(TextReader& in, HeldValue::Kind kind);
[[nodiscard]] inline ReadResult<bool> is(const HeldValue& in, HeldValue::Kind kind) { return in.kind() == kind; }
// "invalid type: <found>, expected <expected>" for the value ahead.
[[nodiscard]] inline ReadError wrong_type(TextReader& in, std::string_view expected) {
    return in.peek_invalid_type(expected);
}
[[nodiscard]] inline ReadError wrong_type(const HeldValue& in, std::string_view expected) {
    return unpositioned(invalid_type(describe(in), expected));
}
// A failure where the input stands now: text places it at the last byte consumed, a held value nowhere.
[[nodiscard]] inline ReadError here(TextReader& in, std::string message) { return in.error(std::move(message)); }
[[nodiscard]] inline ReadError here(const HeldValue&, std::string message) { return unpositioned(std::move(message)); }
// The colon between an object's key and its value, which only text has.
[[nodiscard]] inline ReadResult<void> colon(TextReader& in) { return in.parse_object_colon(); }
[[nodiscard]] inline ReadResult<void> colon(const HeldValue&) { return {}; }

// Runs `body` over the array or object ahead. In text its bracket is consumed within one more level of
// nesting, the closing bracket is read after `body` (even when it failed) and a failure of `body` without a
// position takes the one reached there.
template <class Body> auto inside(TextReader& in, bool object, Body&& body) -> decltype(body()) {
    TRY_VOID(in.enter_nesting());
    auto result = body();
    in.leave_nesting();
    auto end = object ? in.end_map() : in.end_seq();
    if (!result) return std::unexpected(in.fix_position(result.error()));
    TRY_VOID(end);
    return result;
}
template <class Body> auto inside(const HeldValue&, bool, Body&& body) -> decltype(body()) { return body(); }

// The elements of the array (or members of the object) being walked, one at a time: the input of the
// next one, or null after the last.
class TextItems {
public:
    explicit TextItems(TextReader& in) : m_in(in) {}
    [[nodiscard]] ReadResult<TextReader*> next_element() {
        if (!TRY(m_in.next_element(m_first))) return nullptr;
        return &m_in;
    }
    [[nodiscard]] ReadResult<TextReader*> next_member(std::string_view& key) {
        const auto next = TRY(m_in.next_key(m_first));
        if (!next) return nullptr;
        key = *next;
        return &m_in;
    }

private:
    TextReader& m_in;
    bool m_first = true;
};

class HeldItems {
public:
    explicit HeldItems(const HeldValue& in) : m_elements(in.elements()), m_members(in.members()) {}
    [[nodiscard]] ReadResult<const HeldValue*> next_element() {
        if (m_element == m_elements.end()) return nullptr;
        m_current = *m_element++;
        return &m_current;
    }
    [[nodiscard]] ReadResult<const HeldValue*> next_member(std::string_view& key) {
        if (m_member == m_members.end()) return nullptr;
        const HeldMember member = *m_member++;
        key = member.key;
        m_current = member.value;
        return &m_current;
    }

private:
    HeldElements m_elements;
    HeldMembers m_members;
    HeldElements::iterator m_element = m_elements.begin();
    HeldMembers::iterator m_member = m_members.begin();
    HeldValue m_current;
};

inline TextItems items(TextReader& in) { return TextItems(in); }
inline HeldItems items(const HeldValue& in) { return HeldItems(in); }

}  // namespace detail

// A list: a JSON array whose elements `element(In&)` reads in order.
template <class In, class ElementFn> [[nodiscard]] ReadResult<void> read_list(In& in, ElementFn&& element) {
    if (!TRY(detail::is(in, HeldValue::Kind::array))) return std::unexpected(detail::wrong_type(in, "a sequence"));
    return detail::inside(in, false, [&]() -> ReadResult<void> {
        auto items = detail::items(in);
        while (auto* value = TRY(items.next_element())) TRY_VOID(element(*value));
        return {};
    });
}

// A map from string keys: a JSON object whose members `entry(std::string key, In& value)` reads in order.
template <class In, class EntryFn> [[nodiscard]] ReadResult<void> read_map(In& in, EntryFn&& entry) {
    if (!TRY(detail::is(in, HeldValue::Kind::object))) return std::unexpected(detail::wrong_type(in, "a map"));
    return detail::inside(in, true, [&]() -> ReadResult<void> {
        auto items = detail::items(in);
        std::string_view key;
        while (auto* value = TRY(items.next_member(key))) {
            std::string owned_key(key);
            TRY_VOID(detail::colon(*value));
            TRY_VOID(entry(std::move(owned_key), *value));
        }
        return {};
    });
}

// What reads one member of a record: called with the member's declaration index and its value. It refers to
// a callable that outlives the call it is given to, so that the record loops below are compiled once per input,
// not once per record.
template <class In> class MemberReader {
public:
    template <class Fn>
        requires(!std::is_same_v<std::remove_cvref_t<Fn>, MemberReader> &&
                 std::is_invocable_r_v<ReadResult<void>, Fn&, std::size_t, In&>)
    MemberReader(Fn&& fn)
        : m_fn(const_cast<void*>(static_cast<const void*>(std::addressof(fn)))),
          m_call([](void* f, std::size_t index, In& value) -> ReadResult<void> {
              return (*static_cast<std::remove_reference_t<Fn>*>(f))(index, value);
          }) {}
    [[nodiscard]] ReadResult<void> operator()(std::size_t index, In& value) const { return m_call(m_fn, index, value); }

private:
    void* m_fn;
    ReadResult<void> (*m_call)(void*, std::size_t, In&);
};

// A record in object or positional form. `member(index, value)` reads the member with that declaration index;
// unknown, repeated and missing members and short arrays are refused here.
[[nodiscard]] ReadResult<void> read_record(TextReader& in, const RecordSpec& spec, MemberReader<TextReader> member);
[[nodiscard]] ReadResult<void> read_record(const HeldValue& in, const RecordSpec& spec,
                                           MemberReader<const HeldValue> member);

}  // namespace tessary::json
