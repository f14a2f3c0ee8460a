#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/json/held_shape.hpp"
#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/record_reader.hpp"
#include "editcore/core/json/value.hpp"
#include "editcore/core/json/write.hpp"
#include "editcore/core/model/compact_map.hpp"
#include "editcore/core/model/compact_text.hpp"
#include "editcore/core/model/id_list.hpp"

// Wire formats described once. A record or command is a table of its members (key, member pointer, form,
// presence) in declaration order; generic walkers read it (object or positional form, with the record
// rules and messages of json/record_reader.hpp), write it as text in declaration order (canonical) or in
// ascending key order (snapshot), and build its json::Value. A form says how one member's value is read and
// written; it follows from the member's type unless the table names another.
namespace tessary::codec {

enum class Presence : std::uint8_t {
    required,   // must be given; written always
    optional,   // absent is none; written only when present; may be left off the end of the positional form
    defaulted,  // absent is the default; written only when not the default; may be left off positionally
    nullable,   // absent is none; written as null when none; the positional form must give it
};

// Canonical text lists members in declaration order; snapshot text in ascending byte order of the key.
enum class Order : std::uint8_t { declaration, sorted };

// The record functions, instantiated once per document record type in record_reader.cpp and
// record_writer.cpp. In is json::TextReader or const json::HeldValue.
template <class T, class In> [[nodiscard]] json::ReadResult<T> read_value(In& in);
template <Order O, class T> void write_record(std::string& out, const T& record);
template <class T> void write_canonical(std::string& out, const T& record) {
    write_record<Order::declaration>(out, record);
}
template <class T> [[nodiscard]] json::Value to_value(const T& record);

// Where canonical text written in pieces goes: take() passes `out` on and empties it.
class PieceSink {
public:
    explicit PieceSink(std::size_t piece) : piece(piece) {}
    virtual void take(std::string& out) = 0;

    const std::size_t piece;  // the bytes gathered before they are passed on

protected:
    ~PieceSink() = default;
};

// The canonical text of a record written in pieces (see write_canonical_pieces).
template <class T> void write_record_pieces(std::string& out, const T& record, PieceSink& sink);

// The members of T: a specialisation holds `static constexpr auto table = codec::table(...)`.
template <class T> struct Members;
// The words of an enum in the order of its enumerators: a specialisation holds `static constexpr words`,
// usually by deriving from WireWords.
template <class E> struct Words;
// The words of an enum of N enumerators from its `wire_name`, so the model's names are the only copy.
template <class E, std::size_t N> struct WireWords {
    static constexpr std::array<std::string_view, N> words = [] {
        std::array<std::string_view, N> out;
        for (std::size_t i = 0; i < N; ++i) out[i] = wire_name(static_cast<E>(i));
        return out;
    }();
};

// Forms: `read(In&)`, `text<Order>(out, value)` and `value(value)` for one type of member value.
// FormOf<T> is the form a member of type T takes unless its table names another: an enum's word, a
// record's object, or one of the specialisations below.
template <class T> struct FormOf;

// A form whose text is never longer than `kMaxText` bytes also writes it straight through a pointer,
// `put<Order>(at, value)` returning the text's end, so that a record walker reserves room for such members
// once instead of growing the text part by part.
template <class F>
concept BoundedForm = requires {
    { F::kMaxText } -> std::convertible_to<std::size_t>;
};

template <> struct FormOf<std::string> {
    template <class In> static json::ReadResult<std::string> read(In& in) { return json::read_string(in); }
    template <Order> static void text(std::string& out, const std::string& v) { json::append_string(out, v); }
    static json::Value value(const std::string& v) { return json::Value(v); }
};
using TextForm = FormOf<std::string>;

// Text held by a view: written only (a record read from text owns its strings).
template <> struct FormOf<std::string_view> {
    template <Order> static void text(std::string& out, std::string_view v) { json::append_string(out, v); }
    static json::Value value(std::string_view v) { return json::Value(v); }
};

// A compact text, read and written as any text is.
template <> struct FormOf<timeline::CompactText> {
    template <class In> static json::ReadResult<timeline::CompactText> read(In& in) {
        return timeline::CompactText(TRY(json::read_string(in)));
    }
    template <Order> static void text(std::string& out, std::string_view v) { json::append_string(out, v); }
    static json::Value value(std::string_view v) { return json::Value(v); }
};

template <> struct FormOf<bool> {
    static constexpr std::size_t kMaxText = 5;
    template <class In> static json::ReadResult<bool> read(In& in) { return json::read_bool(in); }
    template <Order> static char* put(char* at, bool v) {
        std::memcpy(at, v ? "true" : "false", kMaxText);  // "true" with its terminator is five bytes too
        return at + (v ? 4 : 5);
    }
    template <Order O> static void text(std::string& out, bool v) {
        json::append_at_most(out, kMaxText, [&](char* at) { return put<O>(at, v); });
    }
    static json::Value value(bool v) { return json::Value(v); }
};

template <> struct FormOf<double> {
    static constexpr std::size_t kMaxText = json::kMaxFloatText;
    template <class In> static json::ReadResult<double> read(In& in) { return json::read_f64(in); }
    template <Order> static char* put(char* at, double v) { return json::put_float(at, v); }
    template <Order> static void text(std::string& out, double v) { json::append_float(out, v); }
    static json::Value value(double v) { return json::Value(v); }
};

template <> struct FormOf<std::int64_t> {
    static constexpr std::size_t kMaxText = json::kMaxIntegerText;
    template <class In> static json::ReadResult<std::int64_t> read(In& in) { return json::read_i64(in); }
    template <Order> static char* put(char* at, std::int64_t v) { return json::put_signed(at, v); }
    template <Order> static void text(std::string& out, std::int64_t v) { json::append_signed(out, v); }
    static json::Value value(std::int64_t v) { return json::Value(v); }
};

template <json::IntegerKind Kind, class T> struct UnsignedForm {
    static constexpr std::size_t kMaxText = json::kMaxIntegerText;
    template <Order> static char* put(char* at, T v) { return json::put_unsigned(at, v); }
    template <class In> static json::ReadResult<T> read(In& in) {
        return static_cast<T>(TRY(json::read_unsigned(in, Kind)));
    }
    template <Order> static void text(std::string& out, T v) { json::append_unsigned(out, v); }
    static json::Value value(T v) { return json::Value(v); }
};
template <> struct FormOf<std::uint8_t> : UnsignedForm<json::IntegerKind::u8, std::uint8_t> {};
template <> struct FormOf<std::uint32_t> : UnsignedForm<json::IntegerKind::u32, std::uint32_t> {};
template <> struct FormOf<std::uint64_t> : UnsignedForm<json::IntegerKind::u64, std::uint64_t> {};
// A position or count in memory ("usize" in messages).
using SizeForm = UnsignedForm<json::IntegerKind::usize, std::uint64_t>;

template <class E> struct WordForm {
    template <class In> static json::ReadResult<E> read(In& in) {
        return static_cast<E>(TRY(json::read_word(in, Words<E>::words)));
    }
    static std::string_view word(E v) { return Words<E>::words[static_cast<std::size_t>(v)]; }

    // The longest word between its quotation marks.
    static constexpr std::size_t kMaxText = [] {
        std::size_t longest = 0;
        for (const std::string_view w : Words<E>::words) longest = std::max(longest, w.size());
        return longest + 2;
    }();
    // Each word's text, padded to the longest so that it is copied as one block of fixed size.
    struct Quoted {
        std::array<char, kMaxText> text{};
        std::size_t size = 0;
    };
    static constexpr auto kQuoted = [] {
        std::array<Quoted, Words<E>::words.size()> out{};
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::string_view w = Words<E>::words[i];
            std::size_t end = 0;
            out[i].text[end++] = '"';
            for (const char c : w) {
                // Words are written without escaping.
                if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) throw "a word that needs escaping";
                out[i].text[end++] = c;
            }
            out[i].text[end++] = '"';
            out[i].size = end;
        }
        return out;
    }();
    template <Order> static char* put(char* at, E v) {
        const Quoted& quoted = kQuoted[static_cast<std::size_t>(v)];
        std::memcpy(at, quoted.text.data(), kMaxText);
        return at + quoted.size;
    }
    template <Order> static void text(std::string& out, E v) { json::append_string(out, word(v)); }
    static json::Value value(E v) { return json::Value(word(v)); }
};

