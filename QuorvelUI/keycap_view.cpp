/*
 * Splits a shortcut's text into keys and draws them as a row of rounded caps from the left edge.
 * sizeHint and paintEvent both measure with keys_of, cap_width and the same 11 px font, so the
 * space asked for matches what is drawn; change them together. Only the text is stored, and the
 * keys are split again on each call.
 */
#include "QuorvelUI/keycap_view.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "QuorvelUI/core/shortcut_text.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/native_style.hpp"

namespace tessary::ui {
namespace {

constexpr qreal kCapGap = 3;

std::vector<QString> keys_of(const QString& text) {
    std::vector<QString> keys;
    for (const std::string& key : shortcut_keys(text.toStdString())) keys.push_back(QString::fromStdString(key));
    return keys;
}

// Adds 10 px around the text, with a floor of 18, and rounds up: an advance of 7.4 gives 18, and
// 21.3 gives 31.3, then 32.
qreal cap_width(const QFontMetricsF& metrics, const QString& key) {
    return std::ceil(std::max<qreal>(18, metrics.horizontalAdvance(key) + 10));
}

}  // namespace

KeycapView::KeycapView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void KeycapView::set_text(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
}

QSize KeycapView::sizeHint() const {
    // An empty row would otherwise come out at minus one gap, -3.
    if (m_text.isEmpty()) return {0, 0};
    const QFontMetricsF metrics(NativeStyle::font(11));
    qreal width = 0;
    for (const QString& key : keys_of(m_text)) width += cap_width(metrics, key) + kCapGap;
    // The loop adds a gap after each cap, so the last is taken off: caps of 30, 34 and 18 sum to
    // 91 and give 88.
    return {int(std::ceil(width - kCapGap)), int(std::ceil(metrics.height() + 4))};
}

void KeycapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(NativeStyle::font(11));
    const QColor fill = EditorColors::subtleFill().resolve(this);
    QPen outline(EditorColors::separator().resolve(this));
    outline.setWidthF(1.0);
    const QColor ink = TextColors::secondary(this);
    qreal x = 0;
    for (const QString& key : keys_of(m_text)) {
        const QRectF cap(x, 0, cap_width(metrics, key), height());
        QPainterPath path;
        // The half-pixel inset puts the 1 px outline on whole pixels and keeps it inside the cap.
        path.addRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.fillPath(path, fill);
        painter.strokePath(path, outline);
        NativeStyle::text(painter, key, cap.adjusted(2, 1, -2, -1), 11, QFont::Medium, ink, Qt::AlignCenter);
        x += cap.width() + kCapGap;
    }
}

}  // namespace tessary::ui
