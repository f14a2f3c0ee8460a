// Writing every model record as a JSON tree, field by field as its RecordFields list gives them: required
// fields always, lists also when empty, optional fields only when present (never as null).

#include "project-model/model_json.hpp"

#include "project-model/detail/record_fields.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::model {
namespace {

// Collects one record's fields into a JSON object. Each put picks a convert overload from the
// field's static type, and convert calls itself for list and map items and to_json for nested
// records, so a whole tree is built depth first.
class ObjectBuilder {
public:
    template <class T> ObjectBuilder& put(std::string_view key, const T& value) {
        // A key put twice keeps the later value.
        m_object.insert_or_assign(std::string(key), convert(value));
        return *this;
    }
    // Chosen over the general put for optional fields. An absent value adds no key at all, while a
    // present one is unwrapped and goes through the general put.
    template <class T> ObjectBuilder& put(std::string_view key, const std::optional<T>& value) {
        if (value) put(key, *value);
        return *this;
    }
    // Moves the collected object out, so a builder is good for one build.
    platform::JsonValue build() { return platform::JsonValue(std::move(m_object)); }

private:
    // These overloads match exact types only. An int field would pick the record template below
    // rather than widen to std::int64_t, so number fields need one of the types listed here.
    static platform::JsonValue convert(const std::string& value) { return platform::JsonValue(value); }
    static platform::JsonValue convert(bool value) { return platform::JsonValue(value); }
    static platform::JsonValue convert(std::int64_t value) { return platform::JsonValue(value); }
    static platform::JsonValue convert(std::uint64_t value) { return platform::JsonValue(value); }
    static platform::JsonValue convert(double value) { return platform::JsonValue(value); }
    template <class T> static platform::JsonValue convert(const T& record) { return to_json(record); }
    // An empty list gives an empty array, and items keep their order.
    template <class T> static platform::JsonValue convert(const std::vector<T>& values) {
        platform::JsonValue::Array array;
        array.reserve(values.size());
        for (const T& value : values) array.push_back(convert(value));
        return platform::JsonValue(std::move(array));
    }
    template <class T> static platform::JsonValue convert(const std::map<std::string, T>& values) {
        platform::JsonValue::Object object;
        for (const auto& [key, value] : values) object.emplace(key, convert(value));
        return platform::JsonValue(std::move(object));
    }

    platform::JsonValue::Object m_object;
};

template <class Record> platform::JsonValue write_record(const Record& record) {
    ObjectBuilder object;
    // The comma fold puts the fields one after another in list order, reading each through its
    // member pointer.
    std::apply([&](const auto&... fields) { (object.put(fields.key, record.*(fields.member)), ...); },
               detail::RecordFields<Record>::list);
    return object.build();
}

}  // namespace

// A time with value 3 and timescale 2 becomes an object holding 3 under "value" and 2 under
// "timescale"; the fraction is never turned into a decimal.
platform::JsonValue to_json(MediaTime time) {
    return ObjectBuilder().put("value", time.value()).put("timescale", time.timescale()).build();
}

platform::JsonValue to_json(OutputPreset preset) { return platform::JsonValue(rawValue(preset)); }

// Written as the plan that get returns, with nothing to mark it as lazy.
platform::JsonValue to_json(const LazyRenderPlan& plan) { return to_json(plan.get()); }

// Each use defines the to_json of one record type, which needs a RecordFields list for that type.
#define TESSARY_WRITE_RECORD(Record) \
    platform::JsonValue to_json(const Record& record) { return write_record(record); }
TESSARY_WRITE_RECORD(TimeRange)
TESSARY_WRITE_RECORD(CoreError)
TESSARY_WRITE_RECORD(Locator)
TESSARY_WRITE_RECORD(Asset)
TESSARY_WRITE_RECORD(SphericalView)
TESSARY_WRITE_RECORD(Transform)
TESSARY_WRITE_RECORD(Omission)
TESSARY_WRITE_RECORD(PauseEdit)
TESSARY_WRITE_RECORD(MainSegment)
TESSARY_WRITE_RECORD(OverlayContent)
TESSARY_WRITE_RECORD(Overlay)
TESSARY_WRITE_RECORD(Atom)
TESSARY_WRITE_RECORD(Transcript)
TESSARY_WRITE_RECORD(Correction)
TESSARY_WRITE_RECORD(CaptionSettings)
TESSARY_WRITE_RECORD(CaptionOverride)
TESSARY_WRITE_RECORD(CaptionBreak)
TESSARY_WRITE_RECORD(Output)
TESSARY_WRITE_RECORD(Project)
TESSARY_WRITE_RECORD(RenderClip)
TESSARY_WRITE_RECORD(RenderSpan)
TESSARY_WRITE_RECORD(RenderOverlay)
TESSARY_WRITE_RECORD(RenderText)
TESSARY_WRITE_RECORD(TranscriptElement)
TESSARY_WRITE_RECORD(ProjectedWord)
TESSARY_WRITE_RECORD(CaptionReveal)
TESSARY_WRITE_RECORD(CaptionCue)
TESSARY_WRITE_RECORD(RenderPlan)
TESSARY_WRITE_RECORD(Snapshot)
#undef TESSARY_WRITE_RECORD

}  // namespace tessary::model
