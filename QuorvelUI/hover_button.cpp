/*
 * Draws and runs a flat button whose background follows hover, press and enabled state. A tracker
 * reports the pointer, the stored state is updated and a repaint asks fill_color for the
 * background. Clicks go through one connection made at construction, which opens the menu and runs
 * the action. Setters that affect the layout also announce a new size hint, and the cursor is
 * refreshed whenever look or enablement changes.
 */
#include "QuorvelUI/hover_button.hpp"

#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMetaMethod>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "QuorvelUI/calm_tip_storage.hpp"
#include "QuorvelUI/detail/painting.hpp"
#include "QuorvelUI/editor_colors.hpp"

namespace tessary::ui {
namespace {

constexpr qreal kImageGap = 4;

}  // namespace

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(NativeStyle::font());
    setFocusPolicy(Qt::TabFocus);
    m_tracker = std::make_unique<HoverTracker>(this);
    m_tracker->on_change = [this](bool inside) {
        // Repeated reports of the same state cause no repaint.
        if (inside == m_is_hovered) return;
        m_is_hovered = inside;
        update();
    };
    connect(this, &QAbstractButton::clicked, this, [this] {
        // popup returns at once, so an action set alongside a menu runs while the menu is open,
        // not after it closes.
        if (m_menu) m_menu->popup(mapToGlobal(QPoint(0, height() + 2)));
        if (m_action) m_action();
    });
    // During construction this virtual call runs the version here, not a subclass's override.
    update_tint();
}

// The delegated constructor has already set up tracking and clicks; its default font is then
// replaced by the source's. Later changes to the source are not followed.
HoverButton::HoverButton(const NativeButton& source, QWidget* parent) : HoverButton(parent) {
    setFont(source.font());
    setText(source.text());
    m_image = source.image();
    m_image_position = source.image_position();
    m_action = source.action();
    setAccessibleName(source.accessibleName());
    if (!source.toolTip().isEmpty()) set_tip(source.toolTip());
    const bool has_image = m_image && m_image_position != ImagePosition::noImage;
    if (!has_image)
        m_look = Look::text;
    else if (!text().isEmpty())
        m_look = m_image_position == ImagePosition::imageOnly ? Look::icon : Look::text;
    else
        m_look = Look::icon;
    // Needed because the look was assigned directly above, without set_look and its cursor update.
    update_cursor();
}

HoverButton::~HoverButton() {
    // A tip shown for this button must not outlive it.
    CalmTip::shared().hide_for(this);
}

void HoverButton::set_look(Look look) {
    if (look == m_look) return;
    m_look = look;
    updateGeometry();
    update();
    update_cursor();
}

void HoverButton::set_tip(std::optional<QString> tip) {
    m_tip = std::move(tip);
    setAccessibleDescription(m_tip.value_or(QString()));
    CalmTip::shared().update_for(this);
}

// The image shows only once the position is something other than noImage, which is the default, so
// a plainly constructed button needs set_image_position as well.
void HoverButton::set_image(std::optional<SymbolImage> image) {
    m_image = std::move(image);
    updateGeometry();
    update();
}

void HoverButton::set_image_position(ImagePosition position) {
    m_image_position = position;
    updateGeometry();
    update();
}

void HoverButton::set_bordered(bool bordered) {
    m_bordered = bordered;
    updateGeometry();
    update();
}

void HoverButton::set_action(std::function<void()> action) { m_action = std::move(action); }

// The menu is not owned or deleted here; it must stay alive for as long as it is set.
void HoverButton::set_menu(QMenu* menu) { m_menu = menu; }

QColor HoverButton::base_tint() const { return isEnabled() ? TextColors::label(this) : TextColors::tertiary(this); }

QColor HoverButton::tint() const { return base_tint(); }

void HoverButton::update_tint() { update(); }

bool HoverButton::has_action_or_menu() const {
    static const QMetaMethod toggled = QMetaMethod::fromSignal(&QAbstractButton::toggled);
    // The button's own clicked connection (menu and action) is always there; count the callers' beyond it.
    return m_action || m_menu || receivers(SIGNAL(clicked(bool))) > 1 || isSignalConnected(toggled);
}

// The order sets the priority: a pressed button is usually hovered too, so press is tested first.
// Disabled or inert buttons skip both but keep the resting chip of the text look. A bordered
// button gets no fill because the style draws its bevel.
std::optional<QColor> HoverButton::fill_color() const {
    if (m_bordered) return std::nullopt;
    if (isEnabled() && has_action_or_menu()) {
        if (isDown()) return EditorColors::pressedFill().resolve(this);
        if (m_is_hovered) return EditorColors::hoverFill().resolve(this);
    }
    if (m_look == Look::text) return EditorColors::subtleFill().resolve(this);
    return std::nullopt;
}

