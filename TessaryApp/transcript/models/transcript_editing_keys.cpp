/*
 * Turns Delete, Backspace, Return and Escape into calls on the editing model's typing and caption
 * parts, into the cut and caption break callbacks, or into a beep. For Delete, the document,
 * items, selection and draft are first read into one action, which the switch then carries out.
 * Return and Escape look for an open draft before they consider cut words, caption breaks or the
 * selection.
 */
#include "TessaryApp/transcript/models/transcript_editing_keys.hpp"

#include "TessaryApp/transcript/models/transcript_editing.hpp"
#include "TessaryApp/transcript/models/transcript_keys.hpp"

namespace tessary::app {

TranscriptEditingKeys::TranscriptEditingKeys(TranscriptEditing& model, TranscriptCallbacks& callbacks,
                                             TranscriptEditingHost& host)
    : m_model(model), m_callbacks(callbacks), m_host(host) {}

void TranscriptEditingKeys::deleteKey(bool forward) {
    using Kind = DeleteKeyAction::Kind;
    const TranscriptEditingState& editing = m_model.editing;
    // The draft's item is passed while the draft is open, but the last argument is also true for a
    // committed draft that still shows until its revision arrives.
    const DeleteKeyAction action = delete_key_action(
        editing.document, m_model.items, m_model.project(), editing.selection(), editing.caret, forward,
        m_model.hasOpenDraft() ? m_model.draftItemIndex() : std::nullopt, editing.draft.has_value());
    const auto run = [&](int index) { return editing.document.runs()[static_cast<std::size_t>(index)].range; };
    const auto item = [&](int index) -> const model::TranscriptElement& {
        return m_model.items[static_cast<std::size_t>(index)];
    };
    switch (action.kind) {
    case Kind::refuse: m_host.beep(); return;
    case Kind::editText: m_model.typing().replaceText(action.range, u"", {0, 0}, true, {0, 0}, true); return;
    case Kind::cut:
        // The draft is sent before the cut; when its commit is refused, nothing is cut.
        if (editing.draft && !m_model.typing().commitDraft()) return;
        if (!action.ids.empty() && m_callbacks.onCut) {
            m_callbacks.onCut(action.ids);
        } else {
            m_host.beep();
        }
        return;
    case Kind::selectRun: m_model.select(run(action.first).location, run(action.first).end(), true, true, true); return;
    case Kind::removeCaptionBreak:
        if (m_callbacks.onCaptionBreak)
            m_callbacks.onCaptionBreak(item(action.first).transcriptId, item(action.first).atomIds.front(), false);
        return;
    case Kind::joinWords:
        // Both words become one draft, which then loses the character between them: in "one two"
        // the separator is {3, 1}, leaving "onetwo".
        if (m_model.typing().beginDraft({action.first, action.last}))
            m_model.typing().applyToDraft({action.separator, 1}, u"", {0, 0}, true, {0, 0}, true);
        return;
    }
}

void TranscriptEditingKeys::returnKey() {
    if (m_model.hasOpenDraft()) {
        m_model.typing().commitDraft();
        return;
    }
    if (!m_model.selectedDeletedIDs.empty()) {
        m_model.captions().restoreSelectedDeleted();
        return;
    }
    if (m_model.editing.selection().length > 0) {
        const std::optional<int> f = m_model.focusedItem();
        if (f && m_model.items[static_cast<std::size_t>(*f)].kind == "deleted") {
            m_model.captions().restoreSelectedDeleted();
            return;
        }
    }
    m_model.captions().toggleCaptionBreakAtCaret();
}

bool TranscriptEditingKeys::cancelEditing() {
    if (m_model.hasOpenDraft()) {
        m_model.typing().discardDraft();
        return true;
    }
    // The selection collapses to the caret, not to its start: anchor 0 and caret 5 give 5.
    const int caret = m_model.editing.caret;
    if (m_model.editing.selection().length > 0) m_model.select(caret, caret, false, true, true);
    m_host.selectionChanged();
    return false;
}

}  // namespace tessary::app
