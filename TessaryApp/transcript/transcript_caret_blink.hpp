#pragma once

#include <QRectF>
#include <QTimer>

class QWidget;

namespace tessary::app {

// The transcript caret's blink: shown at once after every change of the caret, the selection or the focus, then
// turning off and on while it blinks. Each turn repaints only where the caret was last drawn.
class TranscriptCaretBlink {
public:
    explicit TranscriptCaretBlink(QWidget& view);
    TranscriptCaretBlink(const TranscriptCaretBlink&) = delete;
    TranscriptCaretBlink& operator=(const TranscriptCaretBlink&) = delete;

    // Shows the caret; it blinks from now on when `blinking` (the view has the focus and nothing is selected).
    void restart(bool blinking);
    [[nodiscard]] bool shown() const { return m_shown; }
    [[nodiscard]] bool blinking() const { return m_timer.isActive(); }
    // One turn of the blink, as the timer takes it: hides a shown caret or shows a hidden one.
    void turn();
    // Where the painter drew the caret last (empty when it drew none).
    void drawnAt(const QRectF& rect) { m_drawn = rect; }

private:
    QWidget& m_view;
    QTimer m_timer;
    bool m_shown = true;
    QRectF m_drawn;
};

}  // namespace tessary::app
