#pragma once

// Reading model records from a parsed JSON document. Private to the project-model target: simdjson stays out
// of every public header.

#include "platform/json/json_document.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.hpp"
#include "project-model/lazy_render_plan.hpp"
#include "project-model/media_time.hpp"
#include "project-model/model_error.hpp"

namespace tessary::model::detail {

using Element = simdjson::dom::element;

std::string_view describe(Element element);

// "expected <wanted>, found <what was there>"
ModelError type_error(std::string_view wanted, Element element);

// Prefixes the error's path with an object key or a list position, as the error travels outward.
ModelError at_key(ModelError error, std::string_view key);
ModelError at_index(ModelError error, std::size_t index);

// JsonRead<T>::read(element) reads one value of type T. The primary template reads a record field by field as
// its RecordFields list gives them (defined where the records are read); the specialisations read the other
// field types.
template <class Record> struct JsonRead {
    static Result<Record> read(Element element);
    // The same into a value-initialised record where it is to stay (a list's new element, a record's member),
    // sparing the moves of a whole record; on failure the record is left part-read.
    static Result<void> read_into(Element element, Record& record);
};

// Types whose reader can fill a value in place: the records.
template <class T>
concept ReadsInPlace = requires(Element element, T& value) { JsonRead<T>::read_into(element, value); };

template <> struct JsonRead<MediaTime> {
    static Result<MediaTime> read(Element element);
};

template <> struct JsonRead<std::string> {
    static Result<std::string> read(Element element) {
        std::string text;
        TRY_VOID(read_into(element, text));
        return text;
    }
    static Result<void> read_into(Element element, std::string& target) {
        std::string_view text;
        if (element.get_string().get(text)) return std::unexpected(type_error("a string", element));
        target.assign(text);
        return {};
    }
};

// A plan read as part of a record is read at once, so a fault anywhere in the text is reported where it is.
template <> struct JsonRead<LazyRenderPlan> {
    static Result<LazyRenderPlan> read(Element element) {
        LazyRenderPlan plan;
        TRY_VOID(read_into(element, plan));
        return plan;
    }
    static Result<void> read_into(Element element, LazyRenderPlan& target) {
        return JsonRead<RenderPlan>::read_into(element, target.edit());
    }
};

template <> struct JsonRead<bool> {
    static Result<bool> read(Element element) {
        bool value = false;
        if (element.get_bool().get(value)) return std::unexpected(type_error("a boolean", element));
        return value;
    }
};

template <> struct JsonRead<std::int64_t> {
    static Result<std::int64_t> read(Element element) {
        std::int64_t value = 0;
        if (element.get_int64().get(value)) return std::unexpected(type_error("a signed 64-bit integer", element));
        return value;
    }
};

template <> struct JsonRead<std::uint64_t> {
    static Result<std::uint64_t> read(Element element) {
        std::uint64_t value = 0;
        // Any integer from 0 to 2^64 - 1, whichever way the parser holds it.
        if (element.get_uint64().get(value)) return std::unexpected(type_error("an unsigned 64-bit integer", element));
        return value;
    }
};

template <> struct JsonRead<double> {
    static Result<double> read(Element element) {
        double value = 0;
        if (element.get_double().get(value)) return std::unexpected(type_error("a number", element));
        return value;
    }
};

template <class T> struct JsonRead<std::vector<T>> {
    static Result<std::vector<T>> read(Element element) {
        simdjson::dom::array array;
        if (element.get_array().get(array)) return std::unexpected(type_error("an array", element));
        std::vector<T> values;
        values.reserve(array.size());
        std::size_t index = 0;
        for (Element child : array) {
            if constexpr (ReadsInPlace<T>) {
                auto read = JsonRead<T>::read_into(child, values.emplace_back());
                if (!read) return std::unexpected(at_index(std::move(read).error(), index));
            } else {
                auto value = JsonRead<T>::read(child);
                if (!value) return std::unexpected(at_index(std::move(value).error(), index));
                values.push_back(std::move(*value));
            }
            ++index;
        }
        return values;
    }
};

template <class T> struct JsonRead<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(Element element) {
        simdjson::dom::object object;
        if (element.get_object().get(object)) return std::unexpected(type_error("an object", element));
        std::map<std::string, T> values;
        for (simdjson::dom::key_value_pair member : object) {
            auto value = JsonRead<T>::read(member.value);
            if (!value) return std::unexpected(at_key(std::move(value).error(), member.key));
            values.insert_or_assign(std::string(member.key), std::move(*value));
        }
        return values;
    }
};

