/*
 * Builds a segmented control out of child widgets: the track paints itself, a knob slides behind
 * the tabs, and each tab paints its own icon, label and hover fill. Clicks and keys both go
 * through choose, which checks the index, lets setSelectedSegment restyle the tabs and move the
 * knob, and then calls the change callback. The knob copies the rectangle of the selected tab, so
 * resizeEvent has to lay out the tabs before it places the knob.
 */
#include "TessaryApp/kit/pane_switcher.hpp"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/icon_image.hpp"

namespace tessary::app {

namespace {

// The sliding highlight under the selected tab: a light pill with a soft shadow in the light appearance.
class PaneSwitcherKnob : public QWidget {
public:
    explicit PaneSwitcherKnob(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = ui::is_dark_appearance(this);
        // The inset leaves room for the border and the shadow inside the widget. At height 24 the
        // pill spans 0.5 to 23 and the shadow 1 to 24, just reaching the bottom edge.
        const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.0);
        const qreal radius = pill.height() / 2;
        if (!dark) {
            QColor shadow(0, 0, 0);
            shadow.setAlphaF(0.14);
            painter.setPen(Qt::NoPen);
            painter.setBrush(shadow);
            painter.drawRoundedRect(pill.translated(0, 0.5).adjusted(-0.5, 0, 0.5, 0.5), radius, radius);
        }
        painter.setBrush(ui::EditorColors::knobFill().resolve(this));
        if (dark) {
            painter.setPen(Qt::NoPen);
        } else {
            QColor border(0, 0, 0);
            border.setAlphaF(0.06);
            painter.setPen(QPen(border, 0.5));
        }
        painter.drawRoundedRect(pill, radius, radius);
    }
};

QFont tab_font(bool selected) {
    QFont font;
    font.setPixelSize(12);
    font.setWeight(selected ? QFont::DemiBold : QFont::Medium);
    return font;
}

}  // namespace

PaneSwitcherTab::PaneSwitcherTab(const QString& label, const QString& symbol, const QString& tip, int index,
                                 PaneSwitcher* owner)
    : QWidget(owner), m_label(label), m_symbol(symbol), m_tip(tip), m_index(index), m_owner(owner) {
    setAccessibleName(label);
    setAccessibleDescription(tip);
    m_tracker = std::make_unique<ui::HoverTracker>(this);
    m_tracker->on_change = [this](bool inside) {
        if (inside == m_hovered) return;
        m_hovered = inside;
        update();
    };
}

PaneSwitcherTab::~PaneSwitcherTab() = default;

void PaneSwitcherTab::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    update();
}

std::optional<ui::CalmTipContent> PaneSwitcherTab::calm_tip_content(QPoint) const {
    if (m_tip.isEmpty()) return std::nullopt;
    // The switcher's rectangle in this tab's coordinates: for a tab at (100, 2) in a 200 by 28
    // switcher it starts at (-100, -2) and keeps that size.
    const QRect area = m_owner ? QRect(mapFrom(m_owner, QPoint(0, 0)), m_owner->size()) : rect();
    return ui::CalmTipContent{m_tip, area};
}

void PaneSwitcherTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered && !m_selected && (!m_owner || m_owner->isEnabled())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::EditorColors::hoverFill().resolve(this));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    const QFont font = tab_font(m_selected);
    const QFontMetrics metrics(font);
    const int label_width = metrics.horizontalAdvance(m_label);
    // Icon and label are centred as one block: 16 pixels of icon, 5 of gap, then the text, capped
    // to leave 4 pixels at each side. In a 98-pixel tab a 50-pixel label gives content 71 and edge
    // 13; a 100-pixel label is capped at 90 with edge 4, which leaves its text 69 pixels.
    const int content = std::min(label_width + 21, width() - 8);
    const int edge = (width() - content) / 2;
    const QColor color = m_selected ? ui::TextColors::label(this) : ui::TextColors::secondary(this);
    // Without an image the icon's space stays blank and the label does not shift.
    if (auto image = ui::symbol_image(m_symbol, std::nullopt))
        image->paint(painter, QRectF(edge, (height() - 16) / 2, 16, 16), color);
    painter.setFont(font);
    painter.setPen(color);
    // The lower bound keeps the width from going negative in a tab narrower than 29 pixels.
    const QRect label_rect(edge + 21, 0, std::max(0, content - 21), height());
    painter.setClipRect(label_rect);
    painter.drawText(label_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_label);
}

void PaneSwitcherTab::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (m_owner) m_owner->choose(m_index);
}

PaneSwitcher::PaneSwitcher(std::vector<Segment> segments, std::function<void()> onChange, QWidget* parent)
    : QWidget(parent), m_segments(std::move(segments)), m_onChange(std::move(onChange)) {
    resize(200, 28);
    // Sibling widgets stack in the order they are made, so the knob must come before the tabs or
    // it would cover their labels.
    m_knob = new PaneSwitcherKnob(this);
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        auto* tab = new PaneSwitcherTab(m_segments[i].label, m_segments[i].symbol, m_segments[i].toolTip,
                                        static_cast<int>(i), this);
        tab->setSelected(static_cast<int>(i) == m_selected);
        m_tabs.push_back(tab);
    }
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName("Pane");
}