template <class F> struct OptionalForm {
    template <class In> static auto read(In& in) {
        return json::read_optional(in, [](auto& x) { return F::read(x); });
    }
    template <Order O, class T> static void text(std::string& out, const std::optional<T>& v) {
        if (v) {
            F::template text<O>(out, *v);
        } else {
            out.append("null");
        }
    }
    template <class T> static json::Value value(const std::optional<T>& v) { return v ? F::value(*v) : json::Value(); }
};

// An optional member that is never null: absent is none, null refused.
template <class F> struct GivenForm : OptionalForm<F> {
    template <class In> static auto read(In& in) { return F::read(in); }
};

// The type form F reads from In.
template <class F, class In> using ReadType = typename decltype(F::read(std::declval<In&>()))::value_type;

// The longest canonical text of a request, in bytes (32 MiB): longer ones are refused by their length.
inline constexpr std::size_t kMaxCanonicalBytes = 33'554'432;

// Lowers `left` by the length of the canonical text form F writes of `value`; false (and `left` zero) once
// that text is longer than what was left. Lists, id lists and records are walked part by part, so a long
// one is measured without being written whole.
template <class F, class T> [[nodiscard]] bool fits_canonical(const T& value, std::size_t& left, std::string& scratch);

// How much of a list read under held rules is kept: from a held value, or from the text of a command's members, which
// are read with the same rules once its tag is known. Records are read so only inside a request, and a request whose
// canonical text is longer than kMaxCanonicalBytes is refused for its length before anything reads its records. A short
// positional element stands for a record many times its size, so keeping every one could take many times the request.
// Once the kept elements' canonical text alone (each with its comma: never more than the list's own text) is longer
// than a request may be, the rest are still read and checked, but no longer kept: the request is then refused for its
// length whatever they were, with the same messages and positions. Counting starts only once the kept elements have
// taken kCountFromNodes held nodes, so lists of ordinary length pay nothing for it.
template <class F> class HeldListBound {
public:
    static constexpr std::size_t kCountFromNodes = json::HeldShape::kCountFrom;

    // Whether an element of `nodes` held nodes, read after those kept so far, is kept.
    [[nodiscard]] bool keeps(std::uint32_t nodes) {
        m_nodes += nodes;
        return !m_full;
    }
    // The same for an element read from text under held rules, which knows only whether the elements up to
    // it take kCountFromNodes or more (`counting`).
    [[nodiscard]] bool keeps_from_text(bool counting) {
        if (counting) m_nodes = kCountFromNodes;
        return !m_full;
    }
    // Counts what `kept` (the list after keeping an element) holds beyond what is counted, once it is large.
    template <class T> void count(const std::vector<T>& kept) {
        if (m_nodes < kCountFromNodes) return;
        for (; m_counted < kept.size() && !m_full; ++m_counted) {
            // The element and its comma.
            m_full = m_left == 0 || !fits_canonical<F>(kept[m_counted], --m_left, m_scratch);
        }
    }

private:
    std::size_t m_nodes = 0;
    std::size_t m_counted = 0;
    std::size_t m_left = kMaxCanonicalBytes;  // of the canonical text, before the counted elements are past it
    bool m_full = false;
    std::string m_scratch;
};

