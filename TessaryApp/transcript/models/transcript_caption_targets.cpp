/*
 * Works out which items a caption command acts on, from the selection, the focus, a clicked item
 * or the caret. Selections are sets of ids, so the items are scanned to get results in display
 * order. Document runs and items are matched by index: run i stands for item i. The edit builders
 * turn the chosen elements into hides or reverts, and nothing here changes the project.
 */
#include "TessaryApp/transcript/models/transcript_caption_targets.hpp"

#include <algorithm>

namespace tessary::app {
namespace {

// Every atom of the corrections touching the element's atoms, in project order.
std::vector<std::string> corrected_atoms(const model::Project* project, const model::TranscriptElement& element) {
    // Takes in the whole of each correction, even atoms outside the element: for an element with
    // a2 and a correction over a1, a2, a3, all three are returned. Overlapping corrections can
    // repeat an id.
    std::vector<std::string> ids;
    for (const model::Correction* c : corrections(project, element.transcriptId, element.atomIds))
        ids.insert(ids.end(), c->atomIds.begin(), c->atomIds.end());
    return ids;
}

}  // namespace

// The kind is checked as well because a pause can also have empty text.
bool is_hidden_word(const model::TranscriptElement& element) { return element.kind == "word" && element.text.empty(); }

std::vector<int> selected_word_items(const TranscriptItems& items, const std::set<std::string>& selected,
                                     const std::optional<std::string>& focused, std::optional<int> clicked) {
    std::vector<int> words;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == "word" && selected.contains(items[i].id)) words.push_back(static_cast<int>(i));
    if (!clicked) {
        // Focus counts only when no word is selected and no item was clicked.
        if (words.empty() && focused)
            for (std::size_t i = 0; i < items.size(); ++i)
                if (items[i].kind == "word" && items[i].id == *focused) words.push_back(static_cast<int>(i));
        return words;
    }
    const std::string& id = items[static_cast<std::size_t>(*clicked)].id;
    // A click inside the selection acts on all of it, a click elsewhere on the clicked item alone.
    // With words 3, 4 and 5 selected, clicking 4 gives all three and clicking 9 gives just 9. The
    // clicked index must be within the items.
    if (std::ranges::any_of(words, [&](int i) { return items[static_cast<std::size_t>(i)].id == id; })) return words;
    return {*clicked};
}

std::vector<editor::RevertTarget> original_caption_targets(const model::Project* project, const TranscriptItems& items,
                                                           const std::vector<int>& words) {
    std::vector<editor::RevertTarget> targets;
    for (int i : words) {
        const model::TranscriptElement& e = items[static_cast<std::size_t>(i)];
        const std::vector<std::string> ids = corrected_atoms(project, e);
        // Words without a correction have nothing to go back to and add no target.
        if (ids.empty()) continue;
        merge_revert_target(targets, e.transcriptId, ids);
    }
    return targets;
}

std::vector<model::TranscriptElement> hide_targets(const TranscriptItems& items, const std::vector<int>& words,
                                                   const TranscriptDocument& document, int caret) {
    std::vector<model::TranscriptElement> targets;
    for (int i : words)
        if (!items[static_cast<std::size_t>(i)].partial) targets.push_back(items[static_cast<std::size_t>(i)]);
    // The caret is tried also when words were selected but each was partial.
    if (!targets.empty()) return targets;
    const std::optional<int> r = document.runIndex(caret);
    // The index comes from the document, so it is checked against the items before it is used on
    // them.
    if (r && *r < static_cast<int>(items.size()) &&
        document.runs()[static_cast<std::size_t>(*r)].kind == TranscriptDocument::Kind::word &&
        !items[static_cast<std::size_t>(*r)].partial)
        targets.push_back(items[static_cast<std::size_t>(*r)]);
    return targets;
}

