/*
 * Flips a caret between shown and hidden on a timer and repaints the place it was drawn.
 */
#include "TessaryApp/transcript/transcript_caret_blink.hpp"

#include <QWidget>

namespace tessary::app {

TranscriptCaretBlink::TranscriptCaretBlink(QWidget& view) : m_view(view) {
    m_timer.setInterval(530);
    QObject::connect(&m_timer, &QTimer::timeout, &m_view, [this] { turn(); });
}

void TranscriptCaretBlink::turn() {
    m_shown = !m_shown;
    // With an empty rect nothing was drawn, so no repaint is asked for.
    if (!m_drawn.isEmpty()) m_view.update(m_drawn.toAlignedRect().adjusted(-1, -1, 1, 1));
}

void TranscriptCaretBlink::restart(bool blinking) {
    m_shown = true;
    if (blinking) {
        m_timer.start();
    } else {
        m_timer.stop();
    }
}

}  // namespace tessary::app
