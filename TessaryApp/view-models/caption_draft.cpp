/*
 * Lets caption text that is still being edited stand in for the words it covers, and keeps it tied
 * to them as the project changes. The link is the draft's list of element ids: show_draft_in swaps
 * those elements for one merged word, and reconcile_draft checks the ids against a snapshot, then
 * keeps, re-aims or drops the draft. A separate test tells whether a text merely restores the
 * recognized words.
 */
#include "TessaryApp/view-models/caption_draft.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "TessaryApp/view-models/transcript_caption_rules.hpp"

namespace tessary::app {

// Needs at least one id in the draft. The times run from the start of `front` to the end of
// `back`, which may be the same element.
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

// The list holds only a raw pointer to the merged word, so the caller must keep the returned owner
// as long as it uses the list. Null means the draft's first id was not found and the list is
// unchanged.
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
    std::size_t removedBefore = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (ids.contains(elements[i]->id)) {
            if (!front) front = elements[i];
            back = elements[i];
            // Covered elements ahead of the first id shift the insertion point. For a, b, c, d and
            // draft ids c, b: `at` is 2, one is removed before it, and the result is a, merged, d.
            if (i < at) ++removedBefore;
            continue;
        }
        result.push_back(elements[i]);
    }
    auto merged = std::make_shared<const model::TranscriptElement>(draft_element(draft, *front, *back));
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(std::min(at - removedBefore, result.size())),
                  merged.get());
    elements = std::move(result);
    return merged;
}

void reconcile_draft(std::optional<CaptionDraft>& draft, const model::Snapshot& snapshot) {
    if (!draft) return;
    if (draft->committed) {
        draft.reset();
        return;
    }
    const std::unordered_set<std::string_view> ids(draft->ids.begin(), draft->ids.end());
    std::size_t count = 0;
    for (const model::TranscriptElement& e : snapshot.renderPlan.transcriptParts().elements)
        if (e.kind == "word" && ids.contains(e.id)) ++count;
    if (count == draft->ids.size()) return;
    // Some ids are gone, so the draft moves to the words of the same segment and transcript that
    // share an atom with its group. Its text is kept.
    std::vector<std::string> retargeted;
    for (const model::TranscriptElement& e : snapshot.renderPlan.transcriptParts().elements)
        if (e.kind == "word" && e.segmentId == draft->group.segmentId && e.transcriptId == draft->group.transcriptId &&
            shares_any_id(e.atomIds, draft->group.atomIds))
            retargeted.push_back(e.id);
    if (retargeted.empty()) {
        draft.reset();
    } else {
        draft->ids = std::move(retargeted);
    }
}

// True only if a single correction covers exactly these atoms, in any order. One that reaches past
// the group does not count, even when the text matches.
bool reverts_to_recognized(const model::Project* project, const model::TranscriptElement& group,
                           const std::string& text) {
    const std::vector<const model::Correction*> touching = corrections(project, group.transcriptId, group.atomIds);
    const auto asSet = [](const std::vector<std::string>& ids) {
        return std::set<std::string>(ids.begin(), ids.end());
    };
    return touching.size() == 1 && asSet(touching.front()->atomIds) == asSet(group.atomIds) &&
           text == recognizedText(project, group.transcriptId, group.atomIds);
}

}  // namespace tessary::app
