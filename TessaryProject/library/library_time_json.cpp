/*
 * Converts exact times and ranges to and from JSON and tests whether a stored range fits its place
 * in a source. Reading yields nothing on the first unsuitable part, and ranges are built on the
 * time functions. Order and bounds are not checked while parsing; followsWithinSource does that
 * separately.
 */
#include "TessaryProject/library/library_time_json.hpp"

namespace tessary::project {

using platform::JsonValue;

std::optional<model::MediaTime> time_from_json(const JsonValue& value) {
    if (!value.is_object()) return std::nullopt;
    const JsonValue* timescale = value.find("timescale");
    const JsonValue* number = value.find("value");
    if (!timescale || !number || !timescale->is_integer() || !number->is_integer()) return std::nullopt;
    // Integers beyond the signed range are not times; as_int64 asserts on them.
    if (timescale->is_unsigned() && timescale->as_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    if (number->is_unsigned() && number->as_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    // The arguments are value first, then timescale, and create has the last word on whether the
    // pair is a time.
    auto time = model::MediaTime::create(number->as_int64(), timescale->as_int64());
    if (!time) return std::nullopt;
    return *time;
}

// A range whose end lies before its start is still returned here.
std::optional<model::TimeRange> range_from_json(const JsonValue& value) {
    if (!value.is_object()) return std::nullopt;
    const JsonValue* start = value.find("start");
    const JsonValue* end = value.find("end");
    if (!start || !end) return std::nullopt;
    auto startTime = time_from_json(*start);
    auto endTime = time_from_json(*end);
    if (!startTime || !endTime) return std::nullopt;
    return model::TimeRange{*startTime, *endTime};
}

JsonValue time_to_json(model::MediaTime time) {
    return JsonValue::Object{{"timescale", time.timescale()}, {"value", time.value()}};
}

JsonValue range_to_json(const model::TimeRange& range) {
    return JsonValue::Object{{"end", time_to_json(range.end)}, {"start", time_to_json(range.start)}};
}

// With a duration of 10 s, an end at 10.001 s passes and one at 10.002 s does not. A start equal
// to previousEnd is allowed, so ranges may touch, while an empty range is refused.
bool followsWithinSource(const model::TimeRange& range, model::MediaTime previousEnd, model::MediaTime duration) {
    static const model::MediaTime oneMillisecond = *model::MediaTime::create(1, 1000);
    if (range.start < previousEnd) return false;
    // A difference that cannot be represented counts as not fitting.
    auto late = range.end.subtracting(duration);
    if (!late || *late > oneMillisecond) return false;
    return range.start < range.end && range.start < duration;
}

}  // namespace tessary::project