// A list; elements past the first kKept are still read and checked, but not kept (nor, when read from a held
// value, those HeldListBound leaves out).
template <class F, std::size_t kKept = SIZE_MAX> struct ListForm {
    // The room a capped list read from text of unknown length takes first.
    static constexpr std::size_t kShortList = 32;
    // Before each element kept from text: a capped list that outgrew its first room takes room for the most.
    template <class T> static void grow_to_kept([[maybe_unused]] std::vector<T>& list) {
        if constexpr (kKept != SIZE_MAX) {
            if (list.size() == list.capacity()) list.reserve(kKept);
        }
    }
    template <class In, class G = F> static auto read(In& in) -> json::ReadResult<std::vector<ReadType<G, In>>> {
        std::vector<ReadType<G, In>> list;
        constexpr bool held = std::is_same_v<In, const json::HeldValue>;
        [[maybe_unused]] HeldListBound<F> bound;
        // A held array's length is known: the list is allocated once, not through every doubling, which
        // for a request of millions of small records would briefly take half as much again. (Room reserved
        // for elements that are not kept is never written, so it takes no memory.) Text read under held rules
        // knows the length of a long array and when the held bound would start counting.
        [[maybe_unused]] const json::ArrayShape* shape = nullptr;
        if constexpr (held) {
            if (in.kind() == json::HeldValue::Kind::array) list.reserve(std::min(in.elements().size(), kKept));
        } else {
            shape = in.array_ahead();
            if (shape) {
                list.reserve(std::min(shape->count, kKept));
            } else if constexpr (kKept != SIZE_MAX) {
                // Text of unknown length would grow the list by doubling, and each growth holds the old block
                // and the new one, both written (for a request's commands, about 4 MB more than they take).
                // A short list takes a little room; one that outgrows it takes room for the most that is kept,
                // once (grow_to_kept): only what is written takes memory. (Room for the most from the start gave
                // every request of a few commands a 4.9 MB block; under AddressSanitizer each one is mapped,
                // and its shadow marked usable and then freed whole.)
                list.reserve(std::min(kKept, kShortList));
            }
        }
        [[maybe_unused]] std::size_t index = 0;
        TRY_VOID(json::read_list(in, [&](auto& element) -> json::ReadResult<void> {
            auto value = TRY(F::read(element));
            if (list.size() >= kKept) return {};
            if constexpr (held) {
                if (!bound.keeps(element.nodes())) return {};
                list.push_back(std::move(value));
                bound.count(list);
            } else if (in.held_rules()) {
                if (!bound.keeps_from_text(shape && index++ == shape->count_from)) return {};
                grow_to_kept(list);
                list.push_back(std::move(value));
                bound.count(list);
            } else {
                grow_to_kept(list);
                list.push_back(std::move(value));
            }
            return {};
        }));
        return list;
    }
    template <Order O, class T> static void text(std::string& out, const std::vector<T>& v) {
        json::ArrayWriter array(out);
        for (const T& element : v) F::template text<O>(array.element(), element);
        array.finish();
    }
    template <class T> static json::Value value(const std::vector<T>& v) {
        json::Array array;
        array.reserve(v.size());
        for (const T& element : v) array.push_back(F::value(element));
        return json::Value(std::move(array));
    }
};

// A compact list of ids, read as a list of strings with the same rules and messages as any other.
template <> struct FormOf<timeline::IdList> {
    template <class In> static json::ReadResult<timeline::IdList> read(In& in) {
        timeline::IdList list;
        if constexpr (std::is_same_v<In, const json::HeldValue>) {
            // A held list's size is known: its ids are stored in one allocation.
            std::size_t bytes = 0;
            for (const json::HeldValue element : in.elements()) bytes += element.string().size();
            list.reserve(in.elements().size(), bytes);
        } else if (const json::ArrayShape* shape = in.array_ahead()) {
            list.reserve(shape->count, shape->string_bytes);
        }
        TRY_VOID(json::read_list(in, [&](auto& element) -> json::ReadResult<void> {
            list.push_back(TRY(json::read_string(element)));
            return {};
        }));
        return list;
    }
    template <Order> static void text(std::string& out, const timeline::IdList& ids) {
        json::ArrayWriter array(out);
        for (const std::string_view id : ids) json::append_string(array.element(), id);
        array.finish();
    }
    static json::Value value(const timeline::IdList& ids) {
        json::Array array;
        array.reserve(ids.size());
        for (const std::string_view id : ids) array.emplace_back(id);
        return json::Value(std::move(array));
    }
};

