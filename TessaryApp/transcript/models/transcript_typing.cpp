/*
 * Turns typed and pasted text into edits of one caption draft and sends that draft when it is
 * done. replaceText edits the open draft when the range lies in it; otherwise it commits that
 * draft, has beginDraft open one over the target words and passes the text to applyToDraft.
 * commitDraft refuses the text, discards an unchanged draft, or marks it committed and calls back.
 * They share the model's draft, document, anchor and caret, so a place taken before a relayout
 * must be mapped again or be known to hold.
 */
#include "TessaryApp/transcript/models/transcript_typing.hpp"

#include <algorithm>

#include "TessaryApp/transcript/models/caption_draft.hpp"
#include "TessaryApp/transcript/models/transcript_caption_rules.hpp"
#include "TessaryApp/transcript/models/transcript_editing.hpp"
#include "TessaryApp/transcript/models/transcript_keys.hpp"

namespace tessary::app {

TranscriptTyping::TranscriptTyping(TranscriptEditing& model, TranscriptCallbacks& callbacks,
                                   TranscriptEditingHost& host)
    : m_model(model), m_callbacks(callbacks), m_host(host) {}

const TranscriptDocument::Run& TranscriptTyping::run(int index) const {
    return m_model.editing.document.runs()[static_cast<std::size_t>(index)];
}

bool TranscriptTyping::replaceText(TextRange range, std::u16string string, TextRange marked, bool unmarked,
                                   TextRange selected, bool collapse) {
    // No-break spaces become plain ones, one unit for one, so `marked` and `selected` still fit
    // the string.
    std::ranges::replace(string, u'\u00A0', u' ');
    if (m_model.hasOpenDraft()) {
        if (const std::optional<int> d = m_model.draftItemIndex();
            d && *d < static_cast<int>(m_model.editing.document.runs().size())) {
            const TextRange r = run(*d).range;
            // Both edges count as inside: with a draft from 4 to 7, text typed at 7 extends the
            // draft instead of starting another.
            if (range.location >= r.location && range.end() <= r.end()) {
                applyToDraft(range, string, marked, unmarked, selected, collapse);
                return true;
            }
            // A refused draft stays open and the new text is dropped, so the model never has to
            // hold two drafts.
            if (!commitDraft()) return false;
        }
    }
    if (m_model.editing.draft && m_model.editing.draft->committed) {
        // The sent caption waits for its snapshot; typing elsewhere shows the words as they are until then.
        const std::optional<ItemPosition> anchor = m_model.itemPosition(m_model.editing.anchor);
        // Places are taken as item positions before the draft goes, because the sent text and the
        // words shown in its stead may differ in length, which would shift the characters after
        // them.
        const std::optional<ItemPosition> caret = m_model.itemPosition(m_model.editing.caret);
        const std::optional<ItemPosition> at = m_model.itemPosition(range.location);
        const std::optional<ItemPosition> end = m_model.itemPosition(range.end());
        m_model.editing.draft.reset();
        m_model.relayout(anchor, caret);
        range.location = m_model.characterIndex(at).value_or(range.location);
        // The end is mapped on its own and may come out before the start, so the length is held at
        // 0 or more.
        range.length = std::max(m_model.characterIndex(end).value_or(range.end()) - range.location, 0);
    }
    const std::optional<TypingTarget> target = typing_target(m_model.editing.document, range, string);
    if (!target) {
        m_host.beep();
        return false;
    }
    // Runs before the draft keep their places and the draft's text is the document's text of its runs, so the
    // range stays valid across the draft's relayout.
    if (!beginDraft(target->runs)) return false;
    applyToDraft(target->range, string, marked, unmarked, selected, collapse);
    return true;
}

bool TranscriptTyping::beginDraft(std::vector<int> chosen) {
    // Without onCorrect a draft could not be sent as a correction, so none is begun.
    if (!m_callbacks.onCorrect || chosen.empty()) {
        m_host.beep();
        return false;
    }
    const auto span = draft_span(m_model.items, chosen);
    if (!span) {
        m_host.showCaptionNotice(span.error().message, span.error().item);
        return false;
    }
    const int first = span->first;
    const int last = span->last;
    CaptionDraft draft;
    for (int i = first; i <= last; ++i) draft.ids.push_back(m_model.items[static_cast<std::size_t>(i)].id);
    draft.group = span->group;
    const int start = run(first).range.location;
    // Read before the draft is installed; commitDraft later compares against this text to see
    // whether anything changed.
    draft.original = std::u16string(m_model.editing.document.text({start, run(last).range.end() - start}));
    draft.text = draft.original;
    // A sent caption still showing until its snapshot arrives gives its words back first: that needs every item.
    const bool replacesShownDraft = m_model.editing.draft.has_value();
    m_model.editing.draft = std::move(draft);
    if (m_callbacks.onTypingBegan) m_callbacks.onTypingBegan();
    if (replacesShownDraft) {
        m_model.relayout();
    } else {
        m_model.showDraftInPlace(first, last);  // the draft's text is its words' text, so no character moves
    }
    return true;
}

void TranscriptTyping::applyToDraft(TextRange range, const std::u16string& string, TextRange marked, bool unmarked,
                                    TextRange selected, bool collapse) {
    const std::optional<int> d = m_model.draftItemIndex();
    if (!m_model.editing.draft || !d || *d >= static_cast<int>(m_model.editing.document.runs().size())) return;
    CaptionDraft& draft = *m_model.editing.draft;
    const int s = run(*d).range.location;
    const int n = static_cast<int>(draft.text.size());
    // With "two" at 4 and the range {5, 1}, offset is 1 and end is 2, so typing x gives "txo" and
    // a collapsed caret goes to 4 + 1 + 1 = 6.
    const int offset = std::clamp(range.location - s, 0, n);
    const int end = std::min(range.end() - s, n);
    draft.text.replace(static_cast<std::size_t>(offset), static_cast<std::size_t>(std::max(end, offset) - offset),
                       string);
    // The marked range arrives relative to the typed string and is stored relative to the draft's
    // text: {0, 2} typed at offset 1 becomes {1, 2}.
    draft.marked = unmarked || string.empty()
                       ? std::nullopt
                       : std::optional<TextRange>(TextRange{offset + marked.location, marked.length});
    draft.committed = false;
    m_model.showDraftInPlace(*d, *d);
    const int p = s + offset;
    // Read after the draft is shown, so the clamps below use the length with the new text in it.
    const int length = m_model.editing.document.length();
    if (collapse) {
        m_model.editing.anchor = m_model.editing.caret = std::clamp(p + static_cast<int>(string.size()), 0, length);
    } else {
        m_model.editing.anchor = std::clamp(p + selected.location, 0, length);
        m_model.editing.caret = std::clamp(m_model.editing.anchor + selected.length, 0, length);
    }
    m_model.focusedID = m_model.editing.draft->ids.front();
    m_host.selectionChanged();
    m_model.reportSelectionRange();
    m_host.scrollCaretIntoView(8, 10);
}

// Returns true when nothing is left to settle, also with no draft or one already sent; false means
// the text was refused and the draft is still open.
bool TranscriptTyping::commitDraft() {
    if (!m_model.editing.draft || m_model.editing.draft->committed) return true;
    CaptionDraft& draft = *m_model.editing.draft;
    // Both texts are collapsed, so a difference in spacing that this removes does not count as an
    // edit.
    const std::u16string t = collapse_spaces(draft.text);
    const std::u16string o = collapse_spaces(draft.original);
    if (const std::optional<CaptionRefusal> refusal = caption_text_refusal(t)) {
        if (const std::optional<int> d = m_model.draftItemIndex()) m_host.showCaptionNotice(refusal->message, *d);
        m_host.beep();
        return false;
    }
    if (t == o) {
        discardDraft();
        return true;
    }
    // Set before the callbacks run, so a commitDraft called from within one returns at once and
    // does not send the caption twice.
    draft.committed = true;
    draft.text = t;
    draft.marked.reset();
    // Copied so that the callbacks' arguments do not depend on the draft staying in the model.
    const model::TranscriptElement group = draft.group;
    const std::string text = to_utf8(t);
    // Text that matches the recognized words goes out as a revert; without a revert callback it is
    // sent as an ordinary correction.
    if (reverts_to_recognized(m_model.project(), group, text) && m_callbacks.onRevertCaption) {
        m_callbacks.onRevertCaption({editor::RevertTarget{group.transcriptId, group.atomIds}});
    } else if (m_callbacks.onCorrect) {
        m_callbacks.onCorrect(group, text);
    }
    return true;
}

void TranscriptTyping::discardDraft() {
    if (!m_model.editing.draft) return;
    // Index and caret are read first, since the reset removes the draft and the relayout may move
    // the caret.
    const std::optional<int> i = m_model.draftItemIndex();
    const int c = m_model.editing.caret;
    m_model.editing.draft.reset();
    m_model.relayout(std::nullopt, std::nullopt);
    const TranscriptDocument& document = m_model.editing.document;
    if (i && *i < static_cast<int>(document.runs().size())) {
        const int location = run(*i).range.location;
        // A caret before the words moves to their start; one past the end of the document, which
        // may now be shorter, is pulled back to its length.
        m_model.editing.caret = document.validCaret(c >= location ? std::min(c, document.length()) : location);
    }
    m_model.editing.anchor = m_model.editing.caret;
    m_host.selectionChanged();
}

bool TranscriptTyping::pasteText(std::u16string_view pasted) {
    std::u16string joined(pasted);
    // Done before trimming, so that line breaks at either end, now spaces, are trimmed too.
    std::ranges::replace_if(
        joined, [](char16_t c) { return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029'; }, u' ');
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!joined.empty() && blank(joined.front())) joined.erase(joined.begin());
    while (!joined.empty() && blank(joined.back())) joined.pop_back();
    if (joined.empty()) {
        m_host.beep();
        return false;
    }
    if (!replaceText(m_model.editing.selection(), joined, {0, 0}, true, {0, 0}, true)) return false;
    // The result is not needed: pasted text that is refused stays in the open draft with its
    // notice, and the paste still counts as done.
    commitDraft();
    return true;
}

}  // namespace tessary::app
