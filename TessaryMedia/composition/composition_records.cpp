/*
 * Turns an audio placement into a JSON object and back again. Writing hands both ranges to the
 * model's serializer, while reading uses two local helpers that give nothing at the first bad
 * field, so a placement comes back whole or not at all.
 */
#include "TessaryMedia/composition/composition_records.hpp"

#include "project-model/model_json.hpp"

namespace tessary::media {

namespace {

std::optional<model::MediaTime> time_from_json(const platform::JsonValue* json) {
    if (!json) return std::nullopt;
    const auto* value = json->find("value");
    const auto* timescale = json->find("timescale");
    if (!value || !timescale || !value->is_integer() || !timescale->is_integer()) return std::nullopt;
    // An unsigned number is compared before the signed read below, so create never receives one
    // that lay beyond kLimit.
    if (value->is_unsigned() && value->as_uint64() > static_cast<std::uint64_t>(model::MediaTime::kLimit))
        return std::nullopt;
    if (timescale->is_unsigned() && timescale->as_uint64() > static_cast<std::uint64_t>(model::MediaTime::kLimit))
        return std::nullopt;
    auto time = model::MediaTime::create(value->as_int64(), timescale->as_int64());
    if (!time) return std::nullopt;
    return *time;
}

// Reads a range as its two end points, not as a start and a duration; a failure in either point
// rejects the range.
std::optional<model::TimeRange> range_from_json(const platform::JsonValue* json) {
    if (!json || !json->is_object()) return std::nullopt;
    auto start = time_from_json(json->find("start"));
    auto end = time_from_json(json->find("end"));
    if (!start || !end) return std::nullopt;
    return model::TimeRange{*start, *end};
}

}  // namespace

platform::JsonValue to_json(const AudioPlacement& placement) {
    return platform::JsonValue::Object{{"assetID", placement.assetID},
                                       {"source", model::to_json(placement.source)},
                                       {"timeline", model::to_json(placement.timeline)},
                                       {"layer", placement.layer},
                                       {"volume", placement.volume}};
}

std::optional<AudioPlacement> audio_placement_from_json(const platform::JsonValue& json) {
    const auto* assetID = json.find("assetID");
    const auto* layer = json.find("layer");
    const auto* volume = json.find("volume");
    auto source = range_from_json(json.find("source"));
    auto timeline = range_from_json(json.find("timeline"));
    // The lookups may be null and the ranges empty, so each is tested before the dereferences
    // below. Any string passes as the layer and any number as the volume.
    if (!assetID || !assetID->is_string() || !layer || !layer->is_string() || !volume || !volume->is_number() ||
        !source || !timeline)
        return std::nullopt;
    return AudioPlacement{assetID->as_string(), *source, *timeline, layer->as_string(), volume->as_number()};
}

}  // namespace tessary::media