// The value of a required member found as `member` (null when the key is missing): missing, null or of another
// type fails, naming the key.
template <class T> [[nodiscard]] Result<T> read_required(const Element* member, std::string_view key) {
    if (member == nullptr)
        return std::unexpected(at_key(ModelError::json("missing key `" + std::string(key) + "`"), key));
    if (member->is_null())
        return std::unexpected(at_key(ModelError::json("null for required key `" + std::string(key) + "`"), key));
    auto value = JsonRead<T>::read(*member);
    if (!value) return std::unexpected(at_key(std::move(value).error(), key));
    return value;
}

// read_required into `target` (a value-initialised member of a record being read), in place where T allows.
template <class T>
[[nodiscard]] Result<void> read_required_into(const Element* member, std::string_view key, T& target) {
    if constexpr (ReadsInPlace<T>) {
        if (member == nullptr || member->is_null()) return std::unexpected(read_required<T>(member, key).error());
        auto read = JsonRead<T>::read_into(*member, target);
        if (!read) return std::unexpected(at_key(std::move(read).error(), key));
        return {};
    } else {
        auto value = read_required<T>(member, key);
        if (!value) return std::unexpected(std::move(value).error());
        target = std::move(*value);
        return {};
    }
}

// The value of an optional member, or none when the key is missing or null; another type fails.
template <class T> [[nodiscard]] Result<std::optional<T>> read_optional(const Element* member, std::string_view key) {
    if (member == nullptr || member->is_null()) return std::optional<T>();
    auto value = JsonRead<T>::read(*member);
    if (!value) return std::unexpected(at_key(std::move(value).error(), key));
    return std::optional<T>(std::move(*value));
}

// The members of one JSON object, looked up by key.
class ObjectReader {
public:
    [[nodiscard]] static Result<ObjectReader> open(Element element) {
        simdjson::dom::object object;
        if (element.get_object().get(object)) return std::unexpected(type_error("an object", element));
        return ObjectReader(object);
    }

    template <class T> [[nodiscard]] Result<T> required(std::string_view key) const {
        Element member;
        return read_required<T>(m_object.at_key(key).get(member) ? nullptr : &member, key);
    }

    template <class T> [[nodiscard]] Result<std::optional<T>> optional(std::string_view key) const {
        Element member;
        return read_optional<T>(m_object.at_key(key).get(member) ? nullptr : &member, key);
    }

    [[nodiscard]] simdjson::dom::object object() const { return m_object; }

private:
    explicit ObjectReader(simdjson::dom::object object) : m_object(object) {}
    simdjson::dom::object m_object;
};

// Parses text with this thread's parser (see parse_json_document): the element stays valid until the next parse on
// this thread, so it is read completely before anything else is parsed.
Result<Element> parse_document(std::string_view text);
// The same for a text with `readable` bytes from its first one that may be read: read where it lies when they
// include the parser's padding, not copied first.
Result<Element> parse_document(std::string_view text, std::size_t readable);

// Parses text and reads its top-level value as T.
template <class T> Result<T> decode_text(std::string_view text) {
    auto root = TRY(parse_document(text));
    return JsonRead<T>::read(root);
}
// The same for a text with `readable` bytes from its first one that may be read (parse_document).
template <class T> Result<T> decode_text(std::string_view text, std::size_t readable) {
    auto root = TRY(parse_document(text, readable));
    return JsonRead<T>::read(root);
}

}  // namespace tessary::model::detail

namespace tessary::model {
struct Snapshot;
}

namespace tessary::model::detail {
// Reads a result envelope: its snapshot when "ok" is true and "value" is there; the core's failure when "ok" is
// false and "error" is there; else nativeFailure with the failure's message or "The edit could not be applied.".
// The snapshot's render plan is kept as text and read when first asked for (read_reply_lazily).
Result<Snapshot> decode_reply(std::string_view reply, const PlanKept& kept = {});
// The snapshot of an answer whose "ok" is true, with no "error", whose "value" holds the snapshot's members as
// decode_reply reads them, read without building the render plan's records (its text is kept instead); none for
// any other answer, which decode_reply then reads whole to report what it says or where it fails. `kept` is told
// of the plan before the project is read (not for an answer read whole, whose plan is read already).
std::optional<Snapshot> read_reply_lazily(std::string_view reply, const PlanKept& kept = {});

class PaddedText;
// The same for an answer already copied with padding (its plan's text is kept where it lies in that copy).
Result<Snapshot> decode_reply(const std::shared_ptr<const PaddedText>& reply, const PlanKept& kept = {});
std::optional<Snapshot> read_reply_lazily(const std::shared_ptr<const PaddedText>& reply, const PlanKept& kept = {});
}  // namespace tessary::model::detail
