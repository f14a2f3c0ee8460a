#include "editcore/core/codec/record_writer.hpp"

#include <map>

#include "editcore/core/json/write.hpp"

namespace tessary::codec {
namespace {

// Record emitters: each names its members in declaration order through a field writer W, which is either
// CanonicalFields (text in call order) or ValueFields (a sorted value object).
template <class W> void emit(W& w, const time::MediaTime& time);
template <class W> void emit(W& w, const time::TimeRange& range);
template <class W> void emit(W& w, const timeline::Locator& locator);
template <class W> void emit(W& w, const timeline::Asset& asset);
template <class W> void emit(W& w, const timeline::SphericalView& view);
template <class W> void emit(W& w, const timeline::Transform& transform);
template <class W> void emit(W& w, const timeline::Omission& omission);
template <class W> void emit(W& w, const timeline::PauseEdit& pause);
template <class W> void emit(W& w, const timeline::MainSegment& segment);
template <class W> void emit(W& w, const timeline::OverlayContent& content);
template <class W> void emit(W& w, const timeline::Overlay& overlay);
template <class W> void emit(W& w, const timeline::Atom& atom);
template <class W> void emit(W& w, const timeline::Transcript& transcript);
template <class W> void emit(W& w, const timeline::Correction& correction);
template <class W> void emit(W& w, const timeline::CaptionBreak& caption_break);
template <class W> void emit(W& w, const timeline::CaptionOverride& override_);
template <class W> void emit(W& w, const timeline::CaptionSettings& settings);
template <class W> void emit(W& w, const timeline::Output& output);
template <class W> void emit(W& w, const timeline::Project& project);

class CanonicalFields {
public:
    explicit CanonicalFields(std::string& out) : m_object(out) {}

    void string(std::string_view key, std::string_view value) { m_object.string(key, value); }
    void boolean(std::string_view key, bool value) { m_object.boolean(key, value); }
    void unsigned_integer(std::string_view key, std::uint64_t value) { m_object.unsigned_integer(key, value); }
    void signed_integer(std::string_view key, std::int64_t value) { m_object.signed_integer(key, value); }
    void number(std::string_view key, double value) { m_object.number(key, value); }
    void strings(std::string_view key, const std::vector<std::string>& values) {
        json::ArrayWriter array(m_object.member(key));
        for (const std::string& value : values) json::append_string(array.element(), value);
        array.finish();
    }
    template <class V> void map(std::string_view key, const std::map<std::string, V>& entries) {
        CanonicalFields object(m_object.member(key));
        for (const auto& [entry_key, value] : entries) {
            if constexpr (std::is_same_v<V, std::string>) {
                object.string(entry_key, value);
            } else {
                object.unsigned_integer(entry_key, value);
            }
        }
        object.finish();
    }
    template <class T> void record(std::string_view key, const T& value) { write_record(m_object.member(key), value); }
    template <class T> void records(std::string_view key, const std::vector<T>& values) {
        json::ArrayWriter array(m_object.member(key));
        for (const T& value : values) write_record(array.element(), value);
        array.finish();
    }
    void finish() { m_object.finish(); }

    template <class T> static void write_record(std::string& out, const T& value) {
        CanonicalFields fields(out);
        emit(fields, value);
        fields.finish();
    }

private:
    json::ObjectWriter m_object;
};

class ValueFields {
public:
    void string(std::string_view key, std::string_view value) { set(key, json::Value(value)); }
    void boolean(std::string_view key, bool value) { set(key, json::Value(value)); }
    void unsigned_integer(std::string_view key, std::uint64_t value) { set(key, json::Value(value)); }
    void signed_integer(std::string_view key, std::int64_t value) { set(key, json::Value(value)); }
    void number(std::string_view key, double value) { set(key, json::Value(value)); }
    void strings(std::string_view key, const std::vector<std::string>& values) {
        json::Array array;
        array.reserve(values.size());
        for (const std::string& value : values) array.emplace_back(value);
        set(key, json::Value(std::move(array)));
    }
    template <class V> void map(std::string_view key, const std::map<std::string, V>& entries) {
        json::Object object;
        for (const auto& [entry_key, value] : entries) object.emplace(entry_key, json::Value(value));
        set(key, json::Value(std::move(object)));
    }
    template <class T> void record(std::string_view key, const T& value) { set(key, make(value)); }
    template <class T> void records(std::string_view key, const std::vector<T>& values) { set(key, make_list(values)); }

