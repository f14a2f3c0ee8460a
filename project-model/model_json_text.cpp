// Printing a project straight from its records, in exactly the form jsonData prints its tree: keys sorted,
// optional fields only when present, lists and maps also when empty. A long project's file is megabytes of
// text written after every edit, and the tree in between cost more than the text itself. The preview's media
// key is printed the same way, in pieces, into its digest.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json/json_text.hpp"
#include "platform/sha256.hpp"
#include "project-model/detail/record_fields.hpp"
#include "project-model/model_json.hpp"
#include "project-model/preview_media_key.hpp"
#include "project-model/snapshot.hpp"
#include "project-model/snapshot_text.hpp"

namespace tessary::model {
namespace {

// The positions of a record's fields in the order of their keys, as the tree's sorted object holds them.
template <class Record> constexpr auto sorted_fields() {
    constexpr auto& fields = detail::RecordFields<Record>::list;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    constexpr auto keys =
        std::apply([](const auto&... field) { return std::array<std::string_view, count>{field.key...}; }, fields);
    std::array<std::size_t, count> order{};
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

// Whether a key is written as it is between quotation marks, with nothing to escape.
constexpr bool plain_key(std::string_view key) {
    return std::ranges::all_of(key,
                               [](char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; });
}

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class T> struct IsStringMap<std::map<std::string, T>> : std::true_type {};

// Appends the edit core's plan text without its "sentences" member: the plan as this model keeps it has none.
// The core writes keys sorted and compact, so the member follows another one and its key can only be the
// member itself (a quotation mark inside a string is escaped, so the key's bytes never occur in one); the
// array ends at its bracket outside strings.
void append_without_sentences(std::string& out, std::string_view text) {
    constexpr std::string_view kKey = R"(,"sentences":[)";
    out.reserve(out.size() + text.size() + 4096);  // room for the rest of the answer: no copy as it grows
    const std::size_t member = text.find(kKey);
    if (member == std::string_view::npos) {
        out += text;
        return;
    }
    int depth = 0;
    bool inString = false;
    for (std::size_t at = member + kKey.size() - 1; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            out += text.substr(0, member);
            out += text.substr(at + 1);
            return;
        }
    }
    out += text;  // an unclosed array: the core's text as it is
}

class TextWriter {
public:
    explicit TextWriter(platform::JsonStyle style = platform::JsonStyle::pretty) : m_style(style) {}

    std::string out;
    bool finite = true;              // false once a NaN or infinite number was met: JSON cannot hold it
    bool useCoreText = false;        // an unread plan is copied as the edit core wrote it (compact only)
    bool leaveTranscripts = false;   // a project's transcripts are left out: only their place is noted
    bool leavePlan = false;          // a snapshot's render plan is left out, member and all
    PrintedTranscripts transcripts;  // where the last project's transcripts were written, or left out