// A compact list of records (one that keeps its records' parts in shared buffers and hands each out as a
// view): every element is read as its record by F and appended, and written from its view by W.
//
// The project rules refuse such a list beyond kLimit elements. Once more than kLimit are kept and the canonical
// text of those kept alone is longer than a request may be, the rest are still read and checked but no longer
// kept: a project holding the list is then refused for its length and a request holding it for its canonical
// length, whatever the rest were, and both come before anything that reads the elements. A short positional
// form stands for a long record, so keeping them all could take many times the request's size.
template <class List, class F, class W, std::size_t kLimit = SIZE_MAX> struct CompactListForm {
    template <class In> static json::ReadResult<List> read(In& in) {
        List list;
        if constexpr (std::is_same_v<In, const json::HeldValue>) {
            // A held array's length is known: the list is allocated once.
            const std::size_t count = in.elements().size();
            if (in.kind() == json::HeldValue::Kind::array)
                list.reserve(kLimit == SIZE_MAX ? count : std::min(count, kLimit + 1));
        } else if (const json::ArrayShape* shape = in.array_ahead()) {
            list.reserve(kLimit == SIZE_MAX ? shape->count : std::min(shape->count, kLimit + 1));
        }
        // What is left of the canonical text once the kept elements, each with a comma, are counted past the
        // limit. Measured member by member: no element's text is written to find its length.
        std::size_t left = kMaxCanonicalBytes;
        bool keeping = true;
        std::string scratch;
        const auto count = [&](const auto& element) {
            keeping = keeping && left != 0 && fits_canonical<W>(element, --left, scratch);
        };
        TRY_VOID(json::read_list(in, [&](auto& element) -> json::ReadResult<void> {
            const auto value = TRY(F::read(element));
            if (!keeping) return {};
            list.push_back(value);
            if constexpr (kLimit != SIZE_MAX) {
                if (list.size() == kLimit + 1) {
                    for (const auto kept : list) count(kept);
                } else if (list.size() > kLimit + 1) {
                    count(list[list.size() - 1]);
                }
            }
            return {};
        }));
        return list;
    }
    template <Order O> static void text(std::string& out, const List& list) {
        json::ArrayWriter array(out);
        for (const auto element : list) W::template text<O>(array.element(), element);
        array.finish();
    }
    static json::Value value(const List& list) {
        json::Array array;
        array.reserve(list.size());
        for (const auto element : list) array.push_back(W::value(element));
        return json::Value(std::move(array));
    }
};

// A map keyed by text; a key given twice keeps its last value.
template <class F> struct MapForm {
    template <class In, class G = F> static auto read(In& in)
        -> json::ReadResult<std::map<std::string, ReadType<G, In>>> {
        std::map<std::string, ReadType<G, In>> map;
        TRY_VOID(json::read_map(in, [&](std::string key, auto& value) -> json::ReadResult<void> {
            map.insert_or_assign(std::move(key), TRY(F::read(value)));
            return {};
        }));
        return map;
    }
    template <Order O, class V> static void text(std::string& out, const std::map<std::string, V>& v) {
        json::ObjectWriter object(out);
        for (const auto& [key, value] : v) F::template text<O>(object.member(key), value);
        object.finish();
    }
    template <class V> static json::Value value(const std::map<std::string, V>& v) {
        json::Object object;
        for (const auto& [key, value] : v) object.emplace(key, F::value(value));
        return json::Value(std::move(object));
    }
};

// A compact map keyed by text, read as any map is (a key given twice keeps its last value) and written from its
// entries in key order, as a std::map writes.
template <class V> struct FormOf<timeline::CompactMap<V>> {
    using Map = timeline::CompactMap<V>;
    using ViewForm = FormOf<typename Map::View>;
    template <class In> static json::ReadResult<Map> read(In& in) {
        typename Map::Builder entries;
        TRY_VOID(json::read_map(in, [&](std::string key, auto& value) -> json::ReadResult<void> {
            entries.add(key, TRY(FormOf<V>::read(value)));
            return {};
        }));
        return std::move(entries).finish();
    }
    template <Order O> static void text(std::string& out, const Map& map) {
        json::ObjectWriter object(out);
        for (const auto& [key, value] : map) ViewForm::template text<O>(object.member(key), value);
        object.finish();
    }
    static json::Value value(const Map& map) {
        json::Object object;
        for (const auto& [key, value] : map) object.emplace(std::string(key), ViewForm::value(value));
        return json::Value(std::move(object));
    }
};

// A document record, through its instantiated record functions.
template <class T> struct RecordForm {
    template <class In> static json::ReadResult<T> read(In& in) { return read_value<T>(in); }
    template <Order O> static void text(std::string& out, const T& v) { write_record<O>(out, v); }
    static void text_pieces(std::string& out, const T& v, PieceSink& sink) { write_record_pieces(out, v, sink); }
    static json::Value value(const T& v) { return to_value(v); }
};

// A record whose table is visible where it is written: the walkers run inline. Text and value only.
template <class T> struct LocalForm {
    template <Order O> static void text(std::string& out, const T& v);
    static json::Value value(const T& v);
};

template <class T> struct FormOf : std::conditional_t<std::is_enum_v<T>, WordForm<T>, RecordForm<T>> {};
template <class T> struct FormOf<std::optional<T>> : OptionalForm<FormOf<T>> {};
template <class T> struct FormOf<std::vector<T>> : ListForm<FormOf<T>> {};
template <class V> struct FormOf<std::map<std::string, V>> : MapForm<FormOf<V>> {};

template <class Record, class T, class F> struct Member {
    using Form = F;
    std::string_view key;
    T Record::*pointer;
    Presence presence;
};

