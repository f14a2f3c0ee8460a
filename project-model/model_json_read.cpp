// Reading every model record from JSON text, field by field in each record's order.

#include "project-model/model_json.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "project-model/detail/json_read.hpp"
#include "project-model/detail/quick_read.hpp"
#include "project-model/detail/record_fields.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::model::detail {

// Names the JSON type that was met, for the "found ..." half of type_error's message.
std::string_view describe(Element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::ARRAY: return "an array";
    case Type::OBJECT: return "an object";
    case Type::INT64: return "an integer";
    // simdjson reports this type for integers above the signed 64-bit maximum, so both integer
    // types share one wording.
    case Type::UINT64: return "an integer";
    case Type::DOUBLE: return "a floating-point number";
    case Type::STRING: return "a string";
    case Type::BOOL: return "a boolean";
    case Type::NULL_VALUE: return "null";
    }
    return "an unknown value";
}

ModelError type_error(std::string_view wanted, Element element) {
    return ModelError::json("expected " + std::string(wanted) + ", found " + std::string(describe(element)));
}

// Puts a key in front of the path as the failure passes outward, so the path is built from the
// inside out: "fit" becomes "transform.fit" under the key "transform". A path that starts with an
// index takes no dot: "[2].transform.fit" under "main" becomes "main[2].transform.fit". Kind, code
// and message stay as they were.
ModelError at_key(ModelError error, std::string_view key) {
    std::string path(key);
    if (!error.path.empty() && error.path.front() != '[') path += '.';
    error.path = path + error.path;
    return error;
}

// The same for a list's position, counted from zero: "transform.fit" in the third element becomes
// "[2].transform.fit", an empty path becomes "[2]", and an index inside an index joins without a
// dot, as in "[0][1]".
ModelError at_index(ModelError error, std::size_t index) {
    std::string path = "[" + std::to_string(index) + "]";
    if (!error.path.empty() && error.path.front() != '[') path += '.';
    error.path = path + error.path;
    return error;
}

Result<MediaTime> JsonRead<MediaTime>::read(Element element) {
    // A snapshot holds hundreds of thousands of times: their two members are found in one pass (the first of
    // repeated keys counts, as a lookup by key finds it) and read in the order value, timescale.
    simdjson::dom::object object;
    // `get` returns simdjson's error code, so a nonzero result means the element is not an object.
    if (element.get_object().get(object)) return std::unexpected(type_error("an object", element));
    Element members[2];
    bool present[2] = {false, false};
    for (simdjson::dom::key_value_pair member : object) {
        const int slot = member.key == "value" ? 0 : member.key == "timescale" ? 1 : -1;
        if (slot >= 0 && !present[slot]) {
            members[slot] = member.value;
            present[slot] = true;
        }
    }
    std::int64_t given[2];
    // An error code from either member skips this shortcut and falls through to the reads below,
    // which word the failure and name its key. With both members bad, "value" is therefore the one
    // reported.
    if (present[0] && present[1] && !members[0].get_int64().get(given[0]) && !members[1].get_int64().get(given[1]))
        return MediaTime::create(given[0], given[1]);  // the usual case, read as the steps below would read it
    auto value = TRY(read_required<std::int64_t>(present[0] ? &members[0] : nullptr, "value"));
    auto timescale = TRY(read_required<std::int64_t>(present[1] ? &members[1] : nullptr, "timescale"));
    return MediaTime::create(value, timescale);  // an unreduced time is reduced; an out-of-range one refused
}

// A preset is a JSON string that must also be a known name. Another JSON type fails in the string
// read, while an unknown name fails here and is quoted in the message.
template <> struct JsonRead<OutputPreset> {
    static Result<OutputPreset> read(Element element) {
        auto text = TRY(JsonRead<std::string>::read(element));
        auto preset = output_preset_from_raw_value(text);
        if (!preset) return std::unexpected(ModelError::json("unknown output preset `" + text + "`"));
        return *preset;
    }
};

// Reads a record in one pass over its object: each member goes to the slot of its key (the first of repeated
// keys counts, unknown keys are skipped), then the fields are read from their slots in the record's order.
template <class Record> Result<Record> JsonRead<Record>::read(Element element) {
    Record record{};
    TRY_VOID(read_into(element, record));
    return record;
}