    template <class T> void value(const T& value, int depth) {
        if constexpr (std::is_same_v<T, std::vector<Transcript>>) {
            transcripts.begin = out.size();
            if (!leaveTranscripts) list(value, depth);
            transcripts.end = out.size();
        } else if constexpr (std::is_same_v<T, std::string>) {
            platform::append_json_string(out, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            out += value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
            char digits[24];  // a sign and twenty digits at most
            const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
            out.append(digits, static_cast<std::size_t>(written.ptr - digits));
        } else if constexpr (std::is_same_v<T, double>) {
            if (!std::isfinite(value)) {
                finite = false;
                return;
            }
            platform::append_json_double(out, value);
        } else if constexpr (std::is_same_v<T, MediaTime>) {
            open('{');
            field_member("timescale", value.timescale(), depth + 1);
            field_member("value", value.value(), depth + 1);
            close('}', depth);
        } else if constexpr (std::is_same_v<T, LazyRenderPlan>) {
            const auto copy = [this](std::string_view text) { append_without_sentences(out, text); };
            if (!useCoreText || !value.useUnreadText(copy)) this->value(value.get(), depth);
        } else if constexpr (IsVector<T>::value) {
            list(value, depth);
        } else if constexpr (IsStringMap<T>::value) {
            open('{');
            for (const auto& [key, element] : value) member(key, element, depth + 1);
            close('}', depth);
        } else {
            record(value, depth);
        }
    }

private:
    platform::JsonStyle m_style;
    bool m_empty = true;  // nothing written yet in the innermost open object or list

    template <class T> void list(const std::vector<T>& elements, int depth) {
        open('[');
        for (const auto& element : elements) {
            separate(depth + 1);
            value(element, depth + 1);
        }
        close(']', depth);
    }

    void open(char bracket) {
        out += bracket;
        m_empty = true;
    }
    void separate(int depth) {
        if (!m_empty) out += ',';
        m_empty = false;
        newline(depth);
    }
    static constexpr std::size_t kIndents = 64;  // deeper than any record nests
    // The line break and indent of pretty printing at a depth, in one piece; empty beyond kIndents.
    static std::string_view line_break(int depth) {
        static constexpr std::string_view kBreak =
            "\n                                                                "
            "                                                                ";
        static_assert(kBreak.size() == 1 + 2 * kIndents);
        const auto at = static_cast<std::size_t>(depth);
        return at <= kIndents ? kBreak.substr(0, 1 + 2 * at) : std::string_view();
    }
    void newline(int depth) {
        if (m_style == platform::JsonStyle::compact) return;
        if (const std::string_view indent = line_break(depth); !indent.empty())
            out += indent;
        else
            platform::append_json_newline(out, m_style, depth);
    }
    void close(char bracket, int depth) {
        if (!m_empty) newline(depth);
        out += bracket;
        m_empty = false;  // the enclosing object or list holds this value
    }
    template <class T> void member(std::string_view key, const T& element, int depth) {
        separate(depth);
        platform::append_json_string(out, key);
        out += platform::json_key_separator(m_style);
        value(element, depth);
    }

    // A record's key, which needs no escape, quoted and followed by the separator, put together with the comma and
    // line break before it and appended at once: most of a project file is such heads.
    template <class T> void field_member(std::string_view key, const T& element, int depth) {
        static constexpr std::size_t kLongestKey = 64;
        const std::string_view separator = platform::json_key_separator(m_style);
        const std::string_view indent =
            m_style == platform::JsonStyle::compact ? std::string_view() : line_break(depth);
        // Beyond the head's room: the same bytes, a piece at a time.
        if (key.size() > kLongestKey || (m_style != platform::JsonStyle::compact && indent.empty()))
            return member(key, element, depth);
        std::array<char, 2 + 2 * kIndents + kLongestKey + 8> head;  // ",", line break, key, quotes, separator
        char* at = head.data();
        if (!m_empty) *at++ = ',';
        m_empty = false;
        at = std::ranges::copy(indent, at).out;
        *at++ = '"';
        at = std::ranges::copy(key, at).out;
        *at++ = '"';
        at = std::ranges::copy(separator, at).out;
        out.append(head.data(), static_cast<std::size_t>(at - head.data()));
        value(element, depth);
    }

    template <class Record> void record(const Record& record, int depth) {
        static constexpr auto order = sorted_fields<Record>();
        constexpr auto& fields = detail::RecordFields<Record>::list;
        static_assert(std::apply([](const auto&... field) { return (plain_key(field.key) && ...); }, fields),
                      "a record's keys are written unescaped");
        open('{');
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (field(record, std::get<order[I]>(fields), depth + 1), ...);
        }(std::make_index_sequence<order.size()>());
        close('}', depth);
    }
    template <class Record, class Field> void field(const Record& record, const Field& field, int depth) {
        const auto& target = record.*(field.member);
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(target)>, LazyRenderPlan>)
            if (leavePlan) return;
        if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(target)>>::value) {
            if (target) field_member(field.key, *target, depth);
        } else {
            field_member(field.key, target, depth);
        }
    }
};

}  // namespace

Result<std::string> jsonData(const Project& project, std::size_t expectedSize, std::string room) {
    PrintedTranscripts where;
    return jsonData(project, expectedSize, std::move(room), nullptr, where);
}

