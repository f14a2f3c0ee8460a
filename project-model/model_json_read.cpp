// Reading every model record from JSON text, field by field in each record's order.

#include "project-model/model_json.hpp"

#include "project-model/detail/json_read.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::model::detail {

std::string_view describe(Element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::ARRAY: return "an array";
    case Type::OBJECT: return "an object";
    case Type::INT64: return "an integer";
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

ModelError at_key(ModelError error, std::string_view key) {
    std::string path(key);
    if (!error.path.empty() && error.path.front() != '[') path += '.';
    error.path = path + error.path;
    return error;
}

ModelError at_index(ModelError error, std::size_t index) {
    std::string path = "[" + std::to_string(index) + "]";
    if (!error.path.empty() && error.path.front() != '[') path += '.';
    error.path = path + error.path;
    return error;
}

template <>
struct JsonRead<MediaTime> {
    static Result<MediaTime> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        auto value = TRY(object.required<std::int64_t>("value"));
        auto timescale = TRY(object.required<std::int64_t>("timescale"));
        return MediaTime::create(value, timescale);  // an unreduced time is reduced; an out-of-range one refused
    }
};

template <>
struct JsonRead<TimeRange> {
    static Result<TimeRange> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        TimeRange range;
        range.start = TRY(object.required<MediaTime>("start"));
        range.end = TRY(object.required<MediaTime>("end"));
        return range;
    }
};

template <>
struct JsonRead<CoreError> {
    static Result<CoreError> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        CoreError error;
        error.code = TRY(object.required<std::string>("code"));
        error.message = TRY(object.required<std::string>("message"));
        return error;
    }
};

template <>
struct JsonRead<Locator> {
    static Result<Locator> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Locator locator;
        locator.kind = TRY(object.required<std::string>("kind"));
        locator.path = TRY(object.required<std::string>("path"));
        return locator;
    }
};

template <>
struct JsonRead<Asset> {
    static Result<Asset> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Asset asset;
        asset.id = TRY(object.required<std::string>("id"));
        asset.name = TRY(object.required<std::string>("name"));
        asset.kind = TRY(object.required<std::string>("kind"));
        asset.locator = TRY(object.required<Locator>("locator"));
        asset.duration = TRY(object.required<MediaTime>("duration"));
        asset.width = TRY(object.required<std::int64_t>("width"));
        asset.height = TRY(object.required<std::int64_t>("height"));
        asset.hasAudio = TRY(object.required<bool>("hasAudio"));
        asset.contentHash = TRY(object.optional<std::string>("contentHash"));
        asset.projection = TRY(object.optional<std::string>("projection"));
        return asset;
    }
};

template <>
struct JsonRead<SphericalView> {
    static Result<SphericalView> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        SphericalView view;
        view.yaw = TRY(object.required<double>("yaw"));
        view.pitch = TRY(object.required<double>("pitch"));
        view.roll = TRY(object.required<double>("roll"));
        view.verticalFov = TRY(object.required<double>("verticalFov"));
        return view;
    }
};

template <>
struct JsonRead<Transform> {
    static Result<Transform> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Transform transform;
        transform.x = TRY(object.required<double>("x"));
        transform.y = TRY(object.required<double>("y"));
        transform.scale = TRY(object.required<double>("scale"));
        transform.fit = TRY(object.required<std::string>("fit"));
        transform.sphere = TRY(object.optional<SphericalView>("sphere"));
        transform.reframe = TRY(object.optional<std::string>("reframe"));
        return transform;
    }
};

template <>
struct JsonRead<Omission> {
    static Result<Omission> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Omission omission;
        omission.id = TRY(object.required<std::string>("id"));
        omission.source = TRY(object.required<TimeRange>("source"));
        omission.transcriptId = TRY(object.required<std::string>("transcriptId"));
        omission.atomIds = TRY(object.required<std::vector<std::string>>("atomIds"));
        return omission;
    }
};

