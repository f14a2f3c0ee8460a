// Writing every model record as a JSON tree: required fields always, lists also when empty, optional fields
// only when present (never as null).

#include "project-model/model_json.hpp"

#include "project-model/snapshot.hpp"

namespace tessary::model {
namespace {

class ObjectBuilder {
public:
    template <class T>
    ObjectBuilder& put(std::string_view key, const T& value) {
        m_object.insert_or_assign(std::string(key), convert(value));
        return *this;
    }
    template <class T>
    ObjectBuilder& put(std::string_view key, const std::optional<T>& value) {
        if (value) put(key, *value);
        return *this;
    }
    JsonValue build() { return JsonValue(std::move(m_object)); }

private:
    static JsonValue convert(const std::string& value) { return JsonValue(value); }
    static JsonValue convert(bool value) { return JsonValue(value); }
    static JsonValue convert(std::int64_t value) { return JsonValue(value); }
    static JsonValue convert(std::uint64_t value) { return JsonValue(value); }
    static JsonValue convert(double value) { return JsonValue(value); }
    template <class T>
    static JsonValue convert(const T& record) {
        return to_json(record);
    }
    template <class T>
    static JsonValue convert(const std::vector<T>& values) {
        JsonValue::Array array;
        array.reserve(values.size());
        for (const T& value : values) array.push_back(convert(value));
        return JsonValue(std::move(array));
    }
    template <class T>
    static JsonValue convert(const std::map<std::string, T>& values) {
        JsonValue::Object object;
        for (const auto& [key, value] : values) object.emplace(key, convert(value));
        return JsonValue(std::move(object));
    }