Result<std::string> jsonData(const Project& project, std::size_t expectedSize, std::string room,
                             const std::vector<Transcript>* earlier, PrintedTranscripts& where) {
    const std::size_t length = where.end - where.begin;
    if (earlier == nullptr || where.begin >= where.end || where.end > room.size() || room[where.begin] != '[' ||
        room[where.end - 1] != ']' || project.transcripts != *earlier) {
        TextWriter writer;
        writer.out = std::move(room);
        writer.out.clear();
        writer.out.reserve(expectedSize);
        writer.value(project, 0);
        if (!writer.finite) return std::unexpected(ModelError::json("JSON cannot hold a number that is not finite"));
        where = writer.transcripts;
        return std::move(writer.out);
    }
    // The text around the list, printed apart into room of this thread's kept from one project text to the next.
    thread_local std::string kept;
    TextWriter writer;
    writer.out = std::move(kept);
    writer.out.clear();
    writer.leaveTranscripts = true;
    writer.value(project, 0);
    std::string around = std::move(writer.out);
    const auto keep = [&] { kept = std::move(around); };
    if (!writer.finite) {
        keep();
        return std::unexpected(ModelError::json("JSON cannot hold a number that is not finite"));
    }
    const std::size_t at = writer.transcripts.begin;
    const std::size_t size = around.size() + length;
    room.reserve(std::max(expectedSize, size));
    if (room.size() < size) room.resize(size);
    std::memmove(room.data() + at, room.data() + where.begin, length);
    std::memcpy(room.data(), around.data(), at);
    std::memcpy(room.data() + at + length, around.data() + at, around.size() - at);
    room.resize(size);
    where = PrintedTranscripts{at, at + length};
    keep();
    return room;
}

Result<std::string> compactJsonData(const Snapshot& snapshot, std::string prefix, WithRenderPlan plan) {
    TextWriter writer(platform::JsonStyle::compact);
    writer.out = std::move(prefix);
    writer.useCoreText = true;
    writer.leavePlan = plan == WithRenderPlan::no;
    writer.value(snapshot, 0);
    if (!writer.finite) return std::unexpected(ModelError::json("JSON cannot hold a number that is not finite"));
    return std::move(writer.out);
}

}  // namespace tessary::model

namespace tessary::model {
namespace {

// The key's bytes go to the digest in pieces of about this size, so a long plan's are never held whole.
constexpr std::size_t kDigestPiece = 64 * 1024;

// The digest of a plan's values in a form of their own, not their JSON text: every value in its record's order,
// integers in seven-bit groups (each but the last with its high bit set; signed ones zigzagged, so small negative
// ones stay short), other numbers as their eight bytes, a text, a list or a map after its length, an optional field
// after whether it is there. Each value's bytes end themselves and the form is fixed by the types alone, so two
// plans give the same bytes exactly when their values are the same, at a fraction of printing them: a long plan's
// text is tens of megabytes.
class KeyDigest {
public:
    bool finite = true;  // false once a NaN or infinite number was met, which no key holds

    template <class T> void value(const T& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            count(value.size());
            bytes(value);
        } else if constexpr (std::is_same_v<T, bool>) {
            m_piece += value ? '\1' : '\0';
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            signed_integer(value);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            count(value);
        } else if constexpr (std::is_same_v<T, double>) {
            if (!std::isfinite(value)) finite = false;
            char bytes[sizeof value];
            std::memcpy(bytes, &value, sizeof value);
            m_piece.append(bytes, sizeof value);
        } else if constexpr (std::is_same_v<T, MediaTime>) {
            signed_integer(value.timescale());
            signed_integer(value.value());
        } else if constexpr (IsVector<T>::value) {
            list(value);
        } else if constexpr (IsStringMap<T>::value) {
            count(value.size());
            for (const auto& [key, element] : value) {
                this->value(key);
                this->value(element);
            }
        } else {
            constexpr auto& fields = detail::RecordFields<T>::list;
            std::apply([&](const auto&... field) { (this->field(value.*(field.member)), ...); }, fields);
        }
    }
    // A list of the values that pass `keep`.
    template <class T, class Keep> void list(const std::vector<T>& values, Keep keep) {
        count(static_cast<std::size_t>(std::ranges::count_if(values, keep)));
        for (const T& element : values)
            if (keep(element)) value(element);
    }
    template <class T> void list(const std::vector<T>& values) {
        count(values.size());
        for (const T& element : values) value(element);
    }
    std::string finish() {
        flush();
        return m_sha.finish_hex();
    }

private:
    platform::Sha256 m_sha;
    std::string m_piece;