template <>
struct JsonRead<PauseEdit> {
    static Result<PauseEdit> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        PauseEdit pause;
        pause.transcriptId = TRY(object.required<std::string>("transcriptId"));
        pause.atomId = TRY(object.required<std::string>("atomId"));
        pause.retained = TRY(object.required<TimeRange>("retained"));
        return pause;
    }
};

template <>
struct JsonRead<MainSegment> {
    static Result<MainSegment> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        MainSegment segment;
        segment.id = TRY(object.required<std::string>("id"));
        segment.occurrenceId = TRY(object.required<std::string>("occurrenceId"));
        segment.assetId = TRY(object.required<std::string>("assetId"));
        segment.source = TRY(object.required<TimeRange>("source"));
        segment.originalSource = TRY(object.required<TimeRange>("originalSource"));
        segment.omissions = TRY(object.required<std::vector<Omission>>("omissions"));
        segment.pauses = TRY(object.required<std::vector<PauseEdit>>("pauses"));
        segment.showVideo = TRY(object.required<bool>("showVideo"));
        segment.playAudio = TRY(object.required<bool>("playAudio"));
        segment.volume = TRY(object.required<double>("volume"));
        segment.transform = TRY(object.required<Transform>("transform"));
        return segment;
    }
};

template <>
struct JsonRead<OverlayContent> {
    static Result<OverlayContent> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        OverlayContent content;
        content.kind = TRY(object.required<std::string>("kind"));
        content.assetId = TRY(object.optional<std::string>("assetId"));
        content.sourceStart = TRY(object.optional<MediaTime>("sourceStart"));
        content.text = TRY(object.optional<std::string>("text"));
        content.fontSize = TRY(object.optional<double>("fontSize"));
        content.maxWidth = TRY(object.optional<double>("maxWidth"));
        content.elapsed = TRY(object.optional<MediaTime>("elapsed"));
        content.typewriterCps = TRY(object.optional<double>("typewriterCps"));
        return content;
    }
};

template <>
struct JsonRead<Overlay> {
    static Result<Overlay> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Overlay overlay;
        overlay.id = TRY(object.required<std::string>("id"));
        overlay.parentId = TRY(object.required<std::string>("parentId"));
        overlay.anchor = TRY(object.required<TimeRange>("anchor"));
        overlay.content = TRY(object.required<OverlayContent>("content"));
        overlay.showVideo = TRY(object.required<bool>("showVideo"));
        overlay.playAudio = TRY(object.required<bool>("playAudio"));
        overlay.volume = TRY(object.required<double>("volume"));
        overlay.transform = TRY(object.required<Transform>("transform"));
        return overlay;
    }
};

template <>
struct JsonRead<Atom> {
    static Result<Atom> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Atom atom;
        atom.id = TRY(object.required<std::string>("id"));
        atom.text = TRY(object.required<std::string>("text"));
        atom.range = TRY(object.required<TimeRange>("range"));
        atom.kind = TRY(object.required<std::string>("kind"));
        return atom;
    }
};

template <>
struct JsonRead<Transcript> {
    static Result<Transcript> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Transcript transcript;
        transcript.id = TRY(object.required<std::string>("id"));
        transcript.assetId = TRY(object.required<std::string>("assetId"));
        transcript.generation = TRY(object.required<std::uint64_t>("generation"));
        transcript.contentHash = TRY(object.optional<std::string>("contentHash"));
        transcript.engine = TRY(object.required<std::string>("engine"));
        transcript.model = TRY(object.required<std::string>("model"));
        transcript.boundaryPolicy = TRY(object.required<std::string>("boundaryPolicy"));
        transcript.language = TRY(object.required<std::string>("language"));
        transcript.atoms = TRY(object.required<std::vector<Atom>>("atoms"));
        return transcript;
    }
};