// Collecting members before reading them separates the document's key order from the record's:
// whichever bad key comes first in the text, the first bad field in the record's list is reported.
// On failure the fields before the bad one are already assigned, so the record is partly filled;
// `read` drops it and returns the error alone.
template <class Record> Result<void> JsonRead<Record>::read_into(Element element, Record& record) {
    constexpr auto& fields = RecordFields<Record>::list;
    using Keys = RecordKeys<Record>;
    auto object = TRY(ObjectReader::open(element));
    std::array<Element, Keys::count> members;
    // Starts all false. A slot of `members` is looked at only when its flag here is set, since the
    // others never received an element.
    std::array<bool, Keys::count> present{};
    std::size_t next = 0;
    for (simdjson::dom::key_value_pair member : object.object()) {
        if (const auto i = Keys::slot(member.key, next); i && !present[*i]) {
            members[*i] = member.value;
            present[*i] = true;
        }
    }

    // The fold over the fields needs a plain bool from each step, so the error itself is carried
    // out of the lambda here.
    std::optional<ModelError> failure;
    std::size_t index = 0;
    auto read_field = [&](const auto& field) {
        const Element* member = present[index] ? &members[index] : nullptr;
        // Advanced before any return, so it stays in step with the field list, whose order the
        // slots share.
        ++index;
        auto& target = record.*(field.member);
        using Member = std::remove_reference_t<decltype(target)>;
        if constexpr (IsOptional<Member>::value) {
            auto value = read_optional<typename IsOptional<Member>::Value>(member, field.key);
            if (!value) {
                failure = std::move(value).error();
                return false;
            }
            target = std::move(*value);
        } else if (auto read = read_required_into<Member>(member, field.key, target); !read) {
            failure = std::move(read).error();
            return false;
        }
        return true;
    };
    // The && fold stops at the first field that returns false, so later fields are not read and
    // cannot replace the failure.
    std::apply([&](const auto&... field) { (read_field(field) && ...); }, fields);
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

Result<Element> parse_document(std::string_view text) { return as_model_result(platform::parse_json_document(text)); }

Result<Element> parse_document(std::string_view text, std::size_t readable) {
    return as_model_result(platform::parse_json_document(text, readable));
}

namespace {

// An answer read whole: what it says, or where it fails.
Result<Snapshot> read_reply_whole(std::string_view reply) {
    auto root = TRY(parse_document(reply));
    auto envelope = TRY(ObjectReader::open(root));
    bool ok = TRY(envelope.required<bool>("ok"));
    // Both members are read before `ok` is acted on, so a malformed value fails the answer with
    // kind json even when `ok` is false and an error is given.
    auto value = TRY(envelope.optional<Snapshot>("value"));
    auto failure = TRY(envelope.optional<CoreError>("error"));
    if (ok && value) return std::move(*value);  // an error beside a value is ignored
    if (!ok && failure) return std::unexpected(ModelError::core(std::move(*failure)));
    // Reached when `ok` and the members disagree. With `ok` true, no value and an error, that
    // error's message is kept but its code is not; with neither member to go by, as in
    // {"ok":false}, the fixed sentence is used.
    return std::unexpected(ModelError::nativeFailure(failure ? failure->message : "The edit could not be applied."));
}

}  // namespace

// The lazy reader goes first, and its empty result is not itself a failure: the whole read then
// decides, and either finds the snapshot after all or says what is wrong.
Result<Snapshot> decode_reply(std::string_view reply, const PlanKept& kept) {
    if (auto snapshot = read_reply_lazily(reply, kept)) return std::move(*snapshot);
    return read_reply_whole(reply);
}

// Hands the lazy reader the shared owner of the text instead of a view. The fallback needs only a
// view, as the caller's pointer keeps the text alive during the call.
Result<Snapshot> decode_reply(const std::shared_ptr<const PaddedText>& reply, const PlanKept& kept) {
    if (auto snapshot = read_reply_lazily(reply, kept)) return std::move(*snapshot);
    return read_reply_whole(reply->text());
}

}  // namespace tessary::model::detail

namespace tessary::model {

// Defined here and not in the header, so other source files can link only to the instantiations
// listed below. A new record type that is to be decoded elsewhere needs its own line in that list.
template <class T> Result<T> decode(std::string_view json) { return detail::decode_text<T>(json); }

#define TESSARY_MODEL_DECODABLE(T) template Result<T> decode<T>(std::string_view);
TESSARY_MODEL_DECODABLE(MediaTime)
TESSARY_MODEL_DECODABLE(TimeRange)
TESSARY_MODEL_DECODABLE(CoreError)
TESSARY_MODEL_DECODABLE(Locator)
TESSARY_MODEL_DECODABLE(Asset)
TESSARY_MODEL_DECODABLE(SphericalView)
TESSARY_MODEL_DECODABLE(Transform)
TESSARY_MODEL_DECODABLE(Omission)
TESSARY_MODEL_DECODABLE(PauseEdit)
TESSARY_MODEL_DECODABLE(MainSegment)
TESSARY_MODEL_DECODABLE(OverlayContent)
TESSARY_MODEL_DECODABLE(Overlay)
TESSARY_MODEL_DECODABLE(Atom)
TESSARY_MODEL_DECODABLE(Transcript)
TESSARY_MODEL_DECODABLE(Correction)
TESSARY_MODEL_DECODABLE(CaptionSettings)
TESSARY_MODEL_DECODABLE(CaptionOverride)
TESSARY_MODEL_DECODABLE(CaptionBreak)
TESSARY_MODEL_DECODABLE(Output)
TESSARY_MODEL_DECODABLE(OutputPreset)
TESSARY_MODEL_DECODABLE(Project)
TESSARY_MODEL_DECODABLE(RenderClip)
TESSARY_MODEL_DECODABLE(RenderSpan)
TESSARY_MODEL_DECODABLE(RenderOverlay)
TESSARY_MODEL_DECODABLE(RenderText)
TESSARY_MODEL_DECODABLE(TranscriptElement)
TESSARY_MODEL_DECODABLE(ProjectedWord)
TESSARY_MODEL_DECODABLE(CaptionReveal)
TESSARY_MODEL_DECODABLE(CaptionCue)
TESSARY_MODEL_DECODABLE(RenderPlan)
TESSARY_MODEL_DECODABLE(Snapshot)
#undef TESSARY_MODEL_DECODABLE

}  // namespace tessary::model
