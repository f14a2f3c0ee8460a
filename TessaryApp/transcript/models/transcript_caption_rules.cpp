/*
 * Decides whether a set of words can be captioned together and whether a text is allowed, and
 * finds the recognised words and corrections behind a list of atoms. The functions keep no state
 * and report a refusal as a returned sentence. A caption edit is described by the group
 * captionGroup builds, while corrections and merge_revert_target serve the way back to the
 * recognised words.
 */
#include "TessaryApp/transcript/models/transcript_caption_rules.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "TessaryApp/kit/models/transcript_text.hpp"

namespace tessary::app {
bool shares_any_id(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::ranges::any_of(a, [&](const std::string& id) { return std::ranges::count(b, id) > 0; });
}

std::string caption_too_many_words_message() {
    return "Edit the caption of up to " + std::to_string(kCaptionAtomLimit) + " words at a time.";
}

std::string caption_too_long_message() {
    return "A caption can be up to " + std::to_string(kCaptionCharacterLimit) + " characters.";
}

// The checks run from the narrowest reason to the widest, and the first that fails supplies the
// message: empty group, partial word, mixed clips, then what lies between the words, and last the
// atom count.
std::expected<model::TranscriptElement, CaptionRefusal> captionGroup(const TranscriptItems& items,
                                                                     const std::vector<int>& group) {
    const auto refuse = [](std::string_view message) { return std::unexpected(CaptionRefusal{std::string(message)}); };
    if (group.empty()) return refuse(kCaptionSelectWords);
    // at() throws on an index outside the items instead of reading past them.
    const auto item = [&](int i) -> const model::TranscriptElement& { return items.at(static_cast<std::size_t>(i)); };
    const model::TranscriptElement& first = item(group.front());
    for (int i : group)
        if (item(i).partial) return refuse(kCaptionPartCut);
    for (int i : group) {
        const model::TranscriptElement& e = item(i);
        if (e.occurrenceId != first.occurrenceId || e.segmentId != first.segmentId ||
            e.transcriptId != first.transcriptId)
            return refuse(kCaptionOneClip);
    }
    const auto position = [&](const std::string& id) {
        return std::ranges::find_if(items, [&](const model::TranscriptElement& e) { return e.id == id; });
    };
    // The span is walked in the items' own order, so items the group skips are examined too. If
    // the last word lies before the first, the walk is left out.
    const auto from = position(first.id);
    const auto to = position(item(group.back()).id);
    if (from != items.end() && to != items.end() && to >= from) {
        bool pause = false;
        for (auto e = from; e <= to; ++e) {
            if (e->kind == "deleted") return refuse(kCaptionWordsCut);
            if (e != from) {
                const auto previous = std::prev(e);
                // Neighbours that play on unbroken are equally far apart in source and timeline. A
                // source gap of 0.3 s with a timeline gap of 0.1 s means 0.2 s is gone, so the
                // group is refused; the tolerance absorbs floating-point error.
                const double sourceGap = e->source.start.seconds() - previous->source.end.seconds();
                const double timelineGap = e->timeline.start.seconds() - previous->timeline.end.seconds();
                if (std::abs(sourceGap - timelineGap) >= 1e-6) return refuse(kCaptionWordsCut);
            }
            // A pause is only remembered here, so that a cut found later in the span still gives
            // its own message first.
            pause = pause || e->kind == "pause";
        }
        if (pause) return refuse(kCaptionPause);
    }
    // Everything but the atoms and text, including the id and times, stays that of the first item.
    model::TranscriptElement result = first;
    result.atomIds.clear();
    std::string text;
    for (int i : group) {
        const model::TranscriptElement& e = item(i);
        result.atomIds.insert(result.atomIds.end(), e.atomIds.begin(), e.atomIds.end());
        // A hidden word still contributes its atoms but no text, which avoids a double space: "a",
        // "", "b" join as "a b".
        if (e.text.empty()) continue;
        if (!text.empty()) text.push_back(' ');
        text += e.text;
    }
    // 24 atoms pass and 25 are refused. Atoms are counted, not items, as one item may hold
    // several.
    if (result.atomIds.size() > kCaptionAtomLimit)
        return std::unexpected(CaptionRefusal{caption_too_many_words_message()});
    result.text = std::move(text);
    return result;
}

std::optional<CaptionRefusal> caption_text_refusal(std::u16string_view text) {
    // Counts graphemes rather than UTF-16 units, so an emoji made of several units counts once.
    if (grapheme_count(text) > kCaptionCharacterLimit) return CaptionRefusal{caption_too_long_message()};
    if (has_control(text)) return CaptionRefusal{std::string(kCaptionNoBreaks)};
    return std::nullopt;
}

std::vector<std::string> distinct_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> result;
    // The views point into the ids argument, which must not change while the set is in use.
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : ids)
        if (seen.insert(id).second) result.push_back(id);
    return result;
}

std::string recognizedText(const model::Project* project, std::string_view transcriptId,
                           const std::vector<std::string>& atomIds) {
    if (!project) return {};
    const auto transcript =
        std::ranges::find_if(project->transcripts, [&](const model::Transcript& t) { return t.id == transcriptId; });
    if (transcript == project->transcripts.end()) return {};
    const std::unordered_set<std::string_view> wanted(atomIds.begin(), atomIds.end());
    std::string text;
    // Walking the transcript rather than the ids sets the order and takes a repeated id once: ids
    // c, a, a give the words of a, then c.
    for (const model::Atom& atom : transcript->atoms) {
        if (atom.kind != "word" || !wanted.contains(atom.id)) continue;
        if (!text.empty()) text.push_back(' ');
        text += atom.text;
    }
    return text;
}

std::vector<const model::Correction*> corrections(const model::Project* project, std::string_view transcriptId,
                                                  const std::vector<std::string>& atomIds) {
    // The pointers lead into the project's own corrections and are valid only until that list
    // changes or the project goes away.
    std::vector<const model::Correction*> result;
    if (!project) return result;
    for (const model::Correction& correction : project->corrections)
        if (correction.transcriptId == transcriptId && shares_any_id(correction.atomIds, atomIds))
            result.push_back(&correction);
    return result;
}

void merge_revert_target(std::vector<editor::RevertTarget>& targets, const std::string& transcriptId,
                         const std::vector<std::string>& atomIds) {
    const auto target =
        std::ranges::find_if(targets, [&](const editor::RevertTarget& t) { return t.transcriptId == transcriptId; });
    if (target == targets.end()) {
        if (!atomIds.empty()) targets.push_back({transcriptId, atomIds});
        return;
    }
    const std::vector<std::string> held = target->atomIds;
    for (const std::string& id : atomIds)
        if (std::ranges::count(held, id) == 0) target->atomIds.push_back(id);
}

}  // namespace tessary::app
