/*
 * Decides which runs a keystroke edits and what a deleting key does, changing nothing itself. Run
 * i of the document and items[i] must stand for the same element, since run indices are used to
 * look up ids and atoms. For deletion a selection is settled first; a bare caret is then tried
 * against the characters of its word, the caption break before it and lastly the neighbouring run.
 */
#include "TessaryApp/transcript/models/transcript_keys.hpp"

#include <algorithm>
#include <utility>

namespace tessary::app {
namespace {

using RunKind = TranscriptDocument::Kind;

// Punctuation typed at the start of a word belongs at the end of the word before it.
bool is_attaching_punctuation(std::u16string_view text) {
    static constexpr std::u16string_view kMarks = u".,?!;:\u2026";
    return !text.empty() && std::ranges::all_of(text, [](char16_t c) { return kMarks.find(c) != kMarks.npos; });
}

}  // namespace

std::optional<TypingTarget> typing_target(const TranscriptDocument& document, TextRange range,
                                          std::u16string_view text) {
    const auto run = [&](int i) -> const TranscriptDocument::Run& {
        return document.runs()[static_cast<std::size_t>(i)];
    };
    if (range.length == 0) {
        const std::optional<int> r = document.runIndex(range.location);
        if (!r || run(*r).kind != RunKind::word) return std::nullopt;
        // With words at {0, 2} and {3, 3} in one segment, "?" typed at 3 goes to the first word as
        // {2, 0}. The gap must be exactly one unit.
        if (is_attaching_punctuation(text) && range.location == run(*r).range.location && *r > 0 &&
            run(*r - 1).kind == RunKind::word && run(*r - 1).segmentId == run(*r).segmentId &&
            run(*r - 1).range.end() + 1 == range.location)
            return TypingTarget{{*r - 1}, {run(*r - 1).range.end(), range.length}};
        return TypingTarget{{*r}, range};
    }
    const TranscriptDocument::Coverage coverage = document.runIndices(range);
    std::vector<int> runs = coverage.covered;
    runs.insert(runs.end(), coverage.partlyCovered.begin(), coverage.partlyCovered.end());
    // Covered and partly covered runs come as two lists, so joining them can break the ascending
    // order the target promises.
    std::ranges::sort(runs);
    if (runs.empty()) return std::nullopt;
    return TypingTarget{std::move(runs), range};
}

DeleteKeyAction delete_key_action(const TranscriptDocument& document, const TranscriptItems& items,
                                  const model::Project* project, TextRange selection, int caret, bool forward,
                                  std::optional<int> openDraft, bool hasDraft) {
    const auto run = [&](int i) -> const TranscriptDocument::Run& {
        return document.runs()[static_cast<std::size_t>(i)];
    };
    if (selection.length > 0) {
        const TranscriptDocument::Coverage coverage = document.runIndices(selection);
        const bool partWord =
            std::ranges::any_of(coverage.partlyCovered, [&](int r) { return run(r).kind == RunKind::word; });
        // An open draft selected whole, with no other run covered, is emptied as text rather than
        // cut as an item.
        if (partWord || (openDraft && coverage.covered == std::vector<int>{*openDraft}))
            return DeleteKeyAction::editText(selection);
        std::vector<std::string> ids;
        for (int r : coverage.covered) {
            const model::TranscriptElement& e = items[static_cast<std::size_t>(r)];
            // Pauses of zero or negative length are passed over, so the list can end up empty and
            // the action is still a cut.
            if (e.kind == "word" || (e.kind == "pause" && e.timeline.start < e.timeline.end)) ids.push_back(e.id);
        }
        return DeleteKeyAction::cutItems(std::move(ids));
    }
    const std::optional<int> r = document.runIndex(caret);
    if (!r) return {};
    const TextRange range = run(*r).range;
    if (run(*r).kind != RunKind::word) return DeleteKeyAction::selectItem(*r);
    if (!forward && caret > range.location) {
        // Steps back over a whole composed character: if the one before caret 5 starts at 3, {3,
        // 2} is removed, not half of it.
        const int start = document.composedStart(caret - 1);
        return DeleteKeyAction::editText({start, caret - start});
    }
    if (forward && caret < range.end()) return DeleteKeyAction::editText({caret, document.composedEnd(caret) - caret});
    const model::TranscriptElement& element = items[static_cast<std::size_t>(*r)];
    // Backspace gets here only at the word's start. The break is tested before the neighbour, so
    // it goes first and the words are not joined by the same key press.
    if (!forward && !hasDraft && !element.atomIds.empty() && project &&
        project->hasCaptionBreak(element.transcriptId, element.atomIds.front()))
        return DeleteKeyAction::removeBreakBefore(*r);
    const int neighbour = forward ? *r + 1 : *r - 1;
    if (neighbour < 0 || neighbour >= static_cast<int>(document.runs().size()) ||
        run(neighbour).segmentId != run(*r).segmentId)
        return {};
    switch (run(neighbour).kind) {
    case RunKind::word: {
        // The separator after the earlier word keeps its place inside the draft: removing it joins the captions.
        const int lower = std::min(*r, neighbour);
        // For words at {0, 2} and {3, 3}, Backspace from the later and Delete from the earlier
        // both give join(0, 1, 2).
        return DeleteKeyAction::join(lower, std::max(*r, neighbour), run(lower).range.end());
    }
    // A deleted run stops the key; the search does not go on to the run beyond it.
    case RunKind::deleted: return {};
    case RunKind::pause:
    case RunKind::block: return DeleteKeyAction::selectItem(neighbour);
    }
    return {};
}

}  // namespace tessary::app
