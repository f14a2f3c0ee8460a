/*
 * Draws a two-part button on top of QToolButton and sends presses to the right part. A left press
 * at or beyond arrow_left() opens the menu and stops there; other presses go to the base class,
 * whose clicked signal runs the action. Hit testing and painting share arrow_left(), and
 * sizeHint() and paintEvent() work out the content width alike, so a change to one measure must be
 * carried through to the other. Tool tip events are caught in event() and redirected to the calm
 * tip.
 */
#include "QuorvelUI/split_action_button.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "QuorvelUI/detail/painting.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/native_style.hpp"

namespace tessary::ui {
namespace {

constexpr int kArrowWidth = 20;
constexpr int kSplitChevron = 10;

}  // namespace

SplitActionButton::SplitActionButton(const QString& title, std::optional<SymbolImage> image, QMenu* menu,
                                     std::function<void()> action, QWidget* parent)
    : QToolButton(parent), m_image(std::move(image)), m_action(std::move(action)), m_menu(menu) {
    setText(title);
    setFont(NativeStyle::font());
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    m_chevron = native_icon_image(NativeIcon::chevronDown, std::nullopt);
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_action) m_action();
    });
    apply_accessibility_labels();
}

// The tip is shared, so one still showing for this button has to be taken down before the button
// is gone.
SplitActionButton::~SplitActionButton() { CalmTip::shared().hide_for(this); }

void SplitActionButton::set_title(const QString& title) {
    setText(title);
    updateGeometry();
    apply_accessibility_labels();
}

void SplitActionButton::set_menu_label(const QString& label) {
    m_menu_label = label;
    apply_accessibility_labels();
}

// Runs after a change of title or menu label. m_menu is a QPointer and turns null when the menu is
// deleted elsewhere; the comparison avoids setting a name the menu already has.
void SplitActionButton::apply_accessibility_labels() {
    setAccessibleName(text());
    if (m_menu && !m_menu_label.isEmpty() && m_menu->accessibleName() != m_menu_label)
        m_menu->setAccessibleName(m_menu_label);
}

int SplitActionButton::arrow_left() const { return width() - kArrowWidth; }

QSize SplitActionButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const qreal content = (m_image ? kSymbolSize + 5 : 0) + metrics.horizontalAdvance(text());
    // The 20 is room around the content. A 60.2 px title without an image asks for 60.2 + 20 + 20
    // = 100.2, so 101; a 15 px font asks for 23 and gets the minimum of 24.
    return {int(std::ceil(content + 20 + kArrowWidth)), std::max(24, int(std::ceil(metrics.height() + 8)))};
}

std::optional<CalmTipContent> SplitActionButton::calm_tip_content(QPoint) const { return m_tip.content(*this); }

bool SplitActionButton::event(QEvent* event) {
    if (redirect_tool_tip(*this, *event, [this](std::optional<QString> tip) { set_tip(std::move(tip)); })) return true;
    // The highlight depends on which part the pointer is over, so moves inside the button need a
    // repaint too.
    if (event->type() == QEvent::HoverMove) update();
    return QToolButton::event(event);
}

void SplitActionButton::mousePressEvent(QMouseEvent* event) {
    // Returning early keeps the base class from seeing the press, so the button does not go down
    // and no click follows. Without a menu the arrow part acts like the main part.
    if (event->button() == Qt::LeftButton && event->position().x() >= arrow_left() && m_menu) {
        m_menu->popup(mapToGlobal(QPoint(0, height() + 2)));
        event->accept();
        return;
    }
    QToolButton::mousePressEvent(event);
}

void SplitActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const qreal radius = detail::chip_radius(height());
    QPainterPath chip;
    chip.addRoundedRect(bounds, radius, radius);
    painter.fillPath(chip, EditorColors::subtleFill().resolve(this));

    // The part under the pointer deepens; the pressed main part deepens more.
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    if (isEnabled() && (underMouse() || isDown())) {
        const bool on_arrow = pointer.x() >= arrow_left();
        QPainterPath part;
        part.addRect(on_arrow ? QRectF(arrow_left(), 0, kArrowWidth, height()) : QRectF(0, 0, arrow_left(), height()));
        painter.fillPath(
            chip.intersected(part),
            (isDown() && !on_arrow ? EditorColors::pressedFill() : EditorColors::hoverFill()).resolve(this));
    }
    painter.fillRect(QRectF(arrow_left(), 5, 1, height() - 10), EditorColors::separator().resolve(this));

    const QColor ink = isEnabled() ? TextColors::label(this) : TextColors::tertiary(this);
    const QFontMetricsF metrics(font());
    const qreal content = (m_image ? kSymbolSize + 5 : 0) + metrics.horizontalAdvance(text());
    qreal x = std::round((arrow_left() - content) / 2.0);
    if (m_image) {
        m_image->paint(painter, QRectF(x, std::round((height() - kSymbolSize) / 2.0), kSymbolSize, kSymbolSize), ink);
        x += kSymbolSize + 5;
    }
    NativeStyle::text(painter, text(), QRectF(x, 0, arrow_left() - x - 4, height()), font().pixelSize(), QFont::Medium,
                      ink, Qt::AlignLeft | Qt::AlignVCenter);
    // The extra half pixel centres the 10 px chevron in the 19 px right of the hairline: 1 + (19 -
    // 10) / 2 = 5.5 from the arrow's edge.
    if (m_chevron)
        m_chevron->paint(painter,
                         QRectF(arrow_left() + (kArrowWidth - kSplitChevron) / 2.0 + 0.5,
                                std::round((height() - kSplitChevron) / 2.0), kSplitChevron, kSplitChevron),
                         isEnabled() ? TextColors::secondary(this) : TextColors::tertiary(this));
    if (hasFocus()) detail::draw_focus_ring(painter, *this, bounds, radius);
}

void SplitActionButton::hideEvent(QHideEvent* event) {
    QToolButton::hideEvent(event);
    m_tip.mouse_did_exit();
}

}  // namespace tessary::ui
