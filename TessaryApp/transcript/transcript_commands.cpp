/*
 * Answers the transcript's menu commands: which it handles, whether each is enabled, and what it
 * does to the view's editing model. validate() and perform() switch over the same actions, and
 * perform() does not call validate(), so several of its branches check again and beep when there
 * is nothing to do. Entries of the context menu run through the view's perform() as well. What a
 * command can do also depends on which of the view's callbacks are set.
 */
#include "TessaryApp/transcript/transcript_commands.hpp"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "TessaryApp/kit/models/main_menu.hpp"
#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/transcript/transcript_popover.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"

namespace tessary::app {

TranscriptCommands::TranscriptCommands(TranscriptView& view, TranscriptPopover& popover)
    : m_view(view), m_popover(popover) {}

// Keep this list in step with the two switches below: an action added only here would be reported
// as enabled by validate() and do nothing in perform().
bool TranscriptCommands::respondsTo(Action action) {
    switch (action) {
    case Action::copy:
    case Action::cut:
    case Action::paste:
    case Action::selectAll:
    case Action::restoreDeletedWords:
    case Action::editCaption:
    case Action::revertCaption:
    case Action::toggleHideInCaptions:
    case Action::selectSentence:
    case Action::performTextFinderAction: return true;
    default: return false;
    }
}

bool TranscriptCommands::validate(const Command& command, CommandState& state) {
    TranscriptEditing& model = m_view.model();
    const TranscriptEditingState& editing = model.editing;
    const bool hasRuns = !editing.document.runs().empty();
    // True when the focused id belongs to a deleted passage that is still among the items; an id
    // no longer found there counts as no focus.
    const auto focusedDeleted = [&] {
        if (!model.focusedID) return false;
        return std::ranges::any_of(model.items, [&](const model::TranscriptElement& e) {
            return e.id == *model.focusedID && e.kind == "deleted";
        });
    };
    bool enabled = true;
    switch (command.action) {
    case Action::restoreDeletedWords:
        // Either restore callback will do, and a focused deleted passage is enough without a
        // selection.
        enabled = (m_view.onRestoreMany || m_view.onRestore) && (!model.selectedDeletedIDs.empty() || focusedDeleted());
        break;
    case Action::editCaption: enabled = m_view.onCorrect && !model.captions().selectedWordItems().empty(); break;
    case Action::revertCaption:
        enabled = m_view.onRevertCaption && !model.captions().originalCaptionTargets().empty();
        break;
    case Action::copy: enabled = !model.selectedPlainText().empty(); break;
    // Cut asks for a selection with length, not for text: cutSelection() goes on to delete even
    // when the selection has no plain text to copy.
    case Action::cut: enabled = editing.selection().length > 0 && m_view.onCut; break;
    // The clipboard is not looked at here; pasteClipboard() decides when the command runs.
    case Action::paste: enabled = true; break;
    case Action::selectAll:
    case Action::selectSentence:
    case Action::performTextFinderAction: enabled = hasRuns; break;
    case Action::toggleHideInCaptions: {
        // The title is set even when the command ends up disabled, so the menu still names the
        // right direction.
        state.title = model.captions().hideTargetsAreHidden() ? "Show in Captions" : "Hide from Captions";
        const std::optional<int> r = editing.document.runIndex(editing.caret);
        // An open draft or a running composition disables the command. Without selected words, the
        // run at the caret is enough if it is a word; runIndex() may find no run at all.
        enabled = m_view.onCorrect && !model.hasOpenDraft() && !model.input().isComposing() &&
                  (!model.captions().selectedWordItems().empty() ||
                   (r && editing.document.runs()[static_cast<std::size_t>(*r)].kind == TranscriptDocument::Kind::word));
        break;
    }
    default: break;
    }
    state.enabled = enabled;
    return enabled;
}

void TranscriptCommands::perform(const Command& command) {
    TranscriptEditing& model = m_view.model();
    switch (command.action) {
    case Action::copy: copySelection(); break;
    case Action::cut: cutSelection(); break;
    case Action::paste: pasteClipboard(); break;
    case Action::selectAll: model.selectAll(); break;
    case Action::restoreDeletedWords:
        if (!model.captions().restoreSelectedDeleted()) QApplication::beep();
        // The popover closes whether or not anything was restored.
        m_popover.close();
        break;
    case Action::editCaption:
        if (!m_view.beginCaptionEdit()) QApplication::beep();
        break;
    case Action::revertCaption: m_view.revertSelectedCaptions(); break;
    case Action::toggleHideInCaptions: model.captions().toggleHideInCaptions(); break;
    case Action::selectSentence:
        m_view.setFocus();
        model.selectSentence();
        break;
    case Action::performTextFinderAction:
        if (model.hasOpenDraft()) (void)model.typing().commitDraft();  // the find runs whether or not the caption took
        if (m_view.onFinderAction) m_view.onFinderAction(command.tag);
        break;
    default: break;
    }
}

void TranscriptCommands::copySelection() {
    const std::u16string text = m_view.model().selectedPlainText();
    if (text.empty()) {
        QApplication::beep();
        return;
    }
    QApplication::clipboard()->setText(qt(text));
}

void TranscriptCommands::cutSelection() {
    TranscriptEditing& model = m_view.model();
    if (model.editing.selection().length == 0) {
        QApplication::beep();
        return;
    }
    // Read before the deletion below, which may change the selection the text comes from.
    const std::u16string text = model.selectedPlainText();
    // A selection without plain text leaves the clipboard as it was.
    if (!text.empty()) QApplication::clipboard()->setText(qt(text));
    // The cut takes the same path as the delete key, so both follow the same rules.
    model.keys().deleteKey(false);
}

void TranscriptCommands::pasteClipboard() {
    TranscriptEditing& model = m_view.model();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // Local files are looked for before text, because QMimeData reports text for a list of URLs
    // too; a copied file would otherwise be pasted as its address. A web link has no local file
    // and goes in as text.
    const bool media =
        data && data->hasUrls() && std::ranges::any_of(data->urls(), [](const QUrl& url) { return url.isLocalFile(); });
    if (!media && data && data->hasText() && !model.editing.document.runs().empty()) {
        model.typing().pasteText(utf16(data->text()));
        return;
    }
    // Reached for local files, for a clipboard without text, and for text when the transcript has
    // no runs to paste into.
    if (m_view.onPasteMedia) m_view.onPasteMedia();
}

void TranscriptCommands::showContextMenu(QPointF point, QPoint globalPoint) {
    TranscriptEditing& model = m_view.model();
    const std::vector<QRectF>& rects = m_view.layout().rects();
    const auto hit =
        std::ranges::find_if(rects, [&](const QRectF& r) { return r.adjusted(-3, -2, 3, 2).contains(point); });
    if (hit == rects.end()) return;
    // The same index is used for the rects, the items and the document's runs, so these three must
    // stay parallel.
    const std::size_t i = static_cast<std::size_t>(hit - rects.begin());
    const model::TranscriptElement e = model.items[i];
    // A press on an item already selected keeps the whole selection, so the commands apply to all
    // of it; a press elsewhere selects just that item's run.
    if (!model.selectedIDs.contains(e.id) && !model.selectedDeletedIDs.contains(e.id)) {
        const TextRange r = model.editing.document.runs()[i].range;
        model.select(r.location, r.end(), false, true, true);
    }
    model.focusedID = e.id;
    QMenu menu(QStringLiteral("Transcript"), &m_view);
    const auto add = [&](const QString& title, Action action, const QKeySequence& keys = {}) {
        QAction* item = menu.addAction(title);
        item->setShortcut(keys);
        QObject::connect(item, &QAction::triggered, &m_view, [this, action] { m_view.perform(Command{action}); });
    };
    // Worked out after the selection above, so it takes in the item just pressed.
    const bool words = !model.captions().selectedWordItems().empty();
    if (m_view.onCorrect && words)
        add(QStringLiteral("Edit Caption…"), Action::editCaption, QKeySequence(QStringLiteral("Ctrl+Shift+E")));
    if (m_view.onRevertCaption && !model.captions().originalCaptionTargets().empty())
        add(QStringLiteral("Use Original Caption"), Action::revertCaption);
    if (m_view.onCorrect && words)
        add(model.captions().hideTargetsAreHidden() ? QStringLiteral("Show in Captions")
                                                    : QStringLiteral("Hide from Captions"),
            Action::toggleHideInCaptions, QKeySequence(QStringLiteral("Ctrl+Shift+H")));
    // The focus was set to e above, so testing its kind matches the focused-passage test in
    // validate().
    if ((m_view.onRestoreMany || m_view.onRestore) && (!model.selectedDeletedIDs.empty() || e.kind == "deleted"))
        add(QStringLiteral("Restore Deleted Words"), Action::restoreDeletedWords);
    if (menu.actions().isEmpty()) return;
    // exec() returns only when the menu has closed, so the menu can live on the stack.
    menu.exec(globalPoint);
}

}  // namespace tessary::app
