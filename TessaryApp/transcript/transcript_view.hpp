#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include "QuorvelUI/calm_tip.hpp"
#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/kit/file_drop_view.hpp"
#include "TessaryApp/kit/models/command_router.hpp"
#include "TessaryApp/transcript/models/transcript_editing.hpp"
#include "TessaryApp/transcript/transcript_accessible_elements.hpp"
#include "TessaryApp/transcript/transcript_caret_blink.hpp"
#include "TessaryApp/transcript/transcript_commands.hpp"
#include "TessaryApp/transcript/transcript_correction_editor.hpp"
#include "TessaryApp/transcript/transcript_heading_renamer.hpp"
#include "TessaryApp/transcript/transcript_input.hpp"
#include "TessaryApp/transcript/transcript_layout.hpp"
#include "TessaryApp/transcript/transcript_pause_edges.hpp"
#include "TessaryApp/transcript/transcript_popover.hpp"
#include "TessaryApp/transcript/transcript_popover_content.hpp"
#include "TessaryApp/transcript/transcript_scrolling.hpp"
#include "TessaryApp/transcript/transcript_view_preparation.hpp"
#include "TessaryApp/transcript/transcript_word_marks.hpp"

class QFrame;

namespace tessary::ui {
class Spinner;
}  // namespace tessary::ui