template <>
struct JsonRead<Correction> {
    static Result<Correction> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Correction correction;
        correction.id = TRY(object.required<std::string>("id"));
        correction.transcriptId = TRY(object.required<std::string>("transcriptId"));
        correction.atomIds = TRY(object.required<std::vector<std::string>>("atomIds"));
        correction.text = TRY(object.required<std::string>("text"));
        return correction;
    }
};

template <>
struct JsonRead<CaptionSettings> {
    static Result<CaptionSettings> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        CaptionSettings settings;
        settings.enabled = TRY(object.required<bool>("enabled"));
        settings.fontSize = TRY(object.required<double>("fontSize"));
        settings.x = TRY(object.required<double>("x"));
        settings.y = TRY(object.required<double>("y"));
        settings.maxWidth = TRY(object.required<double>("maxWidth"));
        return settings;
    }
};

template <>
struct JsonRead<CaptionOverride> {
    static Result<CaptionOverride> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        CaptionOverride captionOverride;
        captionOverride.key = TRY(object.required<std::string>("key"));
        captionOverride.x = TRY(object.optional<double>("x"));
        captionOverride.y = TRY(object.optional<double>("y"));
        captionOverride.hidden = TRY(object.optional<bool>("hidden"));
        return captionOverride;
    }
};

template <>
struct JsonRead<CaptionBreak> {
    static Result<CaptionBreak> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        CaptionBreak captionBreak;
        captionBreak.transcriptId = TRY(object.required<std::string>("transcriptId"));
        captionBreak.atomId = TRY(object.required<std::string>("atomId"));
        return captionBreak;
    }
};

template <>
struct JsonRead<Output> {
    static Result<Output> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Output output;
        output.width = TRY(object.required<std::int64_t>("width"));
        output.height = TRY(object.required<std::int64_t>("height"));
        output.fps = TRY(object.required<std::int64_t>("fps"));
        output.audioSampleRate = TRY(object.required<std::int64_t>("audioSampleRate"));
        return output;
    }
};

template <>
struct JsonRead<OutputPreset> {
    static Result<OutputPreset> read(Element element) {
        auto text = TRY(JsonRead<std::string>::read(element));
        auto preset = outputPresetFromRawValue(text);
        if (!preset) return std::unexpected(ModelError::json("unknown output preset `" + text + "`"));
        return *preset;
    }
};

template <>
struct JsonRead<Project> {
    static Result<Project> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Project project;
        project.schemaVersion = TRY(object.required<std::int64_t>("schemaVersion"));
        project.id = TRY(object.required<std::string>("id"));
        project.title = TRY(object.required<std::string>("title"));
        project.revision = TRY(object.required<std::uint64_t>("revision"));
        project.assets = TRY(object.required<std::vector<Asset>>("assets"));
        project.assetTitles = TRY((object.optional<std::map<std::string, std::string>>("assetTitles")));
        project.main = TRY(object.required<std::vector<MainSegment>>("main"));
        project.overlays = TRY(object.required<std::vector<Overlay>>("overlays"));
        project.transcripts = TRY(object.required<std::vector<Transcript>>("transcripts"));
        project.corrections = TRY(object.required<std::vector<Correction>>("corrections"));
        project.captionSettings = TRY(object.required<CaptionSettings>("captionSettings"));
        project.captionOverrides = TRY(object.required<std::vector<CaptionOverride>>("captionOverrides"));
        project.captionBreaks = TRY(object.optional<std::vector<CaptionBreak>>("captionBreaks"));
        project.assetColors = TRY((object.optional<std::map<std::string, std::int64_t>>("assetColors")));
        project.output = TRY(object.required<Output>("output"));
        return project;
    }
};

template <>
struct JsonRead<RenderClip> {
    static Result<RenderClip> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        RenderClip clip;
        clip.id = TRY(object.required<std::string>("id"));
        clip.occurrenceId = TRY(object.required<std::string>("occurrenceId"));
        clip.assetId = TRY(object.required<std::string>("assetId"));
        clip.originalSource = TRY(object.required<TimeRange>("originalSource"));
        clip.source = TRY(object.required<TimeRange>("source"));
        clip.timeline = TRY(object.required<TimeRange>("timeline"));
        clip.colorIndex = TRY(object.optional<std::int64_t>("colorIndex"));
        return clip;
    }
};

