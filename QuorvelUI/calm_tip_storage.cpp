/*
 * Ties a control's tip text to a hover tracker and the shared controller, and turns texts set
 * through QWidget::setToolTip into such tips.
 */
#include "QuorvelUI/calm_tip_storage.hpp"

#include <QEvent>
#include <QWidget>

namespace tessary::ui {

void CalmTipStorage::set_text(std::optional<QString> text, QWidget* owner) {
    m_text = std::move(text);
    if (!m_tracker && m_text && owner) m_tracker = std::make_unique<HoverTracker>(owner);
    // Comes after the text is stored, because the controller asks the owner for its content again.
    CalmTip::shared().update_for(owner);
}

void CalmTipStorage::mouse_did_exit() {
    if (m_tracker) m_tracker->mouse_did_exit();
}

std::optional<CalmTipContent> CalmTipStorage::content(const QWidget& owner) const {
    if (!m_text || m_text->isEmpty()) return std::nullopt;
    return CalmTipContent{*m_text, owner.rect()};
}

bool redirect_tool_tip(QWidget& widget, QEvent& event, const std::function<void(std::optional<QString>)>& store) {
    if (event.type() == QEvent::ToolTip) return true;
    if (event.type() != QEvent::ToolTipChange) return false;
    const QString text = widget.toolTip();
    if (text.isEmpty()) return true;  // our own clearing below, or a cleared tip already handed on
    // Sends another ToolTipChange straight back into this function, where the empty text ends it;
    // hence the copy taken first.
    widget.setToolTip(QString());
    store(text);
    return true;
}

}  // namespace tessary::ui