template <class F = void, class Record, class T>
constexpr auto member(std::string_view key, T Record::*pointer, Presence presence = Presence::required) {
    return Member<Record, T, std::conditional_t<std::is_void_v<F>, FormOf<T>, F>>{key, pointer, presence};
}

// A member whose value a function of the record gives: for records that are views of others. Written only.
template <class Record, class T, class F> struct Derived {
    using Form = F;
    std::string_view key;
    T (*get)(const Record&);
    Presence presence;
};

template <class F, class Record, class T>
constexpr auto derived(std::string_view key, T (*get)(const Record&), Presence presence = Presence::required) {
    return Derived<Record, T, F>{key, get, presence};
}

template <class... M> struct Table {
    static constexpr std::size_t size = sizeof...(M);
    std::string_view expecting;  // the record's name in messages ("struct Asset")
    std::tuple<M...> members;
    std::array<json::Field, size> fields;             // the object form's rules
    std::array<json::Field, size> positional_fields;  // the array form's: a nullable member must be given
    std::array<std::size_t, size> sorted;             // member indices in ascending key order
    bool has_nullable = false;
    // Each member's `,"key":` in one block, so that a key is written with one append.
    std::array<char, 512> key_text{};
    std::array<std::uint16_t, size> key_offset{};

    [[nodiscard]] constexpr std::string_view separator_and_key(std::size_t index) const {
        const std::size_t begin = key_offset[index];
        const std::size_t end = index + 1 < size ? key_offset[index + 1] : key_offset_end;
        return {key_text.data() + begin, end - begin};
    }
    std::uint16_t key_offset_end = 0;
};

template <class... M> constexpr auto table(std::string_view expecting, M... members) {
    Table<M...> t{expecting, std::tuple<M...>{members...}, {}, {}, {}, false, {}, {}, 0};
    const std::array<std::string_view, sizeof...(M)> keys = {members.key...};
    const std::array<Presence, sizeof...(M)> presences = {members.presence...};
    std::size_t end = 0;
    for (std::size_t i = 0; i < sizeof...(M); ++i) {
        t.key_offset[i] = static_cast<std::uint16_t>(end);
        for (const char c : std::string_view(",\"")) t.key_text.at(end++) = c;
        for (const char c : keys[i]) {
            // Keys are written without escaping.
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) throw "a key that needs escaping";
            t.key_text.at(end++) = c;
        }
        for (const char c : std::string_view("\":")) t.key_text.at(end++) = c;
        const Presence p = presences[i];
        const auto field_presence = p == Presence::required    ? json::Presence::required
                                    : p == Presence::defaulted ? json::Presence::defaulted
                                                               : json::Presence::optional;
        t.fields[i] = json::Field{keys[i], field_presence};
        t.positional_fields[i] =
            json::Field{keys[i], p == Presence::nullable ? json::Presence::required : field_presence};
        t.has_nullable = t.has_nullable || p == Presence::nullable;
        t.sorted[i] = i;
    }
    t.key_offset_end = static_cast<std::uint16_t>(end);
    std::sort(t.sorted.begin(), t.sorted.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return t;
}

// The tag of a tagged union's alternative: its key and word, written with the alternative's members.
struct Tag {
    std::string_view key;
    std::string_view word;
};

namespace detail {

template <class R, class T, class F, class In>
json::ReadResult<void> read_one(const Member<R, T, F>& m, R& record, In& value) {
    record.*m.pointer = TRY(F::read(value));
    return {};
}

inline bool is_positional(json::TextReader& in) { return in.peek_whitespace() == '['; }
inline bool is_positional(const json::HeldValue& in) { return in.kind() == json::HeldValue::Kind::array; }

// Writes the tag's member and clears it. Its key is a plain word: written without escaping.
inline void put_tag(std::string& out, bool& first, const Tag*& tag) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(tag->key);
    out.append("\":");
    json::append_string(out, tag->word);
    tag = nullptr;
}

// Writes the key text `separator_and_key` (`,"key":`, N bytes) at `at`, the comma left out before the first
// member; returns its end. N is a constant, so the copy is a fixed move.
template <std::size_t N> char* put_key(char* at, bool& first, const char* separator_and_key) {
    *at = ',';
    at += first ? 0 : 1;
    first = false;
    std::memcpy(at, separator_and_key + 1, N - 1);
    return at + N - 1;
}

inline char* put_null(char* at) {
    std::memcpy(at, "null", 4);
    return at + 4;
}

template <class T> bool is_absent(const T& value) {
    if constexpr (requires { value.empty(); }) {
        return value.empty();
    } else {
        return value == T{};
    }
}

template <class R, class T, class F> const T& value_of(const Member<R, T, F>& m, const R& record) {
    return record.*m.pointer;
}
template <class R, class T, class F> T value_of(const Derived<R, T, F>& m, const R& record) { return m.get(record); }

// A record read with one member's value taken from elsewhere.
template <class R, class V> struct Replacing {
    const R& record;
    V R::*replaced;
    const V& value;
};
template <class R, class T, class F, class V>
const T& value_of(const Member<R, T, F>& m, const Replacing<R, V>& replacing) {
    if constexpr (std::is_same_v<T, V>) {
        if (m.pointer == replacing.replaced) return replacing.value;
    }
    return replacing.record.*m.pointer;
}

// A record written with the text of one required member put by a function instead of its form.
template <class R, class V, class Write> struct Writing {
    const R& record;
    V R::*written;
    const Write& write;
};

template <Order O, class T, std::size_t P, class R>
void write_one(std::string& out, bool& first, const R& record, const Tag*& pending);