    template <class T> void field(const T& target) {
        if constexpr (detail::IsOptional<T>::value) {
            m_piece += target ? '\1' : '\0';
            if (target) value(*target);
        } else {
            value(target);
        }
    }
    void count(std::uint64_t number) {
        char bytes[10];  // 64 bits in seven-bit groups
        std::size_t used = 0;
        for (; number >= 0x80; number >>= 7) bytes[used++] = static_cast<char>((number & 0x7f) | 0x80);
        bytes[used++] = static_cast<char>(number);
        m_piece.append(bytes, used);
        if (m_piece.size() >= kDigestPiece) flush();
    }
    void signed_integer(std::int64_t number) {
        const auto bits = static_cast<std::uint64_t>(number);
        count((bits << 1) ^ (number < 0 ? ~std::uint64_t{0} : 0));
    }
    void bytes(std::string_view text) {
        m_piece += text;
        if (m_piece.size() >= kDigestPiece) flush();
    }
    void flush() {
        m_sha.update(m_piece);
        m_piece.clear();
    }
};

}  // namespace

std::optional<std::string> preview_media_key(const RenderPlan& plan) {
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(detail::RecordFields<RenderPlan>::list)>> == 11,
                  "a new field of the render plan belongs in its preview media key");
    std::unordered_set<std::string_view> played;
    for (const RenderSpan& span : plan.spans) played.insert(span.assetId);
    for (const RenderOverlay& overlay : plan.overlays) played.insert(overlay.assetId);
    // Every field but the revision, in the record's order.
    KeyDigest digest;
    digest.value(plan.duration);
    digest.value(plan.output);
    digest.list(plan.assets, [&](const Asset& asset) { return played.contains(asset.id); });
    digest.list(plan.clips);
    digest.list(plan.texts);
    digest.list(plan.elements);
    digest.list(plan.spans);
    digest.list(plan.overlays);
    digest.list(plan.captions);
    digest.list(plan.words);
    if (!digest.finite) return std::nullopt;
    return digest.finish();
}

KeptMediaKey& KeptMediaKey::operator=(const KeptMediaKey&) {
    const std::scoped_lock lock(m_mutex);
    m_made = false;
    m_key.reset();
    return *this;
}

const std::optional<std::string>& KeptMediaKey::of(const RenderPlan& plan) const {
    if (m_made.load(std::memory_order_acquire)) return m_key;
    const std::scoped_lock lock(m_mutex);
    if (!m_made.load(std::memory_order_relaxed)) {
        m_key = preview_media_key(plan);
        m_made.store(true, std::memory_order_release);
    }
    return m_key;
}

const std::optional<std::string>& KeptMediaKey::of(const RenderPlan& plan, const KeptMediaKey& earlier,
                                                   const RenderPlan& earlierPlan) const {
    if (m_made.load(std::memory_order_acquire) || &earlier == this || !earlier.m_made.load(std::memory_order_acquire))
        return of(plan);
    // Every field but the revision goes into the key, so plans equal in all of them share it.
    const bool alike = plan.duration == earlierPlan.duration && plan.output == earlierPlan.output &&
                       plan.assets == earlierPlan.assets && plan.clips == earlierPlan.clips &&
                       plan.texts == earlierPlan.texts && plan.elements == earlierPlan.elements &&
                       plan.spans == earlierPlan.spans && plan.overlays == earlierPlan.overlays &&
                       plan.captions == earlierPlan.captions && plan.words == earlierPlan.words;
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(detail::RecordFields<RenderPlan>::list)>> == 11,
                  "a new field of the plan must be compared here");
    if (!alike) return of(plan);
    const std::scoped_lock lock(m_mutex);
    if (!m_made.load(std::memory_order_relaxed)) {
        m_key = earlier.m_key;  // made once and never changed after, so read without its lock
        m_made.store(true, std::memory_order_release);
    }
    return m_key;
}

}  // namespace tessary::model