    JsonValue::Object m_object;
};

template <class Record>
void put_word_fields(ObjectBuilder& object, const Record& record) {
    object.put("id", record.id)
        .put("occurrenceId", record.occurrenceId)
        .put("segmentId", record.segmentId)
        .put("transcriptId", record.transcriptId)
        .put("atomIds", record.atomIds)
        .put("text", record.text)
        .put("kind", record.kind)
        .put("source", record.source)
        .put("timeline", record.timeline)
        .put("partial", record.partial);
}

template <class Record>
void put_placement_fields(ObjectBuilder& object, const Record& record) {
    object.put("assetId", record.assetId)
        .put("source", record.source)
        .put("timeline", record.timeline)
        .put("showVideo", record.showVideo)
        .put("playAudio", record.playAudio)
        .put("volume", record.volume)
        .put("transform", record.transform);
}

}  // namespace

JsonValue to_json(MediaTime time) {
    return ObjectBuilder().put("value", time.value()).put("timescale", time.timescale()).build();
}

JsonValue to_json(const TimeRange& range) { return ObjectBuilder().put("start", range.start).put("end", range.end).build(); }

JsonValue to_json(const CoreError& error) {
    return ObjectBuilder().put("code", error.code).put("message", error.message).build();
}

JsonValue to_json(const Locator& locator) {
    return ObjectBuilder().put("kind", locator.kind).put("path", locator.path).build();
}

JsonValue to_json(const Asset& asset) {
    return ObjectBuilder()
        .put("id", asset.id)
        .put("name", asset.name)
        .put("kind", asset.kind)
        .put("locator", asset.locator)
        .put("duration", asset.duration)
        .put("width", asset.width)
        .put("height", asset.height)
        .put("hasAudio", asset.hasAudio)
        .put("contentHash", asset.contentHash)
        .put("projection", asset.projection)
        .build();
}

JsonValue to_json(const SphericalView& view) {
    return ObjectBuilder()
        .put("yaw", view.yaw)
        .put("pitch", view.pitch)
        .put("roll", view.roll)
        .put("verticalFov", view.verticalFov)
        .build();
}

JsonValue to_json(const Transform& transform) {
    return ObjectBuilder()
        .put("x", transform.x)
        .put("y", transform.y)
        .put("scale", transform.scale)
        .put("fit", transform.fit)
        .put("sphere", transform.sphere)
        .put("reframe", transform.reframe)
        .build();
}

JsonValue to_json(const Omission& omission) {
    return ObjectBuilder()
        .put("id", omission.id)
        .put("source", omission.source)
        .put("transcriptId", omission.transcriptId)
        .put("atomIds", omission.atomIds)
        .build();
}

JsonValue to_json(const PauseEdit& pause) {
    return ObjectBuilder()
        .put("transcriptId", pause.transcriptId)
        .put("atomId", pause.atomId)
        .put("retained", pause.retained)
        .build();
}

JsonValue to_json(const MainSegment& segment) {
    return ObjectBuilder()
        .put("id", segment.id)
        .put("occurrenceId", segment.occurrenceId)
        .put("assetId", segment.assetId)
        .put("source", segment.source)
        .put("originalSource", segment.originalSource)
        .put("omissions", segment.omissions)
        .put("pauses", segment.pauses)
        .put("showVideo", segment.showVideo)
        .put("playAudio", segment.playAudio)
        .put("volume", segment.volume)
        .put("transform", segment.transform)
        .build();
}

JsonValue to_json(const OverlayContent& content) {
    return ObjectBuilder()
        .put("kind", content.kind)
        .put("assetId", content.assetId)
        .put("sourceStart", content.sourceStart)
        .put("text", content.text)
        .put("fontSize", content.fontSize)
        .put("maxWidth", content.maxWidth)
        .put("elapsed", content.elapsed)
        .put("typewriterCps", content.typewriterCps)
        .build();
}

JsonValue to_json(const Overlay& overlay) {
    return ObjectBuilder()
        .put("id", overlay.id)
        .put("parentId", overlay.parentId)
        .put("anchor", overlay.anchor)
        .put("content", overlay.content)
        .put("showVideo", overlay.showVideo)
        .put("playAudio", overlay.playAudio)
        .put("volume", overlay.volume)
        .put("transform", overlay.transform)
        .build();
}

JsonValue to_json(const Atom& atom) {
    return ObjectBuilder().put("id", atom.id).put("text", atom.text).put("range", atom.range).put("kind", atom.kind).build();
}

JsonValue to_json(const Transcript& transcript) {
    return ObjectBuilder()
        .put("id", transcript.id)
        .put("assetId", transcript.assetId)
        .put("generation", transcript.generation)
        .put("contentHash", transcript.contentHash)
        .put("engine", transcript.engine)
        .put("model", transcript.model)
        .put("boundaryPolicy", transcript.boundaryPolicy)
        .put("language", transcript.language)
        .put("atoms", transcript.atoms)
        .build();
}

JsonValue to_json(const Correction& correction) {
    return ObjectBuilder()
        .put("id", correction.id)
        .put("transcriptId", correction.transcriptId)
        .put("atomIds", correction.atomIds)
        .put("text", correction.text)
        .build();
}

JsonValue to_json(const CaptionSettings& settings) {
    return ObjectBuilder()
        .put("enabled", settings.enabled)
        .put("fontSize", settings.fontSize)
        .put("x", settings.x)
        .put("y", settings.y)
        .put("maxWidth", settings.maxWidth)
        .build();
}

JsonValue to_json(const CaptionOverride& captionOverride) {
    return ObjectBuilder()
        .put("key", captionOverride.key)
        .put("x", captionOverride.x)
        .put("y", captionOverride.y)
        .put("hidden", captionOverride.hidden)
        .build();
}

JsonValue to_json(const CaptionBreak& captionBreak) {
    return ObjectBuilder().put("transcriptId", captionBreak.transcriptId).put("atomId", captionBreak.atomId).build();
}

JsonValue to_json(const Output& output) {
    return ObjectBuilder()
        .put("width", output.width)
        .put("height", output.height)
        .put("fps", output.fps)
        .put("audioSampleRate", output.audioSampleRate)
        .build();
}

JsonValue to_json(OutputPreset preset) { return JsonValue(rawValue(preset)); }

JsonValue to_json(const Project& project) {
    return ObjectBuilder()
        .put("schemaVersion", project.schemaVersion)
        .put("id", project.id)
        .put("title", project.title)
        .put("revision", project.revision)
        .put("assets", project.assets)
        .put("assetTitles", project.assetTitles)
        .put("main", project.main)
        .put("overlays", project.overlays)
        .put("transcripts", project.transcripts)
        .put("corrections", project.corrections)
        .put("captionSettings", project.captionSettings)
        .put("captionOverrides", project.captionOverrides)
        .put("captionBreaks", project.captionBreaks)
        .put("assetColors", project.assetColors)
        .put("output", project.output)
        .build();
}

JsonValue to_json(const RenderClip& clip) {
    return ObjectBuilder()
        .put("id", clip.id)
        .put("occurrenceId", clip.occurrenceId)
        .put("assetId", clip.assetId)
        .put("originalSource", clip.originalSource)
        .put("source", clip.source)
        .put("timeline", clip.timeline)
        .put("colorIndex", clip.colorIndex)
        .build();
}

JsonValue to_json(const RenderSpan& span) {
    ObjectBuilder object;
    object.put("id", span.id).put("segmentId", span.segmentId).put("occurrenceId", span.occurrenceId);
    put_placement_fields(object, span);
    return object.build();
}

JsonValue to_json(const RenderOverlay& overlay) {
    ObjectBuilder object;
    object.put("id", overlay.id).put("overlayId", overlay.overlayId).put("parentId", overlay.parentId);
    put_placement_fields(object, overlay);
    return object.build();
}

JsonValue to_json(const RenderText& text) {
    return ObjectBuilder()
        .put("id", text.id)
        .put("overlayId", text.overlayId)
        .put("parentId", text.parentId)
        .put("text", text.text)
        .put("graphemes", text.graphemes)
        .put("source", text.source)
        .put("timeline", text.timeline)
        .put("elapsedAtStart", text.elapsedAtStart)
        .put("typewriterCps", text.typewriterCps)
        .put("fontSize", text.fontSize)
        .put("maxWidth", text.maxWidth)
        .put("transform", text.transform)
        .put("showVideo", text.showVideo)
        .build();
}

JsonValue to_json(const TranscriptElement& element) {
    ObjectBuilder object;
    put_word_fields(object, element);
    return object.put("cutId", element.cutId)
        .put("pauseBounds", element.pauseBounds)
        .put("sentenceId", element.sentenceId)
        .build();
}

JsonValue to_json(const ProjectedWord& word) {
    ObjectBuilder object;
    put_word_fields(object, word);
    return object.build();
}

JsonValue to_json(const CaptionReveal& reveal) {
    return ObjectBuilder().put("at", reveal.at).put("graphemeCount", reveal.graphemeCount).build();
}

JsonValue to_json(const CaptionCue& cue) {
    return ObjectBuilder()
        .put("id", cue.id)
        .put("reveals", cue.reveals)
        .put("text", cue.text)
        .put("timeline", cue.timeline)
        .put("x", cue.x)
        .put("y", cue.y)
        .put("fontSize", cue.fontSize)
        .put("maxWidth", cue.maxWidth)
        .build();
}

JsonValue to_json(const RenderPlan& plan) {
    return ObjectBuilder()
        .put("revision", plan.revision)
        .put("duration", plan.duration)
        .put("output", plan.output)
        .put("assets", plan.assets)
        .put("clips", plan.clips)
        .put("texts", plan.texts)
        .put("elements", plan.elements)
        .put("spans", plan.spans)
        .put("overlays", plan.overlays)
        .put("captions", plan.captions)
        .put("words", plan.words)
        .build();
}

JsonValue to_json(const Snapshot& snapshot) {
    return ObjectBuilder()
        .put("project", snapshot.project)
        .put("renderPlan", snapshot.renderPlan)
        .put("canUndo", snapshot.canUndo)
        .put("canRedo", snapshot.canRedo)
        .put("undoAction", snapshot.undoAction)
        .put("redoAction", snapshot.redoAction)
        .build();
}

}  // namespace tessary::model
