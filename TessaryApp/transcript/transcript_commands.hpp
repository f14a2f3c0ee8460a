#pragma once

#include <QPoint>
#include <QPointF>

#include "TessaryApp/kit/models/command_router.hpp"

namespace tessary::app {

class TranscriptPopover;
class TranscriptView;

// The transcript's menu commands: which it answers while it has the keyboard focus, when each is enabled and
// what it does (the clipboard's three among them), and the context menu offering those that apply to the words
// under the pointer. Everything they change goes through the view's editing model and callbacks.
class TranscriptCommands {
public:
    TranscriptCommands(TranscriptView& view, TranscriptPopover& popover);

    [[nodiscard]] static bool respondsTo(Action action);
    [[nodiscard]] bool validate(const Command& command, CommandState& state);
    void perform(const Command& command);
    // The context menu of a press at `point` (the view's coordinates), opened at `globalPoint`; none off the
    // items, or when no command applies.
    void showContextMenu(QPointF point, QPoint globalPoint);

private:
    void copySelection();
    void cutSelection();
    void pasteClipboard();

    TranscriptView& m_view;
    TranscriptPopover& m_popover;
};

}  // namespace tessary::app