qreal HoverButton::corner_radius() const { return detail::chip_radius(height()); }

// paintEvent relies on this width to centre the content, so the image and title conditions and the
// gap must match in both places.
QSize HoverButton::content_size() const {
    const QFontMetricsF metrics(font());
    const bool has_image = m_image && m_image_position != ImagePosition::noImage;
    const bool has_title = !text().isEmpty() && !(has_image && m_image_position == ImagePosition::imageOnly);
    qreal width = 0;
    qreal height = 0;
    if (has_image) {
        width += kSymbolSize;
        height = kSymbolSize;
    }
    if (has_title) {
        // The gap counts only between image and title. A 40.3 px title alone gives 42.3, rounded
        // up to 43 so that it is not cut short.
        width += (has_image ? kImageGap : 0) + metrics.horizontalAdvance(text()) + 2;
        height = std::max(height, metrics.height());
    }
    return {int(std::ceil(width)), int(std::ceil(height))};
}

QSize HoverButton::sizeHint() const {
    const QSize content = content_size();
    if (m_bordered) return content + QSize(24, 10);
    const int w = content.width();
    const int h = content.height();
    // The minimum of 24 keeps small content easy to hit: a 10 by 10 icon gives 18, raised to 24.
    // Content of 43 by 17 becomes 59 by 24 as text and 51 by 19 as a link.
    switch (m_look) {
    case Look::icon: return {std::max(w + 8, 24), std::max(h + 8, 24)};
    case Look::text: return {w + 16, std::max(h + 6, 24)};
    case Look::link: return {w + 8, h + 2};
    }
    return {w, h};
}

std::optional<CalmTipContent> HoverButton::calm_tip_content(QPoint) const {
    // An empty tip counts as none, so clearing it with an empty string works like nullopt.
    if (!m_tip || m_tip->isEmpty()) return std::nullopt;
    return CalmTipContent{*m_tip, rect()};
}

bool HoverButton::event(QEvent* event) {
    // The callback routes a redirected tool tip into set_tip; a true result keeps the event from
    // the base class.
    if (redirect_tool_tip(*this, *event, [this](std::optional<QString> tip) { set_tip(std::move(tip)); })) return true;
    return QAbstractButton::event(event);
}

void HoverButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_bordered) {
        QStyleOptionButton option;
        option.initFrom(this);
        // initFrom fills in only general widget state, so the pressed look has to be added by
        // hand.
        if (isDown()) option.state |= QStyle::State_Sunken;
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    }
    const QRectF bounds = rect();
    const qreal radius = corner_radius();
    if (const std::optional<QColor> fill = fill_color()) detail::fill_rounded(painter, bounds, radius, *fill);

    const bool has_image = m_image && m_image_position != ImagePosition::noImage;
    const bool has_title = !text().isEmpty() && !(has_image && m_image_position == ImagePosition::imageOnly);
    const QSize content = content_size();
    qreal x = std::round((bounds.width() - content.width()) / 2.0);
    if (has_image) {
        const QRectF target(x, std::round((bounds.height() - kSymbolSize) / 2.0), kSymbolSize, kSymbolSize);
        m_image->paint(painter, target, tint());
        x += kSymbolSize + kImageGap;
    }
    if (has_title) {
        // Only the title of an enabled link takes the accent colour; the symbol above uses tint(),
        // which a subclass may override separately.
        const QColor ink = m_look == Look::link && isEnabled() ? EditorColors::accent().resolve(this) : base_tint();
        painter.setFont(font());
        painter.setPen(ink);
        const QRectF text_rect(x, 0, bounds.width() - x, bounds.height());
        const QFontMetricsF metrics(font());
        // When the layout gives less width than the title needs, it ends in an ellipsis instead of
        // being clipped.
        painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(text(), Qt::ElideRight, text_rect.width()));
    }
    // Drawn last so that neither fill nor content covers the ring.
    if (hasFocus()) detail::draw_focus_ring(painter, *this, bounds, radius);
}

void HoverButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    // Hiding counts as the pointer leaving, so that a button hidden under the pointer does not
    // come back looking hovered.
    m_tracker->mouse_did_exit();
}

void HoverButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // Enablement affects both the colours and the link's hand cursor, so both are refreshed.
    if (event->type() == QEvent::EnabledChange) {
        update_tint();
        update_cursor();
    }
}

void HoverButton::update_cursor() {
    if (m_look == Look::link && isEnabled())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

}  // namespace tessary::ui
