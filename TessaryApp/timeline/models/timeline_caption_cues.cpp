/*
 * Links caption cues with the words and selections of the timeline by comparing times in seconds.
 * wordsInCue decides which cue a word belongs to, and both selecting a cue and lighting it go
 * through that rule, so a cue selected here lights up again by its words. selectWordsInCue alone
 * changes the geometry.
 */
#include "TessaryApp/timeline/models/timeline_caption_cues.hpp"

#include <algorithm>

namespace tessary::app::TimelineCaptionCues {

// The result points into the snapshot's plan and must not be kept beyond it. The band limits stay
// strict although the rectangles are grown by a point.
const model::CaptionCue* cueAtPoint(const TimelineGeometry& geometry, TimelinePoint point) {
    const auto& snapshot = geometry.snapshot;
    if (!snapshot || snapshot->plan().captions.empty() || point.y < TimelineGeometry::kStripTop ||
        point.y > TimelineGeometry::kStripBottom)
        return nullptr;
    for (const model::CaptionCue& cue : snapshot->plan().captions) {
        // An empty or reversed cue is skipped first, since growing its rectangle could still make
        // it hittable.
        if (cue.timeline.end > cue.timeline.start && geometry.cueRect(cue).grown(1, 1).contains(point)) return &cue;
    }
    return nullptr;
}

std::vector<model::TranscriptElement> wordsInCue(const TimelineGeometry& geometry, const model::CaptionCue& cue) {
    std::vector<model::TranscriptElement> words;
    if (!geometry.snapshot) return words;
    const double start = cue.timeline.start.seconds();
    const double end = cue.timeline.end.seconds();
    for (const model::TranscriptElement& element : geometry.snapshot->plan().elements) {
        // Using the midpoint gives a word that straddles two adjoining cues to just one of them.
        const double middle = (element.timeline.start.seconds() + element.timeline.end.seconds()) / 2;
        if (element.kind == "word" && middle >= start && middle < end) words.push_back(element);
    }
    return words;
}

std::optional<std::string> selectWordsInCue(TimelineGeometry& geometry, const model::CaptionCue& cue) {
    const std::vector<model::TranscriptElement> words = wordsInCue(geometry, cue);
    if (words.empty()) return std::nullopt;
    // Selections are cleared only after words were found, so a cue without words leaves them as
    // they were.
    geometry.selectedClipIDs.clear();
    geometry.selectedOverlayID.reset();
    geometry.selectedWordIDs.clear();
    for (const model::TranscriptElement& word : words) geometry.selectedWordIDs.insert(word.id);
    return words.front().id;
}

std::optional<std::string> currentCueID(const TimelineGeometry& geometry) {
    if (!geometry.snapshot) return std::nullopt;
    const double playhead = geometry.playhead;
    for (const model::CaptionCue& cue : geometry.snapshot->plan().captions) {
        if (cue.timeline.start.seconds() <= playhead && playhead < cue.timeline.end.seconds()) return cue.id;
    }
    return std::nullopt;
}

bool isCueSelected(const TimelineGeometry& geometry, const model::CaptionCue& cue) {
    const double start = cue.timeline.start.seconds();
    const double end = cue.timeline.end.seconds();
    const auto& range = geometry.selectionRange;
    // The tolerance keeps a range that merely touches a cue from lighting it: for a cue starting
    // at 2, a range ending at 2.00005 gives 2 < 1.99995, which is false.
    if (range && range->first < range->second) return start < range->second - 0.0001 && range->first + 0.0001 < end;
    const std::set<std::string>& selected = geometry.selectedWordIDs;
    if (selected.empty()) return false;
    return std::ranges::any_of(wordsInCue(geometry, cue), [&](const auto& word) { return selected.contains(word.id); });
}

}  // namespace tessary::app::TimelineCaptionCues