// The member of T at index P, written from a Writing view: the written member through its function, the others as
// T's own.
template <Order O, class T, std::size_t P, class V, class Write>
void write_one(std::string& out, bool& first, const Writing<T, V, Write>& writing, const Tag*& pending) {
    const auto& m = std::get<P>(Members<T>::table.members);
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(m.pointer)>, V T::*>) {
        if (m.pointer == writing.written) {
            assert(m.presence == Presence::required && "only a member written always is written by a function");
            constexpr std::string_view key = Members<T>::table.separator_and_key(P);
            json::append_at_most(out, key.size(), [&](char* at) { return put_key<key.size()>(at, first, key.data()); });
            writing.write(out);
            return;
        }
    }
    write_one<O, T, P>(out, first, writing.record, pending);
}

// The member of T at index P of its table, written from `record` (T, or a Replacing view of one).
template <Order O, class T, std::size_t P, class R>
void write_one(std::string& out, bool& first, const R& record, const Tag*& pending) {
    const auto& m = std::get<P>(Members<T>::table.members);
    using F = typename std::remove_cvref_t<decltype(m)>::Form;
    constexpr std::string_view key = Members<T>::table.separator_and_key(P);
    const auto& value = value_of(m, record);
    const bool absent = m.presence != Presence::required && is_absent(value);
    if (absent && m.presence != Presence::nullable) return;
    if (O == Order::sorted && pending && pending->key < m.key) put_tag(out, first, pending);
    if constexpr (BoundedForm<F>) {
        json::append_at_most(out, key.size() + std::max<std::size_t>(F::kMaxText, 4), [&](char* at) {
            at = put_key<key.size()>(at, first, key.data());
            return absent ? put_null(at) : F::template put<O>(at, value);
        });
    } else {
        json::append_at_most(out, key.size(), [&](char* at) { return put_key<key.size()>(at, first, key.data()); });
        if (absent) {
            out.append("null");
        } else {
            F::template text<O>(out, value);
        }
    }
}

// The same through a pointer, for a member of bounded form in room reserved for the whole record.
template <Order O, class T, std::size_t P> char* put_one(char* at, bool& first, const T& record) {
    const auto& m = std::get<P>(Members<T>::table.members);
    using F = typename std::remove_cvref_t<decltype(m)>::Form;
    constexpr std::string_view key = Members<T>::table.separator_and_key(P);
    const auto& value = value_of(m, record);
    const bool absent = m.presence != Presence::required && is_absent(value);
    if (absent && m.presence != Presence::nullable) return at;
    at = put_key<key.size()>(at, first, key.data());
    return absent ? put_null(at) : F::template put<O>(at, value);
}

// Whether every member of T has a bounded form, and then the longest text of T's object.
template <class Members> struct TableBound;
template <class... M> struct TableBound<std::tuple<M...>> {
    static constexpr bool bounded = (BoundedForm<typename M::Form> && ...);
};
template <class T> inline constexpr bool kBoundedRecord =
    TableBound<std::remove_cvref_t<decltype(Members<T>::table.members)>>::bounded;
template <class T> constexpr std::size_t record_max_text() {
    constexpr const auto& t = Members<T>::table;
    std::size_t most = 2;  // the braces
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((most += t.separator_and_key(I).size() +
                  std::max<std::size_t>(std::remove_cvref_t<decltype(std::get<I>(t.members))>::Form::kMaxText, 4)),
         ...);
    }(std::make_index_sequence<std::remove_cvref_t<decltype(t)>::size>{});
    return most;
}

// The index of the member written K-th in order O.
template <Order O, class T, std::size_t K> inline constexpr std::size_t kPosition =
    O == Order::declaration ? K : Members<T>::table.sorted[K];

template <class M, class R> void set_one(json::Value& out, const M& m, const R& record) {
    using F = typename M::Form;
    const auto& value = value_of(m, record);
    const bool absent = m.presence != Presence::required && is_absent(value);
    if (absent && m.presence != Presence::nullable) return;
    out.set(std::string(m.key), absent ? json::Value() : F::value(value));
}

}  // namespace detail

// Reads T's members by the record rules; in the positional form a nullable member must be given.
template <class T, class In> json::ReadResult<T> read_members(In& in) {
    constexpr const auto& t = Members<T>::table;
    constexpr std::size_t size = std::remove_cvref_t<decltype(t)>::size;
    T record{};
    bool positional = false;
    if constexpr (t.has_nullable) positional = detail::is_positional(in);
    const json::RecordSpec spec{t.expecting, positional ? std::span<const json::Field>(t.positional_fields)
                                                        : std::span<const json::Field>(t.fields)};
    TRY_VOID(json::read_record(in, spec, [&](std::size_t index, auto& value) -> json::ReadResult<void> {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            json::ReadResult<void> result;
            (void)((index == I &&
                    (result = detail::read_one(std::get<I>(Members<T>::table.members), record, value), true)) ||
                   ...);
            return result;
        }(std::make_index_sequence<size>{});
    }));
    return record;
}

// The longest text of T's object, for a record whose members all have bounded forms.
template <class T>
    requires detail::kBoundedRecord<T>
inline constexpr std::size_t kMostMembersText = detail::record_max_text<T>();

// Writes T's object as write_members appends it (a record whose members all have bounded forms, without a tag) at
// `at`, kMostMembersText<T> bytes at most; returns its end.
template <Order O, class T>
    requires detail::kBoundedRecord<T>
