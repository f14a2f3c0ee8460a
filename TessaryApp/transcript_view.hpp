#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QFont>
#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include "TessaryApp/core/command_router.hpp"
#include "TessaryApp/core/editor_store.hpp"
#include "TessaryApp/core/incoming_media.hpp"
#include "TessaryApp/core/transcript_editing.hpp"

class QFrame;
class QTimer;

namespace tessary::app {

// The transcript pane: every clip's heading and its words, pauses and cut passages as one flowing text with a
// caret and a selection. Typing corrects captions, deleting whole words cuts them, Return breaks captions, pause
// edges drag. The view never edits the project: every change leaves through one of its callbacks (the members
// it inherits from TranscriptCallbacks), which the editor sets.
class TranscriptView : public QWidget,
                       public TranscriptCallbacks,
                       public CommandResponder,
                       private TranscriptEditingHost {
    Q_OBJECT
public:
    explicit TranscriptView(QWidget* parent = nullptr);
    ~TranscriptView() override;

    // Installs a snapshot: a new revision settles drafts and selections, then the items are laid out again.
    void setSnapshot(SnapshotPtr snapshot);
    [[nodiscard]] const SnapshotPtr& snapshot() const { return m_snapshot; }
    // Status texts by asset id, shown for a clip without words; the editor sets them, then relayouts.
    std::map<std::string, std::string> statuses;
    void relayout();

    // The selected word and pause ids; assigning them from outside moves the text selection onto them.
    [[nodiscard]] const std::set<std::string>& selectedIDs() const { return m_model.selectedIDs; }
    void setSelectedIDs(std::set<std::string> ids);
    [[nodiscard]] const std::set<std::string>& selectedDeletedIDs() const { return m_model.selectedDeletedIDs; }
    [[nodiscard]] double playhead() const { return m_model.playhead; }
    // The playhead moved: the spoken word lights up and an idle caret follows.
    void setPlayhead(double seconds);
    // Words to highlight (atom ids) and words an agent changed (transcript id "/" atom id).
    void setHighlightedAtoms(std::set<std::string> atoms);
    void setAgentMarkedWords(std::set<std::string> keys);

    // Laid-out state, read by tests, the find bar and assistive clients.
    [[nodiscard]] const std::vector<model::TranscriptElement>& items() const { return m_model.items; }
    [[nodiscard]] const std::vector<QRectF>& itemRects() const { return m_rects; }
    [[nodiscard]] const std::vector<std::pair<QString, QRectF>>& headings() const { return m_headings; }
    [[nodiscard]] const std::vector<std::pair<QString, QRectF>>& messages() const { return m_messages; }
    [[nodiscard]] const TranscriptEditingState& editing() const { return m_model.editing; }
    [[nodiscard]] TranscriptEditing& model() { return m_model; }
    [[nodiscard]] const std::optional<std::string>& captionNotice() const { return m_captionNotice; }
    [[nodiscard]] QWidget* popover() const;

    // Geometry of the text.
    [[nodiscard]] std::optional<int> itemIndex(QPointF point) const;
    [[nodiscard]] std::optional<std::pair<qreal, int>> caretX(int index) const;
    [[nodiscard]] std::optional<QRectF> caretRect(int index) const;
    [[nodiscard]] int characterIndex(QPointF point) const;
    [[nodiscard]] std::vector<QRectF> characterRangeRects(TextRange range) const;

    // Keys and pointer as the shell delivers them; also the entry of the tests' key presses.
    bool handleEditingKey(QKeyEvent* event);
    void moveCaret(int key, Qt::KeyboardModifiers modifiers);

    // Pause edges in source seconds: the requested value while an edit is on its way.
    [[nodiscard]] double pauseEdgeValue(const model::TranscriptElement& pause, const std::string& edge) const;
    void setPauseEdge(const model::TranscriptElement& pause, const std::string& edge, double seconds);

    // Find: the document range of each match of `needle` (case-insensitive), in order.
    [[nodiscard]] std::vector<TextRange> findMatches(const QString& needle) const;

    // CommandResponder: the transcript's menu commands while it has the keyboard focus.
    [[nodiscard]] bool respondsTo(Action action) const override;
    [[nodiscard]] bool validate(const Command& command, CommandState& state) override;
    void perform(const Command& command) override;

    // Files dropped on the transcript, sorted into media and projects.
    std::function<void(const IncomingMedia&)> onDrop;
    // The scroll view's find bar runs finder actions through this hook (tag as the menu gives it).
    std::function<void(int tag)> onFinderAction;
    // Restores and pause edits named by the view's popovers leave through these callbacks too.
    static const QFont& wordFont();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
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
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // TranscriptEditingHost
    void itemsLaidOut() override;
    void beep() override;
    void showCaptionNotice(const std::string& message, int item) override;
    void selectionChanged() override;
    void scrollCaretIntoView(double dx, double dy) override;

    [[nodiscard]] qreal wordWidth(const QString& text) const;
    [[nodiscard]] std::vector<qreal> lineTops() const;
    [[nodiscard]] std::vector<int> lineRuns(int index) const;
    [[nodiscard]] bool pauseHasEdges(int item) const;
    void press(QMouseEvent* event, int count);
    void updatePauseDrag(qreal x);
    void settlePendingPauseSeek();
    void scrollRectIntoView(const QRectF& rect);
    void copySelection();
    void cutSelection();
    void pasteClipboard();
    void showPopover(QWidget* content, const QRectF& anchor, bool pinned);
    void closePopover();
    void showDeletedWords(int item, bool pinned);
    void showRestoreMany();
    void recomputeCueStarts();
    void paintItems(QPainter& painter, const QRectF& dirty);

    struct PauseDrag {
        model::TranscriptElement element;
        std::string edge;
        qreal x = 0;
        double original = 0;
        double value = 0;
    };
    struct PendingPauseSeek {
        std::string projectID;
        model::TranscriptElement element;
        std::string edge;
        double source = 0;
    };

    TranscriptEditing m_model{*this, *this};
    SnapshotPtr m_snapshot;
    std::vector<QRectF> m_rects;
    std::vector<std::pair<QString, QRectF>> m_headings;
    std::vector<std::pair<QString, QRectF>> m_messages;
    std::set<std::string> m_highlightedAtoms;
    std::set<std::string> m_agentMarkedWords;
    std::optional<std::string> m_selectionAnchorID;
    std::optional<std::pair<std::string, bool>> m_pendingDeletedClick;
    std::optional<PauseDrag> m_pauseDrag;
    std::optional<PendingPauseSeek> m_pendingPauseSeek;
    std::optional<QRectF> m_hoverRect;
    std::optional<std::string> m_hoverID;
    std::optional<std::string> m_captionNotice;
    bool m_pinned = false;
    bool m_losingFocus = false;
    bool m_dropTarget = false;
    QPointer<QFrame> m_popover;
    mutable QHash<QString, qreal> m_widthCache;  // every distinct word is measured once
    QTimer* m_blink;
    bool m_caretShown = true;
    QRectF m_caretDrawn;
    int m_clickCount = 0;
    qint64 m_lastClickTime = 0;
    QPointF m_lastClickPoint;
};

}  // namespace tessary::app
