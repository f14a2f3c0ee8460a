#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_value.hpp"
#include "project-model/asset.hpp"
#include "project-model/media_time.hpp"
#include "project-model/output.hpp"
#include "project-model/transform.hpp"

namespace tessary::model {

// The render plan: the edit core's compiled timeline, held as an exact copy. The records carry no logic;
// they name each other only by id text, and kinds are kept as text.

// One main-sequence clip as placed on the timeline.
struct RenderClip {
    std::string id;
    std::string occurrenceId;
    std::string assetId;
    TimeRange originalSource;
    TimeRange source;
    TimeRange timeline;
    std::optional<std::int64_t> colorIndex;
    friend bool operator==(const RenderClip&, const RenderClip&) = default;
};

// One piece of a main-sequence clip that plays; the pieces of one clip share its segmentId.
struct RenderSpan {
    std::string id;
    std::string segmentId;
    std::string occurrenceId;
    std::string assetId;
    TimeRange source;
    TimeRange timeline;
    bool showVideo = false;
    bool playAudio = false;
    double volume = 0;
    Transform transform;
    friend bool operator==(const RenderSpan&, const RenderSpan&) = default;
};

// One placed piece of a media overlay; the pieces of one overlay share its overlayId.
struct RenderOverlay {
    std::string id;
    std::string overlayId;
    std::string parentId;
    std::string assetId;
    TimeRange source;
    TimeRange timeline;
    bool showVideo = false;
    bool playAudio = false;
    double volume = 0;
    Transform transform;
    friend bool operator==(const RenderOverlay&, const RenderOverlay&) = default;
};

// One placed piece of a text overlay.
struct RenderText {
    std::string id;
    std::string overlayId;
    std::string parentId;
    std::string text;
    std::vector<std::string> graphemes;
    TimeRange source;
    TimeRange timeline;
    MediaTime elapsedAtStart;
    std::optional<double> typewriterCps;
    double fontSize = 0;
    double maxWidth = 0;
    Transform transform;
    bool showVideo = false;
    friend bool operator==(const RenderText&, const RenderText&) = default;
};

// One element of the transcript as the user sees it: "word", "pause" or "deleted".
struct TranscriptElement {
    std::string id;
    std::string occurrenceId;
    std::string segmentId;
    std::string transcriptId;
    std::vector<std::string> atomIds;
    std::string text;
    std::string kind;
    TimeRange source;
    TimeRange timeline;
    bool partial = false;
    std::optional<std::string> cutId;
    std::optional<TimeRange> pauseBounds;
    std::optional<std::string> sentenceId;
    friend bool operator==(const TranscriptElement&, const TranscriptElement&) = default;
};

// A word or pause that plays, projected onto the timeline.
struct ProjectedWord {
    std::string id;
    std::string occurrenceId;
    std::string segmentId;
    std::string transcriptId;
    std::vector<std::string> atomIds;
    std::string text;
    std::string kind;
    TimeRange source;
    TimeRange timeline;
    bool partial = false;
    friend bool operator==(const ProjectedWord&, const ProjectedWord&) = default;
};

// From `at` on, the first graphemeCount grapheme clusters of the cue's text are visible.
struct CaptionReveal {
    MediaTime at;
    std::int64_t graphemeCount = 0;
    friend bool operator==(const CaptionReveal&, const CaptionReveal&) = default;
};

// One caption phrase with its reveal times.
struct CaptionCue {
    std::string id;
    std::vector<CaptionReveal> reveals;
    std::string text;
    TimeRange timeline;
    double x = 0;
    double y = 0;
    double fontSize = 0;
    double maxWidth = 0;
    friend bool operator==(const CaptionCue&, const CaptionCue&) = default;
};

// The compiled plan. The core's "sentences" list is not kept.
struct RenderPlan {
    std::uint64_t revision = 0;
    MediaTime duration;
    Output output;
    std::vector<Asset> assets;
    std::vector<RenderClip> clips;
    std::vector<RenderText> texts;
    std::vector<TranscriptElement> elements;
    std::vector<RenderSpan> spans;
    std::vector<RenderOverlay> overlays;
    std::vector<CaptionCue> captions;
    std::vector<ProjectedWord> words;
    friend bool operator==(const RenderPlan&, const RenderPlan&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const RenderClip& clip);
[[nodiscard]] platform::JsonValue to_json(const RenderSpan& span);
[[nodiscard]] platform::JsonValue to_json(const RenderOverlay& overlay);
[[nodiscard]] platform::JsonValue to_json(const RenderText& text);
[[nodiscard]] platform::JsonValue to_json(const TranscriptElement& element);
[[nodiscard]] platform::JsonValue to_json(const ProjectedWord& word);
[[nodiscard]] platform::JsonValue to_json(const CaptionReveal& reveal);
[[nodiscard]] platform::JsonValue to_json(const CaptionCue& cue);
[[nodiscard]] platform::JsonValue to_json(const RenderPlan& plan);

}  // namespace tessary::model
