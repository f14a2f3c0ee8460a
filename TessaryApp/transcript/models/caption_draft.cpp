/*
 * Turns a choice of transcript items into one span of caption words, shows a draft as a single
 * word in the element list, and keeps that draft attached to its words as snapshots change.
 * Matching by transcript, segment and shared atom ids both widens a new span and finds a draft's
 * words again after their ids change. The display step works on borrowed element pointers and
 * hands back the owner of the one element it creates.
 */
#include "TessaryApp/transcript/models/caption_draft.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "TessaryApp/transcript/models/transcript_caption_rules.hpp"

namespace tessary::app {

// One shared atom is enough; the atom lists need not be equal. The indices are not checked here,
// so callers keep them within the list.
bool shares_caption_group(const TranscriptItems& items, int a, int b) {
    const model::TranscriptElement& x = items[static_cast<std::size_t>(a)];
    const model::TranscriptElement& y = items[static_cast<std::size_t>(b)];
    return x.kind == "word" && y.kind == "word" && x.transcriptId == y.transcriptId && x.segmentId == y.segmentId &&
           shares_any_id(x.atomIds, y.atomIds);
}

// Needs at least one chosen index, in any order. Gaps are filled and both ends widen over words of
// the same caption: {5, 3} gives 3 to 5, and 3 to 6 when item 6 shares an atom with item 5.
std::expected<DraftSpan, DraftRefusal> draft_span(const TranscriptItems& items, const std::vector<int>& chosen) {
    int first = *std::ranges::min_element(chosen);
    int last = *std::ranges::max_element(chosen);
    while (first > 0 && shares_caption_group(items, first - 1, first)) --first;
    while (last + 1 < static_cast<int>(items.size()) && shares_caption_group(items, last, last + 1)) ++last;
    // Unchosen items inside the gaps are tested too, so a pause between two chosen words refuses
    // the span. The refusal carries the index of the first offending item.
    for (int i = first; i <= last; ++i) {
        const std::string& kind = items[static_cast<std::size_t>(i)].kind;
        if (kind == "word") continue;
        return std::unexpected(DraftRefusal{std::string(kind == "pause"     ? kCaptionPause
                                                        : kind == "deleted" ? kCaptionWordsCut
                                                                            : kCaptionOneClip),
                                            i});
    }
    std::vector<int> span;
    for (int i = first; i <= last; ++i) span.push_back(i);
    // Even a span made up only of words can be refused here; that refusal is reported at the
    // span's first item.
    auto group = captionGroup(items, span);
    if (!group) return std::unexpected(DraftRefusal{group.error().message, first});
    group->atomIds = distinct_ids(group->atomIds);
    return DraftSpan{first, last, std::move(*group)};
}

// Takes its times from the outer elements, so front must come before back: 1.0 to 1.4 and 1.9 to
// 2.3 merge into 1.0 to 2.3. It reuses the first draft id, so the list still holds an element with
// that id.
model::TranscriptElement draft_element(const CaptionDraft& draft, const model::TranscriptElement& front,
                                       const model::TranscriptElement& back) {
    model::TranscriptElement merged = draft.group;
    merged.id = draft.ids.front();
    merged.kind = "word";
    merged.text = to_utf8(draft.text);
    merged.partial = false;
    merged.cutId.reset();
    merged.source = {front.source.start, back.source.end};
    merged.timeline = {front.timeline.start, back.timeline.end};
    return merged;
}

// The list receives a raw pointer to the merged element, so the caller must hold the returned
// pointer for as long as it uses the list. Null means the draft's first id was not found and the
// list is unchanged.
std::shared_ptr<const model::TranscriptElement> show_draft_in(std::vector<const model::TranscriptElement*>& elements,
                                                              const CaptionDraft& draft) {
    const auto first =
        std::ranges::find_if(elements, [&](const model::TranscriptElement* e) { return e->id == draft.ids.front(); });
    if (first == elements.end()) return nullptr;
    const std::unordered_set<std::string_view> ids(draft.ids.begin(), draft.ids.end());
    const std::size_t at = static_cast<std::size_t>(first - elements.begin());
    std::vector<const model::TranscriptElement*> result;
    result.reserve(elements.size());
    const model::TranscriptElement* front = nullptr;
    const model::TranscriptElement* back = nullptr;
    // The first draft id need not be the earliest element, so the insert position is reduced by
    // the drafted elements removed ahead of it. With a, b, c, d and draft ids c, b, position 2
    // becomes 1 and the result is a, merged, d.
    std::size_t removedBefore = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (ids.contains(elements[i]->id)) {
            if (!front) front = elements[i];
            back = elements[i];
            if (i < at) ++removedBefore;
            continue;
        }
        result.push_back(elements[i]);
    }
    // Both pointers are set by now, because the element found above has its id in the set.
    auto merged = std::make_shared<const model::TranscriptElement>(draft_element(draft, *front, *back));
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(std::min(at - removedBefore, result.size())),
                  merged.get());
    elements = std::move(result);
    return merged;
}

void reconcile_draft(std::optional<CaptionDraft>& draft, const model::Snapshot& snapshot) {
    if (!draft) return;
    // A committed draft lasts only until the next reconcile, whatever the snapshot holds.
    if (draft->committed) {
        draft.reset();
        return;
    }
    const std::unordered_set<std::string_view> ids(draft->ids.begin(), draft->ids.end());
    std::size_t count = 0;
    for (const model::TranscriptElement& e : snapshot.renderPlan.transcriptParts().elements)
        if (e.kind == "word" && ids.contains(e.id)) ++count;
    // Every drafted word is still present, so the ids stay as they are. Losing even one leads to
    // the search by caption below.
    if (count == draft->ids.size()) return;
    std::vector<std::string> retargeted;
    for (const model::TranscriptElement& e : snapshot.renderPlan.transcriptParts().elements)
        if (e.kind == "word" && e.segmentId == draft->group.segmentId && e.transcriptId == draft->group.transcriptId &&
            shares_any_id(e.atomIds, draft->group.atomIds))
            retargeted.push_back(e.id);
    if (retargeted.empty()) {
        draft.reset();
    } else {
        // Only the ids change, now in snapshot order; the typed text and the group stay, so later
        // snapshots are matched against the same atoms.
        draft->ids = std::move(retargeted);
    }
}

bool reverts_to_recognized(const model::Project* project, const model::TranscriptElement& group,
                           const std::string& text) {
    const std::vector<const model::Correction*> touching = corrections(project, group.transcriptId, group.atomIds);
    const auto asSet = [](const std::vector<std::string>& ids) {
        return std::set<std::string>(ids.begin(), ids.end());
    };
    // The size test must come first, since front() needs an element. Sets make atom order and
    // repeats irrelevant, but a correction over a, b and c does not match a group of a and b, even
    // when the text equals the recognized words.
    return touching.size() == 1 && asSet(touching.front()->atomIds) == asSet(group.atomIds) &&
           text == recognizedText(project, group.transcriptId, group.atomIds);
}

}  // namespace tessary::app
