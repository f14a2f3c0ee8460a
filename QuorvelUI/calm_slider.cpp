/*
 * Paints a horizontal slider itself and turns mouse positions into values with the same geometry
 * as the painting. Press, move and release only drive QSlider's own slider-down state and
 * position, so its signals carry the results. sliderMoved feeds on_track, while sliderReleased and
 * valueChanged feed the action given to the second constructor. Tip texts go into m_tip, which
 * answers the shared tip controller.
 */
#include "QuorvelUI/calm_slider.hpp"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

#include "QuorvelUI/detail/painting.hpp"
#include "QuorvelUI/editor_colors.hpp"

namespace tessary::ui {
namespace {

// Both the knob's diameter and the width kept off the track, half at each end; paintEvent and
// value_at must agree on it. A 120 px wide slider has its track from x = 7 to 113.
constexpr qreal kKnob = 14;
constexpr qreal kTrack = 4;

}  // namespace

CalmSlider::CalmSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QSlider::sliderMoved, this, [this](int value) {
        // on_track is looked up at each signal, so it can be set or replaced at any time after
        // construction.
        if (on_track) on_track(value);
    });
}

CalmSlider::CalmSlider(int value, int minimum, int maximum, std::function<void(int)> action, QWidget* parent)
    : CalmSlider(parent) {
    // The range comes first because QSlider clamps a value to its current range (0 to 99 by
    // default). Both come before the connections, so the starting value does not run the action.
    setRange(minimum, maximum);
    setValue(value);
    if (action) {
        // Runs even when press and release left the value as it was.
        connect(this, &QSlider::sliderReleased, this, [this, action] { action(this->value()); });
        connect(this, &QSlider::valueChanged, this, [this, action](int changed) {
            if (!isSliderDown()) action(changed);  // keys and wheel; a drag reports once, on release
        });
    }
}

// The controller outlives the slider, and a host pointer that merely turns null would not take the
// panel down.
CalmSlider::~CalmSlider() { CalmTip::shared().hide_for(this); }

void CalmSlider::set_tip(std::optional<QString> tip) {
    setAccessibleDescription(tip.value_or(QString()));
    m_tip.set_text(std::move(tip), this);
}

QSize CalmSlider::sizeHint() const { return {120, 22}; }

std::optional<CalmTipContent> CalmSlider::calm_tip_content(QPoint) const { return m_tip.content(*this); }

bool CalmSlider::event(QEvent* event) {
    // Storing through set_tip, not m_tip, keeps the accessible description in step with a text set
    // by setToolTip.
    if (redirect_tool_tip(*this, *event, [this](std::optional<QString> tip) { set_tip(std::move(tip)); })) return true;
    return QSlider::event(event);
}

void CalmSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal span = maximum() - minimum();
    // An empty range puts the knob at the left end instead of dividing by zero. For 0 to 200 at 50
    // and a width of 120, the fraction is 0.25 and knob_x is 7 + 106 * 0.25 = 33.5.
    const qreal fraction = span > 0 ? (value() - minimum()) / span : 0;
    const qreal left = kKnob / 2;
    const qreal usable = width() - kKnob;
    const qreal mid = height() / 2.0;
    const qreal knob_x = left + usable * fraction;

    QPainterPath track;
    track.addRoundedRect(QRectF(left, mid - kTrack / 2, usable, kTrack), kTrack / 2, kTrack / 2);
    painter.fillPath(track, EditorColors::separator().resolve(this));
    QPainterPath filled;
    filled.addRoundedRect(QRectF(left, mid - kTrack / 2, knob_x - left, kTrack), kTrack / 2, kTrack / 2);
    painter.fillPath(filled, isEnabled() ? EditorColors::accent().resolve(this) : TextColors::tertiary(this));

    const QRectF knob(knob_x - kKnob / 2, mid - kKnob / 2, kKnob, kKnob);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, isSliderDown() ? 60 : 36));
    painter.drawEllipse(knob.translated(0, 0.75));
    painter.setBrush(is_dark_appearance(this) ? QColor(0xe6, 0xe6, 0xe6) : QColor(Qt::white));
    QPen rim(EditorColors::separator().resolve(this));
    rim.setWidthF(1);
    painter.setPen(rim);
    // Inset by half the pen's width, so the 1 px rim stays inside the knob's 14 px.
    painter.drawEllipse(knob.adjusted(0.5, 0.5, -0.5, -0.5));
    if (hasFocus()) detail::draw_focus_ring(painter, *this, knob.adjusted(-2.5, -2.5, 2.5, 2.5), kKnob / 2 + 2.5);
}

int CalmSlider::value_at(qreal x) const {
    // At least 1, so a widget no wider than the knob does not divide by zero or a negative width.
    // At width 120 and range 0 to 10, x = 60 gives 53 / 106 = 0.5, hence 5; x = 2 is clamped to
    // the minimum.
    const qreal usable = std::max<qreal>(width() - kKnob, 1);
    const qreal fraction = std::clamp((x - kKnob / 2) / usable, 0.0, 1.0);
    return minimum() + qRound(fraction * (maximum() - minimum()));
}

void CalmSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) return QSlider::mousePressEvent(event);
    // Must precede the new position: QSlider emits sliderMoved only while the slider is down, and
    // the valueChanged handler would otherwise run the action already on the press.
    setSliderDown(true);
    setSliderPosition(value_at(event->position().x()));
    event->accept();
}

void CalmSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!isSliderDown()) return QSlider::mouseMoveEvent(event);
    setSliderPosition(value_at(event->position().x()));  // reports sliderMoved, hence on_track, at every step
    event->accept();
}

void CalmSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!isSliderDown()) return QSlider::mouseReleaseEvent(event);
    setSliderDown(false);
    event->accept();
}

void CalmSlider::hideEvent(QHideEvent* event) {
    QSlider::hideEvent(event);
    m_tip.mouse_did_exit();
}

}  // namespace tessary::ui
