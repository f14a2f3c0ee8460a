#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QPointF>
#include <QRectF>
#include <Qt>

#include "TessaryApp/transcript/models/transcript_editing.hpp"

class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QWidget;

namespace tessary::app {

class TranscriptHeadingRenamer;
class TranscriptLayout;
class TranscriptPauseEdges;
class TranscriptPopover;
class TranscriptPopoverContent;

// The transcript's keys and pointer: what a key, a composed text, a press, a drag, a hover and a release mean for
// the editing model, the pause edges and the heading renamer. The view keeps Qt's event functions and hands the
// events here; what each gesture does to the text lives in the editing model, this class only turns events into
// its calls and keeps the gesture's state (the click count, the press's anchor, a click on cut words, the hover).
class TranscriptInput {
public:
    TranscriptInput(QWidget& view, TranscriptEditing& model, TranscriptEditingHost& host,
                    const TranscriptCallbacks& callbacks, const TranscriptLayout& layout,
                    TranscriptPauseEdges& pauseEdges, TranscriptHeadingRenamer& headingRenamer,
                    TranscriptPopover& popover, TranscriptPopoverContent& popoverContent);
    TranscriptInput(const TranscriptInput&) = delete;
    TranscriptInput& operator=(const TranscriptInput&) = delete;

    // Keys the transcript types or edits with, which never also fire a menu shortcut (Space is also Play).
    [[nodiscard]] static bool overridesShortcut(const QKeyEvent& key);
    // A key press; false when the transcript leaves it to the window.
    bool handleEditingKey(QKeyEvent* event);
    void moveCaret(int key, Qt::KeyboardModifiers modifiers);
    // The input method's committed and composed text.
    void inputMethod(QInputMethodEvent* event);

    // The left button's press, double click, move (with or without it held) and release, and the pointer leaving.
    void mousePress(QMouseEvent* event);
    void mouseDoubleClick(QMouseEvent* event);
    void mouseMove(QMouseEvent* event);
    void mouseRelease(QMouseEvent* event);
    void leave();

    // A new revision or Escape: the press's anchor and a click on cut words are forgotten.
    void forgetGesture();
    // The item under the pointer, lit while it hovers; forgotten when the items are laid out again.
    [[nodiscard]] const std::optional<QRectF>& hoverRect() const { return m_hoverRect; }
    void forgetHover() { m_hoverRect.reset(); }

private:
    void press(QMouseEvent* event, int count);
    void updateCursor(QPointF point);
    [[nodiscard]] bool pauseHasEdges(int item) const;

    QWidget& m_view;
    TranscriptEditing& m_model;
    TranscriptEditingHost& m_host;
    const TranscriptCallbacks& m_callbacks;
    const TranscriptLayout& m_layout;
    TranscriptPauseEdges& m_pauseEdges;
    TranscriptHeadingRenamer& m_headingRenamer;
    TranscriptPopover& m_popover;
    TranscriptPopoverContent& m_popoverContent;  // the cut words a hover or click shows, and their restore
    std::optional<std::string> m_selectionAnchorID;
    std::optional<std::pair<std::string, bool>> m_pendingDeletedClick;  // the id, and whether the pointer left it
    std::optional<QRectF> m_hoverRect;
    std::optional<std::string> m_hoverID;
    int m_clickCount = 0;
    qint64 m_lastClickTime = 0;
    QPointF m_lastClickPoint;
};

}  // namespace tessary::app
