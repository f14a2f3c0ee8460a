/*
 * Paints a combo box as a rounded chip with its text and a chevron, and replaces the native tool
 * tip with the shared calm tip. A HoverTracker reports the pointer; its on_change callback keeps
 * m_is_hovered in step and asks for a repaint, and paintEvent picks the fill from that flag. The
 * size hint and the painting use the same chevron measures, so they have to change together.
 * Hiding the widget forces the hover state off.
 */
#include "QuorvelUI/hover_pop_up_button.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "QuorvelUI/calm_tip_storage.hpp"
#include "QuorvelUI/detail/painting.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "QuorvelUI/native_style.hpp"

namespace tessary::ui {
namespace {

constexpr int kChevron = 10;
constexpr int kChevronGap = 5;

}  // namespace

HoverPopUpButton::HoverPopUpButton(bool pulls_down, QWidget* parent) : QComboBox(parent), m_pulls_down(pulls_down) {
    setFont(NativeStyle::font());
    // Focus comes by Tab and not by a click, so clicking does not bring up the focus ring that
    // paintEvent draws.
    setFocusPolicy(Qt::TabFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_tracker = std::make_unique<HoverTracker>(this);
    m_tracker->on_change = [this](bool inside) {
        if (inside == m_is_hovered) return;
        m_is_hovered = inside;
        update();
    };
    m_chevron = native_icon_image(NativeIcon::chevronDown, std::nullopt);
}

// CalmTip is shared and may still be showing this widget's tip, so it is told before the widget
// goes. The tracker is a member and is destroyed before the QComboBox base, while its view can
// still have the event filter removed.
HoverPopUpButton::~HoverPopUpButton() { CalmTip::shared().hide_for(this); }

void HoverPopUpButton::set_title(const QString& title) {
    m_title = title;
    updateGeometry();
    update();
}

void HoverPopUpButton::set_tip(std::optional<QString> tip) {
    m_tip = std::move(tip);
    setAccessibleDescription(m_tip.value_or(QString()));
    // Comes after m_tip is stored, because calm_tip_content() reads it.
    CalmTip::shared().update_for(this);
}

QString HoverPopUpButton::shown_text() const { return m_pulls_down ? m_title : currentText(); }

QSize HoverPopUpButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal widest = metrics.horizontalAdvance(m_title);
    if (!m_pulls_down)
        for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    // The natural pop-up: the widest text, the chevron and a little room; then the chip's padding.
    const qreal natural_width = widest + kChevronGap + kChevron + 6;
    // A text 80 px wide gives 80 + 5 + 10 + 6 = 101, then 113 with the padding. A font height of
    // 16 gives 22, raised to 24; a height of 20 gives 26.
    return {int(std::ceil(natural_width + 12)), std::max(int(std::ceil(metrics.height() + 6)), 24)};
}

std::optional<CalmTipContent> HoverPopUpButton::calm_tip_content(QPoint) const {
    if (!m_tip || m_tip->isEmpty()) return std::nullopt;
    return CalmTipContent{*m_tip, rect()};
}

// An event that redirect_tool_tip() reports as handled stops here and never reaches QComboBox. The
// lambda passes the text on to set_tip(), so setToolTip() ends up in tip().
bool HoverPopUpButton::event(QEvent* event) {
    if (redirect_tool_tip(*this, *event, [this](std::optional<QString> tip) { set_tip(std::move(tip)); })) return true;
    return QComboBox::event(event);
}

void HoverPopUpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const qreal radius = detail::chip_radius(height());
    detail::fill_rounded(
        painter, bounds, radius,
        (isEnabled() && m_is_hovered ? EditorColors::hoverFill() : EditorColors::subtleFill()).resolve(this));

    const QColor ink = isEnabled() ? TextColors::label(this) : TextColors::tertiary(this);
    // The insets add up to 9 + 24 = 33 px, the same amount sizeHint() adds to the widest text, so
    // at the hinted width the text just fits.
    const QRectF text_rect = bounds.adjusted(9, 0, -(9 + kChevron + kChevronGap), 0);
    NativeStyle::text(painter, shown_text(), text_rect, font().pixelSize(), QFont::Medium, ink,
                      Qt::AlignLeft | Qt::AlignVCenter);
    if (const auto& chevron = m_chevron) {
        // In a chip 100 px wide and 24 high the chevron starts at x = 82, y = 7, and the text ends
        // at 76. Rounding keeps y whole at odd heights: 25 gives 7.5, so 8.
        const QRectF target(bounds.right() - 8 - kChevron, std::round((bounds.height() - kChevron) / 2.0), kChevron,
                            kChevron);
        chevron->paint(painter, target, isEnabled() ? TextColors::secondary(this) : TextColors::tertiary(this));
    }
    if (hasFocus()) detail::draw_focus_ring(painter, *this, bounds, radius);
}

void HoverPopUpButton::hideEvent(QHideEvent* event) {
    QComboBox::hideEvent(event);
    // A hidden widget may get no leave event. The forced exit clears m_is_hovered through
    // on_change and takes the tip down.
    m_tracker->mouse_did_exit();
}

}  // namespace tessary::ui
