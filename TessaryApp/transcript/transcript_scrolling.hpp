#pragma once

#include <optional>
#include <string>

#include <QRectF>

class QScrollArea;
class QWidget;

namespace tessary::app {

class TranscriptEditing;
class TranscriptLayout;
class TranscriptWordMarks;

// The transcript view inside the scroll area that shows it: the view as tall as its text (at least what shows),
// a rect brought into view, a clip's heading revealed once a layout holds it, and the first highlighted word.
// Without a scroll area around the view nothing scrolls.
class TranscriptScrolling {
public:
    TranscriptScrolling(QWidget& view, const TranscriptLayout& layout, const TranscriptEditing& model,
                        const TranscriptWordMarks& marks);
    TranscriptScrolling(const TranscriptScrolling&) = delete;
    TranscriptScrolling& operator=(const TranscriptScrolling&) = delete;

    // Scrolls to a clip's heading as soon as a layout holds it (an import names the clip before it arrives).
    void revealHeading(std::string clipId);
    // Scrolls to the first of the words the marks highlight.
    void scrollToHighlight();

    // For the view: after a layout, the height it needs and the heading waited for; another project forgets it.
    void fitHeight();
    void revealPendingHeading();
    void forgetPendingHeading() { m_pendingReveal.reset(); }
    void scrollRectIntoView(const QRectF& rect);

private:
    [[nodiscard]] QScrollArea* scrollArea() const;

    QWidget& m_view;
    const TranscriptLayout& m_layout;
    const TranscriptEditing& m_model;
    const TranscriptWordMarks& m_marks;
    std::optional<std::string> m_pendingReveal;
};

}  // namespace tessary::app