char* put_members(char* at, const T& record) {
    using Table = std::remove_cvref_t<decltype(Members<T>::table)>;
    *at++ = '{';
    bool first = true;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        ((at = detail::put_one<O, T, detail::kPosition<O, T, K>>(at, first, record)), ...);
    }(std::make_index_sequence<Table::size>{});
    *at++ = '}';
    return at;
}

// Appends T's object: members in the order O, absent optional and defaulted members left out. A tag is
// written first in declaration order and in its key's place in sorted order.
// A record whose members all have bounded forms, without a tag, is written in room reserved once.
template <Order O, class T> void write_members(std::string& out, const T& record, const Tag* tag = nullptr) {
    using Table = std::remove_cvref_t<decltype(Members<T>::table)>;
    if constexpr (detail::kBoundedRecord<T>) {
        if (!tag) {
            json::append_at_most(out, kMostMembersText<T>, [&](char* at) { return put_members<O>(at, record); });
            return;
        }
    }
    out.push_back('{');
    bool first = true;
    if (O == Order::declaration && tag) detail::put_tag(out, first, tag);
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        (detail::write_one<O, T, detail::kPosition<O, T, K>>(out, first, record, tag), ...);
    }(std::make_index_sequence<Table::size>{});
    if (tag) detail::put_tag(out, first, tag);
    out.push_back('}');
}

// T's object as a value, with the same members as its text.
template <class T> json::Value members_value(const T& record, const Tag* tag = nullptr) {
    json::Value out = json::Value::object();
    if (tag) out.set(std::string(tag->key), json::Value(tag->word));
    std::apply([&](const auto&... m) { (detail::set_one(out, m, record), ...); }, Members<T>::table.members);
    return out;
}

namespace detail {
// T's object, without a tag, written from a view of it (a Replacing or Writing one).
template <Order O, class T, class View> void write_view(std::string& out, const View& view) {
    using Table = std::remove_cvref_t<decltype(Members<T>::table)>;
    const Tag* tag = nullptr;
    out.push_back('{');
    bool first = true;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        (write_one<O, T, kPosition<O, T, K>>(out, first, view, tag), ...);
    }(std::make_index_sequence<Table::size>{});
    out.push_back('}');
}
}  // namespace detail

// T's object as write_members writes it, with `value` in place of the member `replaced` points to.
template <Order O, class T, class V>
void write_members_replacing(std::string& out, const T& record, V T::*replaced, const V& value) {
    detail::write_view<O, T>(out, detail::Replacing<T, V>{record, replaced, value});
}

// The same as a value.
template <class T, class V> json::Value members_value_replacing(const T& record, V T::*replaced, const V& value) {
    const detail::Replacing<T, V> replacing{record, replaced, value};
    json::Value out = json::Value::object();
    std::apply([&](const auto&... m) { (detail::set_one(out, m, replacing), ...); }, Members<T>::table.members);
    return out;
}

// T's object as write_members writes it (without a tag), the member `written` points to (a required one) put by
// `write(out)` where its text goes.
template <Order O, class T, class V, class Write>
void write_members_writing(std::string& out, const T& record, V T::*written, const Write& write) {
    detail::write_view<O, T>(out, detail::Writing<T, V, Write>{record, written, write});
}

namespace detail {
template <std::size_t I, class Variant, class In> json::ReadResult<Variant> read_alternative_at(In& in) {
    // Built in place: a variant moved into the result would be visited over all its alternatives, once per I.
    return json::ReadResult<Variant>(std::in_place, std::in_place_index<I>,
                                     TRY((read_members<std::variant_alternative_t<I, Variant>>(in))));
}
}  // namespace detail

// Reads the alternative with index `index` of a tagged union's variant from its held members.
template <class Variant, class In> json::ReadResult<Variant> read_alternative(std::size_t index, In& members) {
    using Reader = json::ReadResult<Variant> (*)(In&);
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Reader, sizeof...(I)>{&detail::read_alternative_at<I, Variant, In>...};
    }(std::make_index_sequence<std::variant_size_v<Variant>>{});
    return readers.at(index)(members);
}

// Appends the object of a tagged union's alternative, `tag_key` holding the word of its index.
template <Order O, class Variant, std::size_t N> void write_alternative(std::string& out, const Variant& value,
                                                                        std::string_view tag_key,
                                                                        const std::array<std::string_view, N>& words) {
    const Tag tag{tag_key, words[value.index()]};
    std::visit([&](const auto& alternative) { write_members<O>(out, alternative, &tag); }, value);
}

template <class Variant, std::size_t N> json::Value alternative_value(const Variant& value, std::string_view tag_key,
                                                                      const std::array<std::string_view, N>& words) {
    const Tag tag{tag_key, words[value.index()]};
    return std::visit([&](const auto& alternative) { return members_value(alternative, &tag); }, value);
}

template <class T> template <Order O> void LocalForm<T>::text(std::string& out, const T& v) {
    write_members<O>(out, v);
}
template <class T> json::Value LocalForm<T>::value(const T& v) { return members_value(v); }

namespace detail {

// The element form of a list form and the record of a record form, forms derived from them included; void
// for other forms. Declared only, for their types.
template <class G, std::size_t K> G list_element(const ListForm<G, K>*);
void list_element(const void*);
template <class T> T record_of(const RecordForm<T>*);
template <class T> T record_of(const LocalForm<T>*);
void record_of(const void*);
// A record written as its members (a tagged union's alternatives have tables, the union none).
template <class T>
concept HasMembers = requires { Members<T>::table; };

inline bool take(std::size_t& left, std::size_t bytes) {
    if (bytes > left) {
        left = 0;
        return false;
    }
    left -= bytes;
    return true;
}

// The brackets and the commas between `count` elements.
inline bool take_brackets(std::size_t& left, std::size_t count) { return take(left, count == 0 ? 2 : count + 1); }

}  // namespace detail

