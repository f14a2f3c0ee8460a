#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <QRectF>

#include "TessaryApp/transcript/models/transcript_editing.hpp"
#include "TessaryApp/transcript/transcript_layout.hpp"

class QPainter;
class QWidget;

namespace tessary::app {

// What the transcript view marks over its text when it paints, beside what the layout and the model hold.
struct TranscriptMarks {
    // The pause edge being dragged: the length it shows is the one the drag asks for.
    struct PauseDrag {
        std::string_view id;
        std::string_view edge;  // "left" or "right"
        double value = 0;       // the dragged edge in source seconds
    };
    bool emptyProject = true;  // no project, or nothing on the reel: the invitation shows
    bool dropMarked = false;   // a drop hovers: the visible part is outlined
    std::optional<QRectF> hover;
    const std::set<std::string>& highlightedAtoms;
    const std::multiset<std::string>& pendingCuts;  // struck where they stand until the store answers
    // Whether an agent changed a word; none while no word is marked.
    std::function<bool(const model::TranscriptElement&)> agentMarked;
    std::optional<PauseDrag> pauseDrag;
    bool caretShown = false;  // the caret's blink is on
};

// Draws the transcript pane: its background (or the invitation of an empty project), the drop outline, the hovered
// item, the agent's marks, the selection, the highlighted words, the clips' bands and headings, the caption
// starts, the messages, each item (words, pauses with their lengths, cut passages as chips) and the caret, in the
// colours of `view`'s appearance. Only what meets the dirty rectangle is drawn.
class TranscriptPainter {
public:
    TranscriptPainter(const QWidget& view, const TranscriptLayout& layout, const TranscriptEditing& model)
        : m_view(view), m_layout(layout), m_model(model) {}

    // Paints `dirty`; returns where the caret stands when one belongs on screen (drawn, or blinked off), else an
    // empty rectangle.
    QRectF paint(QPainter& painter, const QRectF& dirty, const TranscriptMarks& marks) const;

private:
    void paintItems(QPainter& painter, const QRectF& dirty, const TranscriptMarks& marks) const;

    const QWidget& m_view;
    const TranscriptLayout& m_layout;
    const TranscriptEditing& m_model;
};

}  // namespace tessary::app