    template <class T> static json::Value make(const T& value) {
        ValueFields fields;
        emit(fields, value);
        return std::move(fields.m_object);
    }
    template <class T> static json::Value make_list(const std::vector<T>& values) {
        json::Array array;
        array.reserve(values.size());
        for (const T& value : values) array.push_back(make(value));
        return json::Value(std::move(array));
    }

private:
    void set(std::string_view key, json::Value value) { m_object.set(std::string(key), std::move(value)); }

    json::Value m_object = json::Value::object();
};

template <class W> void emit(W& w, const time::MediaTime& time) {
    w.signed_integer("value", time.value);
    w.signed_integer("timescale", time.timescale);
}

template <class W> void emit(W& w, const time::TimeRange& range) {
    w.record("start", range.start);
    w.record("end", range.end);
}

template <class W> void emit(W& w, const timeline::Locator& locator) {
    w.string("kind", timeline::wire_name(locator.kind));
    w.string("path", locator.path);
}

template <class W> void emit(W& w, const timeline::Asset& asset) {
    w.string("id", asset.id);
    w.string("name", asset.name);
    w.string("kind", timeline::wire_name(asset.kind));
    w.record("locator", asset.locator);
    w.record("duration", asset.duration);
    w.unsigned_integer("width", asset.width);
    w.unsigned_integer("height", asset.height);
    w.boolean("hasAudio", asset.has_audio);
    if (asset.content_hash) w.string("contentHash", *asset.content_hash);
    if (asset.projection) w.string("projection", timeline::wire_name(*asset.projection));
}

template <class W> void emit(W& w, const timeline::SphericalView& view) {
    w.number("yaw", view.yaw);
    w.number("pitch", view.pitch);
    w.number("roll", view.roll);
    w.number("verticalFov", view.vertical_fov);
}

template <class W> void emit(W& w, const timeline::Transform& transform) {
    w.number("x", transform.x);
    w.number("y", transform.y);
    w.number("scale", transform.scale);
    w.string("fit", timeline::wire_name(transform.fit));
    if (transform.sphere) w.record("sphere", *transform.sphere);
    if (transform.reframe) w.string("reframe", timeline::wire_name(*transform.reframe));
}

template <class W> void emit(W& w, const timeline::Omission& omission) {
    w.string("id", omission.id);
    w.record("source", omission.source);
    w.string("transcriptId", omission.transcript_id);
    w.strings("atomIds", omission.atom_ids);
}

template <class W> void emit(W& w, const timeline::PauseEdit& pause) {
    w.string("transcriptId", pause.transcript_id);
    w.string("atomId", pause.atom_id);
    w.record("retained", pause.retained);
}

template <class W> void emit(W& w, const timeline::MainSegment& segment) {
    w.string("id", segment.id);
    w.string("occurrenceId", segment.occurrence_id);
    w.string("assetId", segment.asset_id);
    w.record("source", segment.source);
    w.record("originalSource", segment.original_source);
    w.records("omissions", segment.omissions);
    w.records("pauses", segment.pauses);
    w.boolean("showVideo", segment.show_video);
    w.boolean("playAudio", segment.play_audio);
    w.number("volume", segment.volume);
    w.record("transform", segment.transform);
}

template <class W> void emit(W& w, const timeline::OverlayContent& content) {
    w.string("kind", content.kind_name());
    if (content.is_media()) {
        w.string("assetId", content.media().asset_id);
        w.record("sourceStart", content.media().source_start);
        return;
    }
    const timeline::OverlayContent::Text& text = content.text();
    w.string("text", text.text);
    w.number("fontSize", text.font_size);
    w.number("maxWidth", text.max_width);
    w.record("elapsed", text.elapsed);
    if (text.typewriter_cps) w.number("typewriterCps", *text.typewriter_cps);
}

template <class W> void emit(W& w, const timeline::Overlay& overlay) {
    w.string("id", overlay.id);
    w.string("parentId", overlay.parent_id);
    w.record("anchor", overlay.anchor);
    w.record("content", overlay.content);
    w.boolean("showVideo", overlay.show_video);
    w.boolean("playAudio", overlay.play_audio);
    w.number("volume", overlay.volume);
    w.record("transform", overlay.transform);
}

template <class W> void emit(W& w, const timeline::Atom& atom) {
    w.string("id", atom.id);
    w.string("text", atom.text);
    w.record("range", atom.range);
    w.string("kind", timeline::wire_name(atom.kind));
}

template <class W> void emit(W& w, const timeline::Transcript& transcript) {
    w.string("id", transcript.id);
    w.string("assetId", transcript.asset_id);
    w.unsigned_integer("generation", transcript.generation);
    if (transcript.content_hash) w.string("contentHash", *transcript.content_hash);
    w.string("engine", transcript.engine);
    w.string("model", transcript.model);
    w.string("boundaryPolicy", transcript.boundary_policy);
    w.string("language", transcript.language);
    w.records("atoms", transcript.atoms);
}

template <class W> void emit(W& w, const timeline::Correction& correction) {
    w.string("id", correction.id);
    w.string("transcriptId", correction.transcript_id);
    w.strings("atomIds", correction.atom_ids);
    w.string("text", correction.text);
}

template <class W> void emit(W& w, const timeline::CaptionBreak& caption_break) {
    w.string("transcriptId", caption_break.transcript_id);
    w.string("atomId", caption_break.atom_id);
}

template <class W> void emit(W& w, const timeline::CaptionOverride& override_) {
    w.string("key", override_.key);
    if (override_.x) w.number("x", *override_.x);
    if (override_.y) w.number("y", *override_.y);
    if (override_.hidden) w.boolean("hidden", *override_.hidden);
}

template <class W> void emit(W& w, const timeline::CaptionSettings& settings) {
    w.boolean("enabled", settings.enabled);
    w.number("fontSize", settings.font_size);
    w.number("x", settings.x);
    w.number("y", settings.y);
    w.number("maxWidth", settings.max_width);
}

template <class W> void emit(W& w, const timeline::Output& output) {
    w.unsigned_integer("width", output.width);
    w.unsigned_integer("height", output.height);
    w.unsigned_integer("fps", output.fps);
    w.unsigned_integer("audioSampleRate", output.audio_sample_rate);
}

template <class W> void emit(W& w, const timeline::Project& project) {
    w.unsigned_integer("schemaVersion", project.schema_version);
    w.string("id", project.id);
    w.string("title", project.title);
    w.unsigned_integer("revision", project.revision);
    w.records("assets", project.assets);
    // The defaulted collections stay out while empty, so older documents write back unchanged.
    if (!project.asset_titles.empty()) w.map("assetTitles", project.asset_titles);
    w.records("main", project.main);
    w.records("overlays", project.overlays);
    w.records("transcripts", project.transcripts);
    w.records("corrections", project.corrections);
    w.record("captionSettings", project.caption_settings);
    w.records("captionOverrides", project.caption_overrides);
    if (!project.caption_breaks.empty()) w.records("captionBreaks", project.caption_breaks);
    if (!project.asset_colors.empty()) w.map("assetColors", project.asset_colors);
    w.record("output", project.output);
}

}  // namespace

template <class T> void write_canonical(std::string& out, const T& record) {
    CanonicalFields::write_record(out, record);
}

template <class T> json::Value to_value(const T& record) { return ValueFields::make(record); }

template <class T> json::Value list_to_value(const std::vector<T>& records) { return ValueFields::make_list(records); }

std::string to_canonical_json(const timeline::Project& project) {
    std::string out;
    write_canonical(out, project);
    return out;
}

#define TESSARY_CODEC_WRITER(Type)                                  \
    template void write_canonical<Type>(std::string&, const Type&); \
    template json::Value to_value<Type>(const Type&);               \
    template json::Value list_to_value<Type>(const std::vector<Type>&);

TESSARY_CODEC_WRITER(time::MediaTime)
TESSARY_CODEC_WRITER(time::TimeRange)
TESSARY_CODEC_WRITER(timeline::Locator)
TESSARY_CODEC_WRITER(timeline::Asset)
TESSARY_CODEC_WRITER(timeline::SphericalView)
TESSARY_CODEC_WRITER(timeline::Transform)
TESSARY_CODEC_WRITER(timeline::Omission)
TESSARY_CODEC_WRITER(timeline::PauseEdit)
TESSARY_CODEC_WRITER(timeline::MainSegment)
TESSARY_CODEC_WRITER(timeline::OverlayContent)
TESSARY_CODEC_WRITER(timeline::Overlay)
TESSARY_CODEC_WRITER(timeline::Atom)
TESSARY_CODEC_WRITER(timeline::Transcript)
TESSARY_CODEC_WRITER(timeline::Correction)
TESSARY_CODEC_WRITER(timeline::CaptionBreak)
TESSARY_CODEC_WRITER(timeline::CaptionOverride)
TESSARY_CODEC_WRITER(timeline::CaptionSettings)
TESSARY_CODEC_WRITER(timeline::Output)
TESSARY_CODEC_WRITER(timeline::Project)

#undef TESSARY_CODEC_WRITER

}  // namespace tessary::codec
