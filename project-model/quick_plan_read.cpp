// Reading a render plan, or a project's transcripts, straight from its text into the records, without the parsed
// tree the record reader walks: for a long project's plan, building that tree costs more than building the records
// from it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "project-model/detail/quick_read.hpp"
#include "project-model/detail/record_fields.hpp"

namespace tessary::model::detail {
namespace {

using simdjson::ondemand::value;

// Whether a key is written with escapes (a valid text's key ends at its first quote not escaped).
bool has_escapes(simdjson::ondemand::raw_json_string key) {
    for (const char* at = key.raw(); *at != '"'; ++at)
        if (*at == '\\') return true;
    return false;
}

// The field slot of an object member's key, none for a key of no field, as RecordKeys<Record>::slot finds it for the
// key unescaped. Keys are compared as written, without unescaping them: a key written with escapes gives
// `escaped` and none, so that the record reader reads the object.
template <class Record>
std::optional<std::size_t> slot_of(simdjson::ondemand::raw_json_string key, std::size_t& next, bool& escaped) {
    const auto slot =
        RecordKeys<Record>::slot_where([&](std::string_view wanted) { return key.unsafe_is_equal(wanted); }, next);
    escaped = !slot && has_escapes(key);
    return slot;
}

// QuickRead<T>::read(json, into) reads one value into `into` (value-initialised) as JsonRead<T> would; false
// where that reader would fail, and where this one cannot tell.
template <class Record> struct QuickRead;

template <> struct QuickRead<std::string> {
    static bool read(value json, std::string& into) {
        std::string_view text;
        if (json.get_string().get(text)) return false;
        into.assign(text);
        return true;
    }
};

template <> struct QuickRead<bool> {
    static bool read(value json, bool& into) { return !json.get_bool().get(into); }
};

template <> struct QuickRead<std::int64_t> {
    static bool read(value json, std::int64_t& into) { return !json.get_int64().get(into); }
};

template <> struct QuickRead<std::uint64_t> {
    static bool read(value json, std::uint64_t& into) { return !json.get_uint64().get(into); }
};

template <> struct QuickRead<double> {
    static bool read(value json, double& into) { return !json.get_double().get(into); }
};

template <> struct QuickRead<MediaTime> {
    static bool read(value json, MediaTime& into) {
        simdjson::ondemand::object object;
        if (json.get_object().get(object)) return false;
        std::int64_t given[2] = {0, 0};
        bool present[2] = {false, false};
        for (auto member : object) {
            simdjson::ondemand::raw_json_string key;
            value field;
            if (member.key().get(key) || member.value().get(field)) return false;
            const int slot = key.unsafe_is_equal("value") ? 0 : key.unsafe_is_equal("timescale") ? 1 : -1;
            if (slot < 0 && has_escapes(key)) return false;
            if (slot < 0 || present[slot]) continue;  // the first of repeated keys counts
            present[slot] = true;
            if (field.get_int64().get(given[slot])) return false;
        }
        if (!present[0] || !present[1]) return false;
        auto time = MediaTime::create(given[0], given[1]);
        if (!time) return false;
        into = *time;
        return true;
    }
};

template <class T> struct QuickRead<std::vector<T>> {
    static bool read(value json, std::vector<T>& into) {
        simdjson::ondemand::array array;
        if (json.get_array().get(array)) return false;
        for (auto element : array) {
            value child;
            if (element.get(child) || !QuickRead<T>::read(child, into.emplace_back())) return false;
        }
        return true;
    }
};

// A record member as the record reader reads it: an optional one may be null; a required one may not.
template <class Member> bool read_member(value json, Member& target) {
    if constexpr (IsOptional<Member>::value) {
        bool null = false;
        if (json.is_null().get(null)) return false;
        if (null) return true;  // left absent
        return QuickRead<typename IsOptional<Member>::Value>::read(json, target.emplace());
    } else {
        return QuickRead<Member>::read(json, target);  // null is of no type a required member takes
    }
}

template <class Record> struct QuickRead {
    using Keys = RecordKeys<Record>;
    using Present = std::array<bool, Keys::count>;

    static bool read(value json, Record& record) {
        return read_telling(json, record, [](const Present&) {});
    }
    // The same, telling `read_so_far` which fields are read after each member read.
    template <class Told> static bool read_telling(value json, Record& record, const Told& read_so_far) {
        simdjson::ondemand::object object;
        if (json.get_object().get(object)) return false;
        std::array<bool, Keys::count> present{};
        std::size_t next = 0;
        for (auto member : object) {
            simdjson::ondemand::raw_json_string key;
            value field;
            bool escaped = false;
            if (member.key().get(key) || member.value().get(field)) return false;
            const std::optional<std::size_t> slot = slot_of<Record>(key, next, escaped);
            if (escaped) return false;
            if (!slot || present[*slot]) continue;  // unknown keys, and repeated ones after the first, are skipped
            present[*slot] = true;
            if (!read_slot(*slot, field, record, std::make_index_sequence<Keys::count>())) return false;
            read_so_far(present);
        }
        return required_present(present, std::make_index_sequence<Keys::count>());
    }

private:
    static constexpr auto& fields = RecordFields<Record>::list;

    template <std::size_t... I>
    static bool read_slot(std::size_t slot, value json, Record& record, std::index_sequence<I...>) {
        bool read = false;
        (void)((slot == I && (read = read_member(json, record.*(std::get<I>(fields).member)), true)) || ...);
        return read;
    }

    template <std::size_t... I>
    static bool required_present(const std::array<bool, sizeof...(I)>& present, std::index_sequence<I...>) {
        return (
            (present[I] ||
             IsOptional<std::remove_cvref_t<decltype(std::declval<Record&>().*(std::get<I>(fields).member))>>::value) &&
            ...);
    }
};

}  // namespace

std::optional<RenderPlan> read_plan_quickly(const char* text, std::size_t length, std::size_t capacity) {
    RenderPlan plan;
    if (!read_plan_quickly(text, length, capacity, plan, [] {})) return std::nullopt;
    return plan;
}

bool read_plan_quickly(const char* text, std::size_t length, std::size_t capacity, RenderPlan& into,
                       const std::function<void()>& parts_read) {
    const LentParser parser = lend_walking_parser(length);  // outlives the document read below
    if (!parser) return false;
    simdjson::ondemand::document document;
    value root;
    if (parser->parser.iterate(text, length, capacity).get(document) || document.get_value().get(root)) return false;
    using Plan = QuickRead<RenderPlan>;
    bool told = false;
    const auto tell = [&](const Plan::Present& present) {
        for (std::size_t slot = 0; slot < present.size(); ++slot)
            if (!present[slot] && is_transcript_part(RecordKeys<RenderPlan>::keys[slot])) return;
        if (!std::exchange(told, true)) parts_read();
    };
    if (!Plan::read_telling(root, into, tell)) return false;
    const char* trailing = nullptr;
    return document.current_location().get(trailing) == simdjson::OUT_OF_BOUNDS;  // no text after it
}

std::optional<std::vector<Transcript>> read_transcripts_quickly(const char* text, std::size_t length,
                                                                std::size_t capacity) {
    // A parser of this thread's own, not one lent: those are kept for plans, with room for tens of megabytes, and a
    // project's transcripts taking one would leave a plan read beside them to make another that big.
    thread_local WalkingParser kept;
    if (kept.capacity < length) {
        kept.capacity = length + length / 4;  // room for the transcripts to grow a little with edits
        if (kept.parser.allocate(kept.capacity)) {
            kept.capacity = 0;
            return std::nullopt;
        }
    }
    WalkingParser* const parser = &kept;
    simdjson::ondemand::document document;
    value root;
    std::vector<Transcript> transcripts;
    if (parser->parser.iterate(text, length, capacity).get(document) || document.get_value().get(root) ||
        !QuickRead<std::vector<Transcript>>::read(root, transcripts))
        return std::nullopt;
    const char* trailing = nullptr;
    if (document.current_location().get(trailing) != simdjson::OUT_OF_BOUNDS) return std::nullopt;  // text after it
    return transcripts;
}

}  // namespace tessary::model::detail
