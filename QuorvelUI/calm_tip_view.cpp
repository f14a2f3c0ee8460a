/*
 * Shows a short tip beside a control and keeps it on the screen. CalmTipPanel::show_tip splits the
 * text, has CalmTipView::lay_out fill and measure the content, then places the window from the
 * returned size. The view sits inside the panel by a fixed shadow margin, which placing, painting
 * and tip_frame must all apply alike. Palettes are set before laying out, because the label
 * colours are worked out during the layout.
 */
#include "QuorvelUI/calm_tip_view.hpp"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/floating_surface_view.hpp"
#include "QuorvelUI/keycap_view.hpp"
#include "QuorvelUI/native_style.hpp"

namespace tessary::ui {
namespace {

// Limits the text row, not the view: with 10 px of padding at each side the view can reach 300 px.
constexpr int kMaxWidth = 280;

// Measures twice: first in a huge rectangle, where only explicit line breaks split the text, then
// at the chosen width to get the wrapped height. A natural width of 100 gives 101, the extra pixel
// being slack against wrapping; 400 with a limit of 280 gives 280 and more lines.
QSize fit(const QLabel& label, int max_width) {
    if (label.text().isEmpty()) return {0, 0};
    const QFontMetrics metrics(label.font());
    const int natural = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::TextWordWrap, label.text()).width();
    const int width = std::min(max_width, natural + 1);
    const int height = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, label.text()).height();
    return {width, height};
}

QLabel* make_label(QWidget* parent, qreal size, QFont::Weight weight) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFont(NativeStyle::font(size, weight));
    // Plain text keeps markup characters in a tip visible as typed.
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

CalmTipView::CalmTipView(QWidget* parent)
    : QWidget(parent),
      m_surface(new FloatingSurfaceView(10, this)),
      m_title(make_label(this, 12, QFont::Medium)),
      m_detail(make_label(this, 11, QFont::Normal)),
      m_keycap(new KeycapView(this)) {}

QSize CalmTipView::lay_out(const TipText& tip) {
    QPalette title_palette = palette();
    title_palette.setColor(QPalette::WindowText, TextColors::label(this));
    m_title->setPalette(title_palette);
    QPalette detail_palette = palette();
    detail_palette.setColor(QPalette::WindowText, TextColors::secondary(this));
    m_detail->setPalette(detail_palette);

    m_title->setText(QString::fromStdString(tip.title));
    m_detail->setText(tip.detail ? QString::fromStdString(*tip.detail) : QString());
    m_detail->setVisible(tip.detail.has_value());
    m_keycap->set_text(tip.shortcut ? QString::fromStdString(*tip.shortcut) : QString());
    m_keycap->setVisible(tip.shortcut.has_value());

    const QSize keycap = tip.shortcut ? m_keycap->sizeHint() : QSize(0, 0);
    // Key caps 40 px wide reserve 48 with the gap, so the title wraps at 232.
    const int reserve = tip.shortcut ? keycap.width() + 8 : 0;
    const QSize title = fit(*m_title, kMaxWidth - reserve);
    const QSize detail = tip.detail ? fit(*m_detail, kMaxWidth) : QSize(0, 0);
    const int row = std::max(keycap.height(), title.height());

    // Title and key caps are each centred in the taller one's row: row 20 and title 14 give y = 6
    // + 3 = 9.
    m_title->setGeometry(10, 6 + (row - title.height()) / 2, title.width(), title.height());
    m_keycap->setGeometry(10 + title.width() + 8, 6 + (row - keycap.height()) / 2, keycap.width(), keycap.height());
    if (tip.detail) m_detail->setGeometry(10, row + 6 + 2, detail.width(), detail.height());

    const int width = std::max(detail.width(), title.width() + reserve) + 20;
    // Top padding 6, the row, a gap of 2 before the detail, bottom padding 6: row 20 and detail 30
    // give 64.
    const int height = row + 6 + (tip.detail ? 2 + detail.height() : 0) + 6;
    resize(width, height);
    return {width, height};
}

CalmTipPanel::CalmTipPanel()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint),
      m_view(new CalmTipView(this)),
      m_fade(this, "windowOpacity") {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Leaves room on all sides for the shadow that paintEvent draws outside the view.
    m_view->move(kShadowMargin, kShadowMargin);
    m_fade.setDuration(120);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
}

void CalmTipPanel::show_tip(const QString& text, const QRect& anchor, const QRect& visible,
                            const QPalette& appearance) {
    setPalette(appearance);
    m_view->setPalette(appearance);
    const bool was_visible = isVisible();
    const QSize size = m_view->lay_out(split_tip_text(text.toStdString()));
    const int w = size.width();
    const int h = size.height();
    // Screen coordinates grow downwards: below the anchor is after its bottom edge.
    const int anchor_bottom = anchor.top() + anchor.height();
    int y = anchor_bottom + 6;
    // With the screen ending at 800, an anchor at 760 of height 20 and a tip of height 30, below
    // would be 786 to 816, past 798, so the tip goes to 760 - 6 - 30 = 724.
    if (y + h > visible.top() + visible.height() - 2) y = anchor.top() - 6 - h;
    // No room above either: back below the anchor, pushed up as far as the lower edge demands,
    // even over the anchor.
    if (y < visible.top() + 2)
        y = std::min(visible.top() + visible.height() - 2 - h, std::max(visible.top() + 2, anchor_bottom + 6));
    // The outer max lets the left edge win when the tip is wider than the screen.
    const int x = std::max(visible.left() + 4, std::min(visible.left() + visible.width() - 4 - w,
                                                        anchor.left() + anchor.width() / 2 - w / 2));
    setGeometry(x - kShadowMargin, y - kShadowMargin, w + 2 * kShadowMargin, h + 2 * kShadowMargin);
    update();
    // A tip already on screen has been moved and refilled by now; going on would restart its fade.
    if (was_visible) return;
    // Opacity drops to zero before show(), so the tip doesn't flash fully opaque before the fade
    // starts.
    setWindowOpacity(0.0);
    show();
    raise();
    m_fade.stop();
    m_fade.start();
}

void CalmTipPanel::follow_window(QWindow* owner) {
    if (!owner) return;
    // Forces the native window into being, since windowHandle() is null before that.
    create();
    if (QWindow* window = windowHandle(); window && window->transientParent() != owner)
        window->setTransientParent(owner);
}

void CalmTipPanel::hide_tip() {
    m_fade.stop();
    hide();
}

QRect CalmTipPanel::tip_frame() const {
    return geometry().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

void CalmTipPanel::paintEvent(QPaintEvent*) {
    // A soft shadow: a few widening rounded rings of falling alpha around the plate.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(m_view->geometry()).translated(0, 1.5);
    const bool dark = is_dark_appearance(this);
    // Rings are filled shapes lying over each other, so the shadow darkens towards the plate. In
    // dark appearance ring 7 adds 0.05 * (1 - 7/8) = 0.00625 and ring 1 adds 0.04375. Growing the
    // radius with the ring keeps the corners concentric.
    for (int ring = kShadowMargin - 1; ring >= 1; --ring) {
        QPainterPath path;
        path.addRoundedRect(plate.adjusted(-ring, -ring, ring, ring), 10 + ring, 10 + ring);
        const double alpha = (dark ? 0.05 : 0.022) * (1.0 - double(ring) / kShadowMargin);
        painter.fillPath(path, QColor::fromRgbF(0, 0, 0, float(alpha)));
    }
}

}  // namespace tessary::ui