template <class F, class T> bool fits_canonical(const T& value, std::size_t& left, std::string& scratch) {
    using Element = decltype(detail::list_element(static_cast<const F*>(nullptr)));
    using Record = decltype(detail::record_of(static_cast<const F*>(nullptr)));
    if constexpr (!std::is_void_v<Element>) {
        if (!detail::take_brackets(left, value.size())) return false;
        for (const auto& element : value) {
            if (!fits_canonical<Element>(element, left, scratch)) return false;
        }
        return true;
    } else if constexpr (std::is_same_v<F, FormOf<timeline::IdList>>) {
        if (!detail::take_brackets(left, value.size())) return false;
        for (const std::string_view id : value) {
            scratch.clear();
            json::append_string(scratch, id);
            if (!detail::take(left, scratch.size())) return false;
        }
        return true;
    } else if constexpr (detail::HasMembers<Record>) {
        // As write_members writes it in declaration order, without a tag.
        using Table = std::remove_cvref_t<decltype(Members<Record>::table)>;
        bool first = true;
        bool fits = detail::take(left, 2);
        const auto member = [&](const auto& m, std::size_t index) {
            using M = std::remove_cvref_t<decltype(m)>;
            const auto& v = detail::value_of(m, value);
            const bool absent = m.presence != Presence::required && detail::is_absent(v);
            if (!fits || (absent && m.presence != Presence::nullable)) return;
            fits = detail::take(left, Members<Record>::table.separator_and_key(index).size() - (first ? 1 : 0));
            first = false;
            if (fits) fits = absent ? detail::take(left, 4) : fits_canonical<typename M::Form>(v, left, scratch);
        };
        [&]<std::size_t... K>(std::index_sequence<K...>) {
            (member(std::get<K>(Members<Record>::table.members), K), ...);
        }(std::make_index_sequence<Table::size>{});
        return fits;
    } else {
        scratch.clear();
        F::template text<Order::declaration>(scratch, value);
        return detail::take(left, scratch.size());
    }
}

// Canonical text written in pieces: `out` is given the text form F writes of `value`, and `sink.take(out)` is
// called whenever it has grown to `sink.piece` bytes at the end of a list element. Lists, id lists and records
// are walked part by part, so the text of a long list is never held whole; the pieces joined are the text
// write_canonical writes. A form with `text_pieces(out, value, sink)` writes its own: a document record's form
// through write_record_pieces, where the record tables are; write_members_pieces writes a record whose table
// is visible here, a tag first.
template <class Record>
void write_members_pieces(std::string& out, const Record& record, PieceSink& sink, const Tag* tag = nullptr);

namespace detail {
template <class L, class G, class W, std::size_t K> W compact_element(const CompactListForm<L, G, W, K>*);
void compact_element(const void*);
inline void piece_done(std::string& out, PieceSink& sink) {
    if (out.size() >= sink.piece) sink.take(out);
}
}  // namespace detail

template <class F, class T> void write_canonical_pieces(std::string& out, const T& value, PieceSink& sink) {
    using Element = decltype(detail::list_element(static_cast<const F*>(nullptr)));
    using CompactElement = decltype(detail::compact_element(static_cast<const F*>(nullptr)));
    if constexpr (!std::is_void_v<Element> || !std::is_void_v<CompactElement> ||
                  std::is_same_v<F, FormOf<timeline::IdList>>) {
        json::ArrayWriter array(out);
        for (const auto& element : value) {
            if constexpr (!std::is_void_v<Element>) {
                write_canonical_pieces<Element>(array.element(), element, sink);
            } else if constexpr (!std::is_void_v<CompactElement>) {
                CompactElement::template text<Order::declaration>(array.element(), element);
            } else {
                json::append_string(array.element(), element);
            }
            detail::piece_done(out, sink);
        }
        array.finish();
    } else if constexpr (requires { F::text_pieces(out, value, sink); }) {
        F::text_pieces(out, value, sink);
    } else {
        F::template text<Order::declaration>(out, value);
    }
}

template <class Record>
void write_members_pieces(std::string& out, const Record& record, PieceSink& sink, const Tag* tag) {
    using Table = std::remove_cvref_t<decltype(Members<Record>::table)>;
    out.push_back('{');
    bool first = true;
    if (tag) detail::put_tag(out, first, tag);
    const auto member = [&](const auto& m, std::size_t index) {
        using M = std::remove_cvref_t<decltype(m)>;
        const auto& v = detail::value_of(m, record);
        const bool absent = m.presence != Presence::required && detail::is_absent(v);
        if (absent && m.presence != Presence::nullable) return;
        const std::string_view key = Members<Record>::table.separator_and_key(index);  // `,"key":`
        out.append(first ? key.substr(1) : key);
        first = false;
        if (absent) {
            out.append("null");
        } else {
            write_canonical_pieces<typename M::Form>(out, v, sink);
        }
    };
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        (member(std::get<K>(Members<Record>::table.members), K), ...);
    }(std::make_index_sequence<Table::size>{});
    out.push_back('}');
}

}  // namespace tessary::codec
