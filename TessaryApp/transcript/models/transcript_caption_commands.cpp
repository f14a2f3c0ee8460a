/*
 * Turns the current selection, focus or caret into caption edits and hands them to the callbacks.
 * Each command first gathers its targets from the model through the free target functions, then
 * checks that a callback exists to receive them. The model, callbacks and host are held by
 * reference and must outlive this object. Items are not changed here directly; edits leave through
 * the callbacks.
 */
#include "TessaryApp/transcript/models/transcript_caption_commands.hpp"

#include <algorithm>

#include "TessaryApp/transcript/models/transcript_caption_targets.hpp"
#include "TessaryApp/transcript/models/transcript_editing.hpp"

namespace tessary::app {

TranscriptCaptionCommands::TranscriptCaptionCommands(TranscriptEditing& model, TranscriptCallbacks& callbacks,
                                                     TranscriptEditingHost& host)
    : m_model(model), m_callbacks(callbacks), m_host(host) {}

std::vector<int> TranscriptCaptionCommands::selectedWordItems(std::optional<int> x) const {
    return selected_word_items(m_model.items, m_model.selectedIDs, m_model.focusedID, x);
}

std::vector<editor::RevertTarget> TranscriptCaptionCommands::originalCaptionTargets() const {
    return original_caption_targets(m_model.project(), m_model.items, selectedWordItems());
}

void TranscriptCaptionCommands::revertSelectedCaptions() {
    const std::vector<editor::RevertTarget> targets = originalCaptionTargets();
    if (targets.empty() || !m_callbacks.onRevertCaption) {
        m_host.beep();
        return;
    }
    m_callbacks.onRevertCaption(targets);
}

std::vector<model::TranscriptElement> TranscriptCaptionCommands::hideTargets() const {
    return hide_targets(m_model.items, selectedWordItems(), m_model.editing.document, m_model.editing.caret);
}

bool TranscriptCaptionCommands::hideTargetsAreHidden() const {
    const std::vector<model::TranscriptElement> targets = hideTargets();
    // all_of is true for an empty list, so without the first check having no targets would read as
    // all hidden.
    return !targets.empty() && std::ranges::all_of(targets, is_hidden_word);
}

void TranscriptCaptionCommands::toggleHideInCaptions() {
    // A draft still being typed is committed first, and a failed commit stops the command. The
    // targets are gathered afterwards, so they come from the items as the commit left them.
    if (m_model.editing.draft && !m_model.typing().commitDraft()) return;
    const std::vector<model::TranscriptElement> targets = hideTargets();
    if (targets.empty()) {
        m_host.beep();
        return;
    }
    // Every target hidden: their hiding is reverted; otherwise the shown ones are hidden.
    const HideInCaptionsEdit edit = hide_in_captions_edit(m_model.project(), targets);
    if (edit.hides.empty()) {
        if (edit.reverts.empty() || !m_callbacks.onRevertCaption) {
            m_host.beep();
            return;
        }
        m_callbacks.onRevertCaption(edit.reverts);
    } else if (m_callbacks.onCorrectMany) {
        // One call carries the whole group when the batch callback is set; otherwise each word is
        // sent alone.
        m_callbacks.onCorrectMany(edit.hides, std::nullopt);
    } else if (m_callbacks.onCorrect) {
        for (const CaptionCorrection& c : edit.hides) m_callbacks.onCorrect(c.first, c.second);
    }
}

std::vector<model::TranscriptElement> TranscriptCaptionCommands::selectedDeletedElements() const {
    return selected_deleted_elements(m_model.items, m_model.selectedDeletedIDs);
}

int TranscriptCaptionCommands::selectedDeletedRunCount() const {
    return selected_deleted_run_count(m_model.items, m_model.selectedDeletedIDs);
}

bool TranscriptCaptionCommands::restoreSelectedDeleted() {
    std::vector<model::TranscriptElement> targets = selectedDeletedElements();
    // The focused item is a fallback for an empty selection, and counts only when it is a cut
    // word.
    if (targets.empty())
        if (const std::optional<int> f = m_model.focusedItem();
            f && m_model.items[static_cast<std::size_t>(*f)].kind == "deleted")
            targets.push_back(m_model.items[static_cast<std::size_t>(*f)]);
    if (targets.empty() || (!m_callbacks.onRestoreMany && !m_callbacks.onRestore)) return false;
    if (m_callbacks.onRestoreMany) {
        m_callbacks.onRestoreMany(targets);
    } else {
        // The targets are copies, so the loop does not depend on the model's items staying put
        // while callbacks run.
        for (const model::TranscriptElement& e : targets) m_callbacks.onRestore(e);
    }
    return true;
}

void TranscriptCaptionCommands::toggleCaptionBreakAtCaret() {
    // Without a callback the lookup is skipped, which leads to the same beep as finding no word.
    const std::optional<int> target =
        m_callbacks.onCaptionBreak ? caption_break_item(m_model.editing.document, m_model.items, m_model.editing.caret)
                                   : std::nullopt;
    if (!target) {
        m_host.beep();
        return;
    }
    const model::TranscriptElement& element = m_model.items[static_cast<std::size_t>(*target)];
    // The ids and the location are copied before the callback, since the element reference would
    // dangle if the callback led to the items being rebuilt. front() relies on caption_break_item
    // refusing words without atoms.
    const std::string atom = element.atomIds.front();
    const std::string transcript = element.transcriptId;
    const model::Project* project = m_model.project();
    // The new state is the opposite of the project's; without a project the break is turned on.
    const bool enabled = !project || !project->hasCaptionBreak(transcript, atom);
    const int location = m_model.editing.document.runs()[static_cast<std::size_t>(*target)].range.location;
    m_callbacks.onCaptionBreak(transcript, atom, enabled);
    m_model.select(location, location, true, true, true);
}

}  // namespace tessary::app
