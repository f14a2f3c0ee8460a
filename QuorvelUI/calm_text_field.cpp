/*
 * Gives a text field and a label the same calm-tip wiring. Tool-tip events are diverted into
 * m_tip, which also answers the controller, and hiding or destroying the widget ends its tip. The
 * field can also switch between a framed and a plain look.
 */
#include "QuorvelUI/calm_text_field.hpp"

#include <QPalette>

#include "QuorvelUI/native_style.hpp"

namespace tessary::ui {

CalmTextField::CalmTextField(QWidget* parent) : FindForwardingTextField(parent) {
    setFont(NativeStyle::font(12, QFont::Normal));
}

CalmTextField::~CalmTextField() { CalmTip::shared().hide_for(this); }

void CalmTextField::set_plain(bool plain) {
    setFrame(!plain);
    QPalette colours = palette();
    // A default QPalette holds the application's colours, so leaving plain mode gets the standard
    // base back; the widget's own palette would still hold the transparent one.
    colours.setColor(QPalette::Base, plain ? QColor(Qt::transparent) : QPalette().color(QPalette::Base));
    setPalette(colours);
}

std::optional<CalmTipContent> CalmTextField::calm_tip_content(QPoint) const { return m_tip.content(*this); }

bool CalmTextField::event(QEvent* event) {
    if (redirect_tool_tip(*this, *event, [this](std::optional<QString> tip) { set_tip(std::move(tip)); })) return true;
    return FindForwardingTextField::event(event);
}

void CalmTextField::hideEvent(QHideEvent* event) {
    FindForwardingTextField::hideEvent(event);
    // Ends the hover here instead of relying on a leave event for a widget that is no longer
    // visible.
    m_tip.mouse_did_exit();
}

CalmLabel::CalmLabel(QWidget* parent) : QLabel(parent) { setFont(NativeStyle::font(12, QFont::Normal)); }

CalmLabel::~CalmLabel() { CalmTip::shared().hide_for(this); }

std::optional<CalmTipContent> CalmLabel::calm_tip_content(QPoint) const { return m_tip.content(*this); }

bool CalmLabel::event(QEvent* event) {
    if (redirect_tool_tip(*this, *event, [this](std::optional<QString> tip) { set_tip(std::move(tip)); })) return true;
    return QLabel::event(event);
}

void CalmLabel::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    m_tip.mouse_did_exit();
}

}  // namespace tessary::ui
