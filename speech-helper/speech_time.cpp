/*
 * Reduces source times to lowest terms and carries an audio map to JSON and back. Writing goes
 * from the map down through ranges to times, and reading takes the same path with a type check at
 * every key. The first key that is missing or mistyped ends the read with a message naming it, so
 * no partly filled map is returned.
 */
#include "speech-helper/speech_time.hpp"

#include "base/try.hpp"

namespace tessary::speech_helper {

using platform::JsonValue;

namespace {

// Up to this magnitude a double holds every integer exactly; it bounds the value, not the
// timescale.
constexpr std::int64_t kLargestMagnitude = (std::int64_t{1} << 53) - 1;

JsonValue to_json(const SpeechTime& time) {
    return JsonValue::Object{{"value", time.value}, {"timescale", time.timescale}};
}

JsonValue to_json(const SpeechRange& range) {
    return JsonValue::Object{{"start", to_json(range.start)}, {"end", to_json(range.end)}};
}

// The caller picks the type by passing the JsonValue predicate to apply. The result points into
// the given object and must not outlive it.
std::expected<const JsonValue*, std::string> member(const JsonValue& object, std::string_view key,
                                                    bool (JsonValue::*is)() const) {
    const JsonValue* value = object.find(key);
    if (!value || !(value->*is)())
        return std::unexpected("audio map: key \"" + std::string(key) + "\" missing or mistyped");
    return value;
}

std::expected<std::int64_t, std::string> integer(const JsonValue& object, std::string_view key) {
    const JsonValue* value = TRY(member(object, key, &JsonValue::is_integer));
    // An unsigned number above INT64_MAX has no signed counterpart, so it is refused before the
    // conversion.
    if (value->is_unsigned() && value->as_uint64() > std::uint64_t(INT64_MAX))
        return std::unexpected("audio map: key \"" + std::string(key) + "\" out of range");
    return value->as_int64();
}

std::expected<SpeechTime, std::string> time_from_json(const JsonValue& object) {
    if (!object.is_object()) return std::unexpected(std::string("audio map: a time is not an object"));
    // The numbers are taken as they stand, without going through make: 2/4 is read as 2/4 and does
    // not equal 1/2.
    return SpeechTime{TRY(integer(object, "value")), TRY(integer(object, "timescale"))};
}

}  // namespace

std::expected<SpeechTime, SpeechFailure> SpeechTime::make(std::int64_t value, std::int64_t timescale) {
    // -2^63 has no magnitude in 64 bits, so it is refused before it is negated.
    if (timescale < 1 || value < -kLargestMagnitude || value > kLargestMagnitude)
        return std::unexpected(SpeechFailure::extraction("Audio contains an unsupported presentation timestamp."));
    // Euclid's algorithm on the magnitude: for -3/6 the pair (3, 6) goes to (6, 3) and then (3,
    // 0), so the divisor is 3 and the result -1/2. The divisor is positive, so the sign stays on
    // the value.
    std::int64_t a = value < 0 ? -value : value;
    std::int64_t b = timescale;
    while (b != 0) a = std::exchange(b, a % b);
    // With zero the whole timescale is divided out, which turns 0/44100 into 0/1 and gives zero a
    // single form.
    const std::int64_t divisor = value == 0 ? timescale : a;
    return SpeechTime{value / divisor, timescale / divisor};
}

JsonValue to_json(const SpeechAudioMap& map) {
    JsonValue::Array spans;
    spans.reserve(map.spans.size());
    for (const SpeechMapSpan& span : map.spans)
        spans.push_back(JsonValue::Object{{"sampleStart", span.sampleStart},
                                          {"sampleEnd", span.sampleEnd},
                                          {"source", to_json(span.source)},
                                          {"kind", span.kind}});
    return JsonValue::Object{{"sampleRate", map.sampleRate},
                             {"sampleCount", map.sampleCount},
                             {"sourceDuration", to_json(map.sourceDuration)},
                             {"spans", std::move(spans)}};
}

std::expected<SpeechAudioMap, std::string> audio_map_from_json(const JsonValue& json) {
    if (!json.is_object()) return std::unexpected(std::string("audio map: not an object"));
    SpeechAudioMap map;
    map.sampleRate = TRY(integer(json, "sampleRate"));
    map.sampleCount = TRY(integer(json, "sampleCount"));
    map.sourceDuration = TRY(time_from_json(*TRY(member(json, "sourceDuration", &JsonValue::is_object))));
    for (const JsonValue& item : TRY(member(json, "spans", &JsonValue::is_array))->as_array()) {
        if (!item.is_object()) return std::unexpected(std::string("audio map: a span is not an object"));
        SpeechMapSpan span;
        span.sampleStart = TRY(integer(item, "sampleStart"));
        span.sampleEnd = TRY(integer(item, "sampleEnd"));
        // Any string is accepted as the kind, not just "audio" and "silence".
        span.kind = TRY(member(item, "kind", &JsonValue::is_string))->as_string();
        const JsonValue* source = TRY(member(item, "source", &JsonValue::is_object));
        span.source.start = TRY(time_from_json(*TRY(member(*source, "start", &JsonValue::is_object))));
        span.source.end = TRY(time_from_json(*TRY(member(*source, "end", &JsonValue::is_object))));
        map.spans.push_back(std::move(span));
    }
    return map;
}

}  // namespace tessary::speech_helper
