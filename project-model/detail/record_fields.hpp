#pragma once

// Each mirror record's JSON fields, once: key and member in the record's order. The reader reads them in this
// order (so the first bad field is the one reported) and the writer writes them; an std::optional member is an
// optional key (missing or null reads as absent, absent is left out), every other member a required one.
// Private to the project-model target.

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "project-model/snapshot.hpp"

namespace tessary::model::detail {

template <class Record, class Member> struct Field {
    std::string_view key;
    Member Record::*member;
};

// RecordFields<Record>::list: a tuple of Field values; defined for every record read or written field by field.
template <class Record> struct RecordFields;

#define TESSARY_RECORD_FIELDS(Record, ...)                         \
    template <> struct RecordFields<Record> {                      \
        using R = Record;                                          \
        static constexpr auto list = std::make_tuple(__VA_ARGS__); \
    }
#define F(name) \
    Field { #name, &R::name }

TESSARY_RECORD_FIELDS(TimeRange, F(start), F(end));
TESSARY_RECORD_FIELDS(CoreError, F(code), F(message));
TESSARY_RECORD_FIELDS(Locator, F(kind), F(path));
TESSARY_RECORD_FIELDS(Asset, F(id), F(name), F(kind), F(locator), F(duration), F(width), F(height), F(hasAudio),
                      F(contentHash), F(projection));
TESSARY_RECORD_FIELDS(SphericalView, F(yaw), F(pitch), F(roll), F(verticalFov));
TESSARY_RECORD_FIELDS(Transform, F(x), F(y), F(scale), F(fit), F(sphere), F(reframe));
TESSARY_RECORD_FIELDS(Omission, F(id), F(source), F(transcriptId), F(atomIds));
TESSARY_RECORD_FIELDS(PauseEdit, F(transcriptId), F(atomId), F(retained));
TESSARY_RECORD_FIELDS(MainSegment, F(id), F(occurrenceId), F(assetId), F(source), F(originalSource), F(omissions),
                      F(pauses), F(showVideo), F(playAudio), F(volume), F(transform));
TESSARY_RECORD_FIELDS(OverlayContent, F(kind), F(assetId), F(sourceStart), F(text), F(fontSize), F(maxWidth),
                      F(elapsed), F(typewriterCps));
TESSARY_RECORD_FIELDS(Overlay, F(id), F(parentId), F(anchor), F(content), F(showVideo), F(playAudio), F(volume),
                      F(transform));
TESSARY_RECORD_FIELDS(Atom, F(id), F(text), F(range), F(kind));
TESSARY_RECORD_FIELDS(Transcript, F(id), F(assetId), F(generation), F(contentHash), F(engine), F(model),
                      F(boundaryPolicy), F(language), F(atoms));
TESSARY_RECORD_FIELDS(Correction, F(id), F(transcriptId), F(atomIds), F(text));
TESSARY_RECORD_FIELDS(CaptionSettings, F(enabled), F(fontSize), F(x), F(y), F(maxWidth));
TESSARY_RECORD_FIELDS(CaptionOverride, F(key), F(x), F(y), F(hidden));
TESSARY_RECORD_FIELDS(CaptionBreak, F(transcriptId), F(atomId));
TESSARY_RECORD_FIELDS(Output, F(width), F(height), F(fps), F(audioSampleRate));
TESSARY_RECORD_FIELDS(Project, F(schemaVersion), F(id), F(title), F(revision), F(assets), F(assetTitles), F(main),
                      F(overlays), F(transcripts), F(corrections), F(captionSettings), F(captionOverrides),
                      F(captionBreaks), F(assetColors), F(output));
TESSARY_RECORD_FIELDS(RenderClip, F(id), F(occurrenceId), F(assetId), F(originalSource), F(source), F(timeline),
                      F(colorIndex));
TESSARY_RECORD_FIELDS(RenderSpan, F(id), F(segmentId), F(occurrenceId), F(assetId), F(source), F(timeline),
                      F(showVideo), F(playAudio), F(volume), F(transform));
TESSARY_RECORD_FIELDS(RenderOverlay, F(id), F(overlayId), F(parentId), F(assetId), F(source), F(timeline), F(showVideo),
                      F(playAudio), F(volume), F(transform));
TESSARY_RECORD_FIELDS(RenderText, F(id), F(overlayId), F(parentId), F(text), F(graphemes), F(source), F(timeline),
                      F(elapsedAtStart), F(typewriterCps), F(fontSize), F(maxWidth), F(transform), F(showVideo));
TESSARY_RECORD_FIELDS(TranscriptElement, F(id), F(occurrenceId), F(segmentId), F(transcriptId), F(atomIds), F(text),
                      F(kind), F(source), F(timeline), F(partial), F(cutId), F(pauseBounds), F(sentenceId));
TESSARY_RECORD_FIELDS(ProjectedWord, F(id), F(occurrenceId), F(segmentId), F(transcriptId), F(atomIds), F(text),
                      F(kind), F(source), F(timeline), F(partial));
TESSARY_RECORD_FIELDS(CaptionReveal, F(at), F(graphemeCount));
TESSARY_RECORD_FIELDS(CaptionCue, F(id), F(reveals), F(text), F(timeline), F(x), F(y), F(fontSize), F(maxWidth));
TESSARY_RECORD_FIELDS(RenderPlan, F(revision), F(duration), F(output), F(assets), F(clips), F(texts), F(elements),
                      F(spans), F(overlays), F(captions), F(words));
TESSARY_RECORD_FIELDS(Snapshot, F(project), F(renderPlan), F(canUndo), F(canRedo), F(undoAction), F(redoAction));

#undef F
#undef TESSARY_RECORD_FIELDS

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {
    using Value = T;
};

}  // namespace tessary::model::detail