// The fields that spans and media-overlay pieces share after their first three, in their order.
template <class Record>
Result<void> read_placement_fields(const ObjectReader& object, Record& record) {
    record.assetId = TRY(object.required<std::string>("assetId"));
    record.source = TRY(object.required<TimeRange>("source"));
    record.timeline = TRY(object.required<TimeRange>("timeline"));
    record.showVideo = TRY(object.required<bool>("showVideo"));
    record.playAudio = TRY(object.required<bool>("playAudio"));
    record.volume = TRY(object.required<double>("volume"));
    record.transform = TRY(object.required<Transform>("transform"));
    return {};
}

template <>
struct JsonRead<RenderSpan> {
    static Result<RenderSpan> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        RenderSpan span;
        span.id = TRY(object.required<std::string>("id"));
        span.segmentId = TRY(object.required<std::string>("segmentId"));
        span.occurrenceId = TRY(object.required<std::string>("occurrenceId"));
        TRY_VOID(read_placement_fields(object, span));
        return span;
    }
};

template <>
struct JsonRead<RenderOverlay> {
    static Result<RenderOverlay> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        RenderOverlay overlay;
        overlay.id = TRY(object.required<std::string>("id"));
        overlay.overlayId = TRY(object.required<std::string>("overlayId"));
        overlay.parentId = TRY(object.required<std::string>("parentId"));
        TRY_VOID(read_placement_fields(object, overlay));
        return overlay;
    }
};

template <>
struct JsonRead<RenderText> {
    static Result<RenderText> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        RenderText text;
        text.id = TRY(object.required<std::string>("id"));
        text.overlayId = TRY(object.required<std::string>("overlayId"));
        text.parentId = TRY(object.required<std::string>("parentId"));
        text.text = TRY(object.required<std::string>("text"));
        text.graphemes = TRY(object.required<std::vector<std::string>>("graphemes"));
        text.source = TRY(object.required<TimeRange>("source"));
        text.timeline = TRY(object.required<TimeRange>("timeline"));
        text.elapsedAtStart = TRY(object.required<MediaTime>("elapsedAtStart"));
        text.typewriterCps = TRY(object.optional<double>("typewriterCps"));
        text.fontSize = TRY(object.required<double>("fontSize"));
        text.maxWidth = TRY(object.required<double>("maxWidth"));
        text.transform = TRY(object.required<Transform>("transform"));
        text.showVideo = TRY(object.required<bool>("showVideo"));
        return text;
    }
};

// The ten fields that transcript elements and projected words share, in their order.
template <class Record>
Result<void> read_word_fields(const ObjectReader& object, Record& record) {
    record.id = TRY(object.required<std::string>("id"));
    record.occurrenceId = TRY(object.required<std::string>("occurrenceId"));
    record.segmentId = TRY(object.required<std::string>("segmentId"));
    record.transcriptId = TRY(object.required<std::string>("transcriptId"));
    record.atomIds = TRY(object.required<std::vector<std::string>>("atomIds"));
    record.text = TRY(object.required<std::string>("text"));
    record.kind = TRY(object.required<std::string>("kind"));
    record.source = TRY(object.required<TimeRange>("source"));
    record.timeline = TRY(object.required<TimeRange>("timeline"));
    record.partial = TRY(object.required<bool>("partial"));
    return {};
}

template <>
struct JsonRead<TranscriptElement> {
    static Result<TranscriptElement> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        TranscriptElement record;
        TRY_VOID(read_word_fields(object, record));
        record.cutId = TRY(object.optional<std::string>("cutId"));
        record.pauseBounds = TRY(object.optional<TimeRange>("pauseBounds"));
        record.sentenceId = TRY(object.optional<std::string>("sentenceId"));
        return record;
    }
};