PaneSwitcher::~PaneSwitcher() = default;

// The index is not limited here: -1 deselects every tab, leaves the knob where it is and announces
// an empty text. The new index is stored before moveKnob, which reads it.
void PaneSwitcher::setSelectedSegment(int index) {
    if (index == m_selected) return;
    m_selected = index;
    for (std::size_t i = 0; i < m_tabs.size(); ++i) m_tabs[i]->setSelected(static_cast<int>(i) == index);
    moveKnob(isVisible());
    QAccessibleValueChangeEvent event(
        this, index >= 0 && index < static_cast<int>(m_tabs.size()) ? m_tabs[index]->label() : QString());
    QAccessible::updateAccessibility(&event);
}

// Comparing the selection before and after keeps a click on the current tab from being reported.
// The callback runs last, so it already sees the new selection.
void PaneSwitcher::choose(int index) {
    if (!isEnabled() || index < 0 || index >= static_cast<int>(m_segments.size())) return;
    const int before = m_selected;
    setSelectedSegment(index);
    if (m_selected != before && m_onChange) m_onChange();
}

void PaneSwitcher::moveKnob(bool animated) {
    if (m_selected < 0 || m_selected >= static_cast<int>(m_tabs.size())) return;
    const QRect target = m_tabs[m_selected]->geometry();
    // A slide still running would overwrite the geometry set below at its next step. A new slide
    // starts from wherever the knob is now, so a quick second choice does not make it jump.
    if (m_animation) m_animation->stop();
    if (!animated) {
        m_knob->setGeometry(target);
        return;
    }
    // Made on the first slide and reused after that, with the switcher as its parent.
    if (!m_animation) {
        m_animation = new QPropertyAnimation(m_knob, "geometry", this);
        m_animation->setDuration(180);
        m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    }
    m_animation->setStartValue(m_knob->geometry());
    m_animation->setEndValue(target);
    m_animation->start();
}

void PaneSwitcher::resizeEvent(QResizeEvent*) {
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    // At least one slot, so the division below also holds for a switcher without segments.
    const int count = std::max<int>(static_cast<int>(m_tabs.size()), 1);
    const double slot = inner.width() / double(count);
    for (std::size_t i = 0; i < m_tabs.size(); ++i) {
        // Both edges are rounded from the same running position, so neighbouring tabs meet without
        // gaps or overlap. For three tabs in a width of 200 the slot is 65.33 and the edges fall
        // at 2, 67, 133 and 198, giving widths of 65, 66 and 65.
        const int left = inner.left() + static_cast<int>(std::lround(i * slot));
        const int right = inner.left() + static_cast<int>(std::lround((i + 1) * slot));
        m_tabs[i]->setGeometry(left, inner.top(), right - left, inner.height());
    }
    // Placed at once, which also ends a slide whose target is now out of date.
    moveKnob(false);
}

void PaneSwitcher::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::EditorColors::subtleFill().resolve(this));
    const qreal radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    if (hasFocus() && m_keyboardFocus) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::EditorColors::accent().resolve(this), 2));
        // The inset of 1 keeps the whole 2-pixel stroke inside the widget, and the smaller radius
        // keeps it parallel to the track's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}

void PaneSwitcher::keyPressEvent(QKeyEvent* event) {
    // Shift is left out of the mask, so it does not stop the keys below; the other modifiers send
    // the key to the base class.
    const auto modifiers = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int count = static_cast<int>(m_segments.size());
    if (modifiers != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Left) {
        // The arrows stop at the ends instead of wrapping; there choose gets the current index and
        // reports nothing.
        choose(std::max(m_selected - 1, 0));
        return;
    }
    if (event->key() == Qt::Key_Right) {
        choose(std::min(m_selected + 1, count - 1));
        return;
    }
    bool is_number = false;
    const int n = event->text().toInt(&is_number);
    // Digits count from 1: with two tabs, 2 picks index 1, while 3 falls through to the base
    // class.
    if (is_number && n >= 1 && n <= count) {
        choose(n - 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void PaneSwitcher::focusInEvent(QFocusEvent* event) {
    // The ring marks keyboard focus only; a click or the window's first focus draws none.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QWidget::focusInEvent(event);
    update();
}

void PaneSwitcher::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QWidget::focusOutEvent(event);
    update();
}

void PaneSwitcher::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A disabled switcher also leaves the tab order, and enabling it brings the focus policy back.
    if (event->type() == QEvent::EnabledChange) setFocusPolicy(isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        update();
        // The knob resolves its colours when it paints, so it needs a repaint of its own.
        m_knob->update();
    }
}

}  // namespace tessary::app