namespace tessary::app {

// The transcript pane: every clip's heading and its words, pauses and cut passages as one flowing text with a
// caret and a selection. Typing corrects captions, deleting whole words cuts them, Return breaks captions, pause
// edges drag. The view never edits the project: every change leaves through one of its callbacks (the members
// it inherits from TranscriptCallbacks), which the editor sets. Drops come as to every drop target; while one
// hovers, the visible part is marked as the target.
class TranscriptView : public FileDropView,
                       public TranscriptCallbacks,
                       public CommandResponder,
                       public ui::CalmTipHost,
                       private TranscriptEditingHost {
    Q_OBJECT
public:
    explicit TranscriptView(QWidget* parent = nullptr);
    ~TranscriptView() override;

    // Installs a snapshot: a new revision settles drafts and selections, then the items are laid out again.
    void setSnapshot(editor::SnapshotPtr snapshot);
    // What installing a snapshot needs of the snapshot alone, made ahead on any thread by its own class.
    using Preparation = TranscriptViewPreparation;
    // Takes a preparation for the snapshot installed next: its widths join those measured, the rest is used by
    // that snapshot's layout only. The layout is the one preparing nothing gives.
    void adopt(Preparation prepared);
    [[nodiscard]] const editor::SnapshotPtr& snapshot() const { return m_snapshot; }
    // Status texts by asset id, shown for a clip without words; the editor sets them, then relayouts.
    std::map<std::string, std::string> statuses;
    void relayout();

    // The selected word and pause ids; assigning them from outside moves the text selection onto them.
    void setSelectedIDs(std::set<std::string> ids);
    // The playhead moved: the spoken word lights up and an idle caret follows.
    void setPlayhead(double seconds);
    // The words' marks: highlighted, changed by an agent, cut and not answered yet.
    [[nodiscard]] TranscriptWordMarks& marks() { return m_marks; }
    [[nodiscard]] const TranscriptWordMarks& marks() const { return m_marks; }

    // Laid-out state, read by tests, the find bar and assistive clients: where the items, headings and messages
    // stand and what a point or a character range meets.
    [[nodiscard]] const TranscriptLayout& layout() const { return m_layout; }
    // The editing model: its items, document, caret, selection (ids and deleted ids), playhead and drafts.
    [[nodiscard]] TranscriptEditing& model() { return m_model; }
    [[nodiscard]] const TranscriptEditing& model() const { return m_model; }
    [[nodiscard]] const std::optional<std::string>& captionNotice() const { return m_popoverContent.captionNotice(); }
    [[nodiscard]] QWidget* popover() const;

    // Caption correction editor. Edit Caption starts here: the selected words (or the given item's) as one caption
    // group in the editor, or the rule's notice when they can't be one; false when nothing can be edited.
    bool beginCaptionEdit(std::optional<int> item = std::nullopt);
    // The open editor: its group and field, and committing, "Use Original" and cancelling it.
    [[nodiscard]] TranscriptCorrectionEditor& correction() { return m_correctionEditor; }
    [[nodiscard]] const TranscriptCorrectionEditor& correction() const { return m_correctionEditor; }
    // Use Original Caption: the selected words' corrections go; an open editor closes first. Beeps when none.
    void revertSelectedCaptions();
    // Ends text editing before an export, close or quit: commits the draft and the editor's text. False when text
    // is left open because it was refused and `discard` is false; with `discard` refused text is thrown away.
    bool finishTextEditing(bool discard);

    // Pause edges in source seconds (the requested value while an edit is on its way), set and dragged.
    [[nodiscard]] TranscriptPauseEdges& pauseEdges() { return m_pauseEdges; }

    // Assistive clients: the elements by key and their actions.
    [[nodiscard]] TranscriptAccessibleElements& accessibility() { return m_accessibility; }
    // Selects an item and seeks to it, as a click would; false when it is not laid out.
    bool activateItem(const std::string& id);

    // Clip headings: which can be renamed, the one whose title is under a point, and renaming one in place.
    [[nodiscard]] TranscriptHeadingRenamer& headingRenamer() { return m_headingRenamer; }
    // The scroll area around the view: a heading revealed once laid out, the first highlighted word.
    [[nodiscard]] TranscriptScrolling& scrolling() { return m_scrolling; }
    // The busy indicators beside messages that end in "…", pooled.
    [[nodiscard]] const std::vector<ui::Spinner*>& spinners() const { return m_spinners; }
    [[nodiscard]] std::optional<ui::CalmTipContent> calm_tip_content(QPoint point) const override;

    // CommandResponder: the transcript's menu commands while it has the keyboard focus.
    [[nodiscard]] bool respondsTo(Action action) const override;
    [[nodiscard]] bool validate(const Command& command, CommandState& state) override;
    void perform(const Command& command) override;

    // The scroll view's find bar runs finder actions through this hook (tag as the menu gives it).
    std::function<void(int tag)> onFinderAction;
    // Restores and pause edits named by the view's popovers leave through these callbacks too.
    static const QFont& wordFont();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropTargetDidChange() override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // TranscriptEditingHost
    void itemsLaidOut() override;
    void itemsReplaced(int first, int count) override;
    void beep() override;
    void showCaptionNotice(const std::string& message, int item) override;
    void selectionChanged() override;
    void scrollCaretIntoView(double dx, double dy) override;

    void updateSpinners();

    // Geometry of the text in the document shown.
    [[nodiscard]] std::optional<QRectF> caretRect(int index) const;

    TranscriptEditing m_model{*this, *this};
    editor::SnapshotPtr m_snapshot;
    TranscriptLayout m_layout;  // where the headings, items and messages stand
    TranscriptPauseEdges m_pauseEdges{m_snapshot, *this};
    std::vector<ui::Spinner*> m_spinners;
    TranscriptHeadingRenamer m_headingRenamer{*this, m_layout, m_snapshot, *this, m_popover};
    bool m_losingFocus = false;
    bool m_dropMarked = false;  // the drop mark is drawn
    // The one popover; closing by itself (a press elsewhere, a new gesture) only hides an open correction editor,
    // keeping its typed text for finishing text editing.
    TranscriptPopover m_popover{*this};
    TranscriptCorrectionEditor m_correctionEditor{*this, m_model, *this, m_popover};
    TranscriptCommands m_commands{*this, m_popover};
    TranscriptPopoverContent m_popoverContent{*this, m_model, *this, m_layout, m_popover};
    TranscriptCaretBlink m_caret{*this};
    TranscriptAccessibleElements m_accessibility{*this};
    TranscriptWordMarks m_marks{*this, m_layout, m_model, m_accessibility};
    TranscriptScrolling m_scrolling{*this, m_layout, m_model, m_marks};
    // The keys and the pointer.
    TranscriptInput m_input{*this,        m_model,          *this,     *this,           m_layout,
                            m_pauseEdges, m_headingRenamer, m_popover, m_popoverContent};
};

}  // namespace tessary::app
