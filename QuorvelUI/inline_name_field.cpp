/*
 * A text field that looks like a plain label until it is hovered or edited. Focus events set
 * m_shows_editing, which selects the frame paintEvent draws and suppresses the calm tip. A click
 * that brings focus selects the whole name, with m_focused_by_click carrying that fact from
 * focusInEvent to the press that follows.
 */
#include "QuorvelUI/inline_name_field.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/native_style.hpp"

namespace tessary::ui {

InlineNameField::InlineNameField(QWidget* parent) : FindForwardingTextField(parent) {
    setFrame(false);
    setFont(NativeStyle::font(13, QFont::DemiBold));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette colours = palette();
    // The base class paints after this class has drawn its frame or hover fill, so an opaque base
    // colour would cover them.
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    setTextMargins(2, 0, 2, 0);
}

InlineNameField::~InlineNameField() { CalmTip::shared().hide_for(this); }

std::optional<CalmTipContent> InlineNameField::calm_tip_content(QPoint) const {
    if (m_shows_editing) return std::nullopt;
    return m_tip.content(*this);
}

bool InlineNameField::event(QEvent* event) {
    if (redirect_tool_tip(*this, *event, [this](std::optional<QString> tip) { set_tip(std::move(tip)); })) return true;
    return FindForwardingTextField::event(event);
}

void InlineNameField::showEvent(QShowEvent* event) {
    FindForwardingTextField::showEvent(event);
    // Made on the first show and kept for later ones.
    if (!m_tracker) {
        m_tracker = std::make_unique<HoverTracker>(this);
        m_tracker->on_change = [this](bool) { update(); };
    }
}

void InlineNameField::hideEvent(QHideEvent* event) {
    FindForwardingTextField::hideEvent(event);
    if (m_tracker) m_tracker->mouse_did_exit();
    m_tip.mouse_did_exit();
}

void InlineNameField::paintEvent(QPaintEvent* event) {
    {
        // The scope ends this painter before the base class paints, as a widget may have only one
        // active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        if (m_shows_editing) {
            QPainterPath frame;
            // Half the 1.5 px pen falls outside the path, so an inset of 0.75 keeps the stroke
            // within the widget.
            frame.addRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
            painter.fillPath(frame, is_dark_appearance(this) ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white));
            QColor accent = EditorColors::accent().resolve(this);
            accent.setAlphaF(0.75f);
            QPen pen(accent);
            pen.setWidthF(1.5);
            painter.strokePath(frame, pen);
        } else if (is_hovered() && !isReadOnly() && isEnabled()) {
            QPainterPath fill;
            fill.addRoundedRect(bounds, 4, 4);
            painter.fillPath(fill, EditorColors::hoverFill().resolve(this));
        }
    }
    FindForwardingTextField::paintEvent(event);
}

void InlineNameField::mousePressEvent(QMouseEvent* event) {
    // The application gives a clicked field focus before the press arrives: that click starts editing.
    if (std::exchange(m_focused_by_click, false) && !isReadOnly()) {
        selectAll();
        event->accept();
        return;
    }
    if (!isReadOnly() && isEnabled() && !hasFocus()) {
        setFocus(Qt::MouseFocusReason);
        // Checked again because setFocus() may not succeed; the press then goes to the base class.
        if (hasFocus()) {
            selectAll();
            event->accept();
            return;
        }
    }
    FindForwardingTextField::mousePressEvent(event);
}

void InlineNameField::focusInEvent(QFocusEvent* event) {
    FindForwardingTextField::focusInEvent(event);
    m_focused_by_click = event->reason() == Qt::MouseFocusReason;
    // A read-only field can take focus but never shows the editing frame, and it keeps its tip.
    if (!isReadOnly()) {
        m_shows_editing = true;
        update();
        CalmTip::shared().hide_for(this);
    }
}

void InlineNameField::focusOutEvent(QFocusEvent* event) {
    // Reset before the base class runs, so code that reacts to the end of editing there already
    // finds the field out of its editing state.
    m_shows_editing = false;
    m_focused_by_click = false;
    update();
    FindForwardingTextField::focusOutEvent(event);
}

}  // namespace tessary::ui