HideInCaptionsEdit hide_in_captions_edit(const model::Project* project,
                                         const std::vector<model::TranscriptElement>& targets) {
    HideInCaptionsEdit edit;
    // Also true for an empty list, which then yields an empty edit.
    if (std::ranges::all_of(targets, is_hidden_word)) {
        for (const model::TranscriptElement& e : targets) {
            const std::vector<std::string> ids = corrected_atoms(project, e);
            // Keeps one revert per transcript, adding only ids it does not yet hold.
            const auto pair = std::ranges::find_if(
                edit.reverts, [&](const editor::RevertTarget& t) { return t.transcriptId == e.transcriptId; });
            if (pair != edit.reverts.end()) {
                for (const std::string& id : ids)
                    if (std::ranges::count(pair->atomIds, id) == 0) pair->atomIds.push_back(id);
            } else if (!ids.empty()) {
                edit.reverts.push_back({e.transcriptId, distinct_ids(ids)});
            }
        }
        return edit;
    }
    std::set<std::string> seen;
    for (const model::TranscriptElement& e : targets) {
        // In a mixed selection the hidden words are left as they are, so one toggle brings the
        // whole selection to hidden.
        if (is_hidden_word(e)) continue;
        std::string key;
        // Elements covering the same atoms share a key such as "a1,a2" and are hidden once. The
        // empty text in the pair is what hides the words.
        for (const std::string& id : e.atomIds) key += (key.empty() ? "" : ",") + id;
        if (!seen.insert(key).second) continue;
        edit.hides.push_back({e, ""});
    }
    return edit;
}

std::vector<model::TranscriptElement> selected_deleted_elements(const TranscriptItems& items,
                                                                const std::set<std::string>& selected) {
    std::vector<model::TranscriptElement> result;
    std::set<std::string> seen;
    for (const model::TranscriptElement& e : items) {
        if (!selected.contains(e.id)) continue;
        // The first element stands for its cut within a segment: three elements of cut c1 in
        // segment s1 give one result, and c1 in s2 gives another. Without a cut id the element's
        // own id keeps it separate.
        if (seen.insert(e.segmentId + "/" + e.cutId.value_or(e.id)).second) result.push_back(e);
    }
    return result;
}

int selected_deleted_run_count(const TranscriptItems& items, const std::set<std::string>& selected) {
    int count = 0;
    const model::TranscriptElement* previous = nullptr;
    for (const model::TranscriptElement& e : items) {
        const bool chosen = e.kind == "deleted" && selected.contains(e.id);
        // A new run starts unless the item just before was also chosen and in the same segment.
        // Within one segment, deleted, deleted, word, deleted counts as 2 when all the cut words
        // are selected.
        if (chosen && !(previous && previous->segmentId == e.segmentId)) ++count;
        previous = chosen ? &e : nullptr;
    }
    return count;
}

std::optional<int> caption_break_item(const TranscriptDocument& document, const TranscriptItems& items, int caret) {
    const auto run = [&](int i) -> const TranscriptDocument::Run& {
        return document.runs()[static_cast<std::size_t>(i)];
    };
    const auto item = [&](int i) -> const model::TranscriptElement& { return items[static_cast<std::size_t>(i)]; };
    const int count = static_cast<int>(document.runs().size());
    std::optional<int> r = document.runIndex(caret);
    if (!r) {
        // A caret outside any run takes the first run that starts after it; past the last run
        // there is none.
        for (int i = 0; i < count; ++i)
            if (run(i).range.location > caret) {
                r = i;
                break;
            }
    }
    if (!r) return std::nullopt;
    std::optional<int> target;
    // For a word starting at 10, a caret at 10 picks that word, while a caret at 12 is already
    // inside it and moves on to the next word.
    if (run(*r).kind == TranscriptDocument::Kind::word && run(*r).range.location >= caret) {
        target = r;
    } else {
        for (int i = *r + 1; i < count; ++i) {
            if (run(i).kind != TranscriptDocument::Kind::word) continue;
            if (run(i).segmentId == run(*r).segmentId) target = i;
            // The search ends at the first following word even if its segment differs, so a break
            // never lands in a later clip.
            break;
        }
    }
    // Callers read the first atom of the result, so a word without atoms is refused.
    if (!target || item(*target).atomIds.empty()) return std::nullopt;
    std::optional<int> earlier;
    for (int i = *target - 1; i >= 0; --i)
        if (run(i).kind == TranscriptDocument::Kind::word) {
            earlier = i;
            break;
        }
    // A break needs an earlier word in the same segment to separate from, so a segment's first
    // word is refused.
    if (!earlier || item(*earlier).segmentId != item(*target).segmentId) return std::nullopt;
    return target;
}

}  // namespace tessary::app
