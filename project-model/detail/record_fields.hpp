#pragma once

// Each mirror record's JSON fields, once: key and member in the record's order. The reader reads them in this
// order (so the first bad field is the one reported) and the writer writes them; an std::optional member is an
// optional key (missing or null reads as absent, absent is left out), every other member a required one.
// Private to the project-model target.

#include <algorithm>
#include <array>
#include <cstddef>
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

// A record's keys, and the search for the field of an object member's key. The slots are kept in their keys'
// byte order: the edit core writes keys sorted, so the search for a member's slot starts after the previous
// member's and nearly always ends at its first step; any order finds the one slot of a key.
template <class Record> struct RecordKeys {
    static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<Record>::list)>>;
    static constexpr auto keys =
        std::apply([](const auto&... field) { return std::array<std::string_view, count>{field.key...}; },
                   RecordFields<Record>::list);
    static constexpr auto by_key = [] {
        std::array<std::size_t, count> order{};
        for (std::size_t i = 0; i < count; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        return order;
    }();

    // The field index of `key`, none for a key of no field. `next` is where the search starts (0 for an object's
    // first member) and is moved past the slot found.
    static std::optional<std::size_t> slot(std::string_view key, std::size_t& next) {
        return slot_where([key](std::string_view wanted) { return wanted == key; }, next);
    }
    // The same for a key known only by `is`, which tells whether it is the one given.
    template <class Is> static std::optional<std::size_t> slot_where(Is is, std::size_t& next) {
        for (std::size_t step = 0; step < count; ++step) {
            const std::size_t at = next + step < count ? next + step : next + step - count;
            if (is(keys[by_key[at]])) {
                next = at + 1 < count ? at + 1 : 0;
                return by_key[at];
            }
        }
        return std::nullopt;
    }
};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {
    using Value = T;
};

}  // namespace tessary::model::detail
