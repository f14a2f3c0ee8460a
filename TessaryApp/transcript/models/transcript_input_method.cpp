/*
 * Turns input method calls into replaceText edits and tracks what is still being composed. The
 * stored mark counts from the start of the draft's run, while the ranges to replace are document
 * positions, so markedRange() translates between them.
 */
#include "TessaryApp/transcript/models/transcript_input_method.hpp"

#include "TessaryApp/transcript/models/transcript_editing.hpp"

namespace tessary::app {

TranscriptInputMethod::TranscriptInputMethod(TranscriptEditing& model, TranscriptEditingHost& host)
    : m_model(model), m_host(host) {}

void TranscriptInputMethod::insertText(const std::u16string& text, std::optional<TextRange> replacement) {
    const TextRange range = replacement ? *replacement : markedRange().value_or(m_model.editing.selection());
    m_model.typing().replaceText(range, text, {0, 0}, true, {0, 0}, true);
    // With the mark gone, a next call without a replacement goes over the selection, not over this
    // text.
    if (m_model.editing.draft) m_model.editing.draft->marked.reset();
}

void TranscriptInputMethod::setMarkedText(const std::u16string& text, TextRange selected,
                                          std::optional<TextRange> replacement) {
    const TextRange range = replacement ? *replacement : markedRange().value_or(m_model.editing.selection());
    // The mark spans the whole text in UTF-16 units, so the next composing step can overwrite all
    // of it.
    m_model.typing().replaceText(range, text, {0, static_cast<int>(text.size())}, false, selected, false);
}

void TranscriptInputMethod::unmarkText() {
    if (!m_model.editing.draft) return;
    m_model.editing.draft->marked.reset();
    m_host.selectionChanged();
}

bool TranscriptInputMethod::isComposing() const {
    return m_model.editing.draft && m_model.editing.draft->marked.has_value();
}

std::optional<TextRange> TranscriptInputMethod::markedRange() const {
    if (!isComposing()) return std::nullopt;
    const std::optional<int> d = m_model.draftItemIndex();
    const auto& runs = m_model.editing.document.runs();
    // Without a matching run there is no position to give, and callers fall back to the selection.
    if (!d || *d >= static_cast<int>(runs.size())) return std::nullopt;
    // A mark at 2 of length 3 in a run starting at 40 gives {42, 3}.
    return TextRange{m_model.editing.draft->marked->location + runs[static_cast<std::size_t>(*d)].range.location,
                     m_model.editing.draft->marked->length};
}

}  // namespace tessary::app
