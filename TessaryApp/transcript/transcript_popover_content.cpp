/*
 * Fills the shared popover with a caption notice, the words of a cut passage or a button restoring
 * the selected ones. Each of the show methods builds a widget without a parent and hands it to the
 * popover, which takes it. Restoring closes the popover before it calls out.
 */
#include "TessaryApp/transcript/transcript_popover_content.hpp"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "TessaryApp/transcript/models/transcript_accessibility.hpp"
#include "TessaryApp/transcript/transcript_layout.hpp"
#include "TessaryApp/transcript/transcript_popover.hpp"

namespace tessary::app {

TranscriptPopoverContent::TranscriptPopoverContent(QWidget& view, TranscriptEditing& model,
                                                   const TranscriptCallbacks& callbacks, const TranscriptLayout& layout,
                                                   TranscriptPopover& popover)
    : m_view(view), m_model(model), m_callbacks(callbacks), m_layout(layout), m_popover(popover) {
    // The popover keeps this object's address, so it must not close after this object is gone.
    m_popover.onClosed = [this] { m_captionNotice.reset(); };
}

void TranscriptPopoverContent::showCaptionNotice(const std::string& message, int item) {
    auto* label = new QLabel(QString::fromStdString(message));
    label->setWordWrap(true);
    label->setMaximumWidth(260);
    label->setFont([] {
        QFont f = QApplication::font();
        f.setPointSizeF(13);
        return f;
    }());
    // An item of -1, or one past the layout, falls back to a small spot near the view's corner.
    const QRectF anchor = item >= 0 && item < static_cast<int>(m_layout.rects().size())
                              ? m_layout.rects()[static_cast<std::size_t>(item)]
                              : QRectF(24, 24, 1, 1);
    m_popover.show(label, anchor, true);
    // Set after show, because show closes the previous popover first and onClosed clears the
    // notice.
    m_captionNotice = message;
}

void TranscriptPopoverContent::showDeletedWords(int item, bool pinned) {
    // A copy, as the button's click comes later, when the items may have changed. The item has to
    // be a valid index here.
    const model::TranscriptElement e = m_model.items[static_cast<std::size_t>(item)];
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(e.text.empty() ? QStringLiteral("…") : QString::fromStdString(e.text));
    label->setWordWrap(true);
    label->setMaximumWidth(260);
    layout->addWidget(label);
    if (pinned && (m_callbacks.onRestore || m_callbacks.onRestoreMany)) {
        auto* restore = new QPushButton(QStringLiteral("Restore"));
        QObject::connect(restore, &QPushButton::clicked, &m_view, [this, e] {
            m_popover.close();
            if (m_callbacks.onRestore) {
                m_callbacks.onRestore(e);
            } else {
                m_callbacks.onRestoreMany({e});
            }
        });
        layout->addWidget(restore);
    }
    m_popover.show(content, m_layout.rects()[static_cast<std::size_t>(item)], pinned);
}

void TranscriptPopoverContent::showRestoreMany() {
    const int count = m_model.captions().selectedDeletedRunCount();
    // Without a selected passage or a way to restore, no popover opens and any open one stays.
    if (count < 1 || (!m_callbacks.onRestore && !m_callbacks.onRestoreMany)) return;
    auto* restore = new QPushButton(QString::fromStdString(restoreActionTitle(count)));
    QObject::connect(restore, &QPushButton::clicked, &m_view, [this] {
        m_popover.close();
        (void)m_model.captions().restoreSelectedDeleted();
    });
    const std::vector<QRectF> rects =
        m_layout.characterRangeRects(m_model.editing.document, m_model.editing.selection());
    // The last rectangle puts the button by the end of the selection.
    m_popover.show(restore, rects.empty() ? QRectF(24, 24, 1, 1) : rects.back(), true);
}

}  // namespace tessary::app