template <>
struct JsonRead<ProjectedWord> {
    static Result<ProjectedWord> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        ProjectedWord record;
        TRY_VOID(read_word_fields(object, record));
        return record;
    }
};

template <>
struct JsonRead<CaptionReveal> {
    static Result<CaptionReveal> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        CaptionReveal reveal;
        reveal.at = TRY(object.required<MediaTime>("at"));
        reveal.graphemeCount = TRY(object.required<std::int64_t>("graphemeCount"));
        return reveal;
    }
};

template <>
struct JsonRead<CaptionCue> {
    static Result<CaptionCue> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        CaptionCue cue;
        cue.id = TRY(object.required<std::string>("id"));
        cue.reveals = TRY(object.required<std::vector<CaptionReveal>>("reveals"));
        cue.text = TRY(object.required<std::string>("text"));
        cue.timeline = TRY(object.required<TimeRange>("timeline"));
        cue.x = TRY(object.required<double>("x"));
        cue.y = TRY(object.required<double>("y"));
        cue.fontSize = TRY(object.required<double>("fontSize"));
        cue.maxWidth = TRY(object.required<double>("maxWidth"));
        return cue;
    }
};

template <>
struct JsonRead<RenderPlan> {
    static Result<RenderPlan> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        RenderPlan plan;
        plan.revision = TRY(object.required<std::uint64_t>("revision"));
        plan.duration = TRY(object.required<MediaTime>("duration"));
        plan.output = TRY(object.required<Output>("output"));
        plan.assets = TRY(object.required<std::vector<Asset>>("assets"));
        plan.clips = TRY(object.required<std::vector<RenderClip>>("clips"));
        plan.texts = TRY(object.required<std::vector<RenderText>>("texts"));
        plan.elements = TRY(object.required<std::vector<TranscriptElement>>("elements"));
        plan.spans = TRY(object.required<std::vector<RenderSpan>>("spans"));
        plan.overlays = TRY(object.required<std::vector<RenderOverlay>>("overlays"));
        plan.captions = TRY(object.required<std::vector<CaptionCue>>("captions"));
        plan.words = TRY(object.required<std::vector<ProjectedWord>>("words"));
        return plan;
    }
};

template <>
struct JsonRead<Snapshot> {
    static Result<Snapshot> read(Element element) {
        auto object = TRY(ObjectReader::open(element));
        Snapshot snapshot;
        snapshot.project = TRY(object.required<Project>("project"));
        snapshot.renderPlan = TRY(object.required<RenderPlan>("renderPlan"));
        snapshot.canUndo = TRY(object.required<bool>("canUndo"));
        snapshot.canRedo = TRY(object.required<bool>("canRedo"));
        snapshot.undoAction = TRY(object.optional<std::string>("undoAction"));
        snapshot.redoAction = TRY(object.optional<std::string>("redoAction"));
        return snapshot;
    }
};

Result<Snapshot> decode_reply(std::string_view reply) {
    simdjson::dom::parser parser;
    Element root;
    if (auto error = parser.parse(reply.data(), reply.size()).get(root))
        return std::unexpected(ModelError::json(std::string("reply does not parse: ") + simdjson::error_message(error)));
    auto envelope = TRY(ObjectReader::open(root));
    bool ok = TRY(envelope.required<bool>("ok"));
    auto value = TRY(envelope.optional<Snapshot>("value"));
    auto failure = TRY(envelope.optional<CoreError>("error"));
    if (ok && value) return std::move(*value);  // an error beside a value is ignored
    if (!ok && failure) return std::unexpected(ModelError::core(std::move(*failure)));
    return std::unexpected(ModelError::nativeFailure(failure ? failure->message : "The edit could not be applied."));
}

}  // namespace tessary::model::detail

namespace tessary::model {

template <class T>
Result<T> decode(std::string_view json) {
    return detail::decode_text<T>(json);
}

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
