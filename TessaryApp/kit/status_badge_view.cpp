/*
 * Shows a small floating badge whose parts come and go with its state. setActivity and
 * updateVisibility change that state and run layoutContents, which places the children inside the
 * badge's current size; fittingSize works the other way, telling the owner what size to give it,
 * from the same margins. The button is a sibling and not a child, so layoutContents only records
 * its rectangle and placeButton maps that into the parent. Clicks that land on the badge go
 * through event to forwardClick, which finds the widget underneath.
 */
#include "TessaryApp/kit/status_badge_view.hpp"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/floating_surface_view.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/native_style.hpp"

namespace tessary::app {

// A small indeterminate spinner: a ring of fading spokes that turns while running.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName("Working");
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % kSpokes;
            update();
        });
    }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    [[nodiscard]] bool running() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const qreal radius = std::min(width(), height()) / 2.0;
        QColor color = ui::TextColors::secondary(this);
        for (int i = 0; i < kSpokes; ++i) {
            // The newest spoke is opaque and the others fade behind it. At m_step 0 spoke 0 gets
            // 0.15 and spoke 7 gets 1.0; at m_step 1 spoke 0 gets (0 - 1 + 8) % 8 = 7, so 1.0, and
            // the bright end has moved on by one. Adding kSpokes keeps the left operand from going
            // negative, since % keeps the sign in C++.
            color.setAlphaF(0.15 + 0.85 * ((i - m_step + kSpokes) % kSpokes) / double(kSpokes - 1));
            painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.95));
            painter.rotate(360.0 / kSpokes);
        }
    }

private:
    static constexpr int kSpokes = 8;
    QTimer m_timer;
    int m_step = 0;
};

StatusBadgeView::StatusBadgeView(ui::CalmLabel* label, ui::HoverButton* button, QWidget* parent)
    : QWidget(parent), m_label(label), m_button(button) {
    // The badge never keeps clicks (they are passed to the view below); its button is kept beside it, over it,
    // in the same parent, so that it alone takes them.
    m_surface = new ui::FloatingSurfaceView(10, this);
    // Later siblings stack above earlier ones, so the surface, made first, stays behind everything
    // else in the badge.
    m_spinner = new Spinner(this);
    m_spinner->hide();
    m_bar = new QProgressBar(this);
    // Steps of a tenth of a percent, finer than the whole percents of the text; setActivity scales
    // by the same 1000.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(12);
    m_bar->setAccessibleName("Progress");
    m_bar->hide();
    m_percent = new QLabel(this);
    QFont percent_font = ui::NativeStyle::font(11, QFont::Normal);
    percent_font.setStyleHint(QFont::Monospace);
    m_percent->setFont(percent_font);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_percent->hide();

    m_label->setParent(this);
    m_label->setFont(ui::NativeStyle::font(11, QFont::Normal));
    m_label->setWordWrap(true);
    m_label->setAccessibleName("Status");
    m_label->hide();

    // With a null parent the button has none either, until the ParentChange branch of event()
    // moves it along with the badge.
    m_button->setParent(parent);
    m_button->setFont(ui::NativeStyle::font(11, QFont::DemiBold));
    m_button->set_image(std::nullopt);
    m_button->set_look(ui::HoverButton::Look::link);
    m_button->hide();
    hide();
}

StatusBadgeView::~StatusBadgeView() = default;

bool StatusBadgeView::isSpinning() const { return m_spinner->running(); }

// isHidden() reads the button's own flag. isVisible() would also be false while the window is not
// shown yet, and sizes worked out then would leave no room for the button. The QPointer is null
// once the button is destroyed.
bool StatusBadgeView::buttonShown() const { return m_button && !m_button->isHidden(); }

namespace {

bool is_click(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick;
}

}  // namespace

// Hands a click to whatever lies below the badge, so only the button (a separate widget) takes clicks.
bool StatusBadgeView::forwardClick(QMouseEvent& event) {
    // childAt skips widgets with this attribute, so the lookup sees past the badge. It is set only
    // for the lookup, because left on it would also stop the badge from getting the hover that
    // shows its tip.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QWidget* below = window()->childAt(window()->mapFromGlobal(event.globalPosition().toPoint()));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    if (!below || below == this) return false;
    // Only the local position is recomputed for the receiver; button, modifiers and global
    // position stay those of the real click. sendEvent delivers before it returns, so a copy on
    // the stack is enough.
    QMouseEvent copy(event.type(), below->mapFromGlobal(event.globalPosition()), event.scenePosition(),
                     event.globalPosition(), event.button(), event.buttons(), event.modifiers());
    QCoreApplication::sendEvent(below, &copy);
    return true;
}

bool StatusBadgeView::event(QEvent* event) {
    if (is_click(event->type()) && forwardClick(static_cast<QMouseEvent&>(*event))) return true;
    if (ui::redirect_tool_tip(*this, *event, [this](std::optional<QString> text) { setTipText(std::move(text)); }))
        return true;
    if (event->type() == QEvent::ParentChange && m_button) {
        m_button->setParent(parentWidget());
        placeButton();
    }
    // Raised over its siblings, the badge would cover its own button: the button follows it up.
    if (event->type() == QEvent::ZOrderChange && buttonShown()) m_button->raise();
    return QWidget::event(event);
}

void StatusBadgeView::setActivity(Activity activity) {
    const Activity old = m_activity;
    // Only a change of kind touches the timer. Starting a running QTimer begins its interval anew,
    // so repeated working updates closer than 80 ms apart would hold the ring still.
    if (activity.kind == Activity::Kind::working && old.kind != Activity::Kind::working) m_spinner->start();
    if (activity.kind != Activity::Kind::working && old.kind == Activity::Kind::working) m_spinner->stop();
    if (activity.kind == Activity::Kind::fraction && !(old == activity)) {
        // NaN and infinities become 0 before the clamp, which cannot bound NaN; converting NaN to
        // int would be undefined.
        const double v = std::clamp(std::isfinite(activity.value) ? activity.value : 0.0, 0.0, 1.0);
        m_bar->setValue(static_cast<int>(std::round(v * 1000)));
        // Rounded down, while the bar rounds to the nearest step: 0.996 sets the bar to 996 but
        // reads 99%, so 100% does not appear before the work is complete.
        const QString text = QString::number(static_cast<int>(std::floor(v * 100))) + "%";
        m_percent->setText(text);
        m_bar->setAccessibleDescription(text);
    }
    m_activity = activity;
    m_spinner->setVisible(activity.kind == Activity::Kind::working);
    m_bar->setVisible(activity.kind == Activity::Kind::fraction);
    m_percent->setVisible(activity.kind == Activity::Kind::fraction);
    // updateVisibility reads m_activity, which therefore has to be stored first. The owner is told
    // only when the kind changes; a moving fraction keeps the badge's wanted size, because
    // percentWidth is fixed.
    if (old.kind != activity.kind) updateVisibility();
    layoutContents();
}

void StatusBadgeView::setButtonTitle(const QString& title) {
    if (!m_button) return;
    // Changes only the button's size hint. The badge makes room for the new title at its next
    // fittingSize and layoutContents.
    m_button->setText(title);
    m_button->updateGeometry();
}

void StatusBadgeView::updateVisibility() {
    const bool empty =
        (!m_label || m_label->text().isEmpty()) && !buttonShown() && m_activity.kind == Activity::Kind::none;
    setVisible(!empty);
    layoutContents();
    // Last, so the owner finds visibility and contents already up to date when it asks for a size.
    if (onLayoutChange) onLayoutChange();
}

int StatusBadgeView::percentWidth() const {
    // Measured once from the widest text, so the bar does not shift as digits are added. An
    // advance of 28 gives 28 + 5 + 1 = 34. The cached width relies on the percent font staying as
    // the constructor set it.
    if (!m_percentWidth) {
        const QFontMetrics metrics(m_percent->font());
        m_percentWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance("100%") + 5.0)) + 1;
    }
    return *m_percentWidth;
}

QSize StatusBadgeView::labelSize(int available) const {
    if (!m_label || m_label->text().isEmpty()) return {0, 0};
    const QFontMetrics metrics(m_label->font());
    const int line_height = metrics.lineSpacing();
    const int one_line = metrics.horizontalAdvance(m_label->text()) + 1;
    const int width = std::max(0, std::min(available, one_line));
    // The tall rectangle lets the text wrap freely, and the result is then cut to two lines: with
    // a line spacing of 14, text that wraps to three lines gets 28, not 42.
    const QRect wrapped =
        metrics.boundingRect(QRect(0, 0, std::max(width, 1), 10000), Qt::TextWordWrap, m_label->text());
    return {width, std::min(2 * line_height, wrapped.height())};
}

QSize StatusBadgeView::fittingSize(int width) const {
    const int button_width = buttonShown() ? m_button->sizeHint().width() : 0;
    // These sums mirror the offsets in layoutContents and must change with them: margins of 10 +
    // 10, plus a gap of 6 beside a button; 18 for the spinner and its gap; 6 + 88 + 6 around the
    // bar. With a button 60 wide, the spinner and a label of 100, the badge wants 86 + 18 + 100 =
    // 204, and layoutContents then leaves the label 128 - 28 = 100.
    const int lead = button_width > 0 ? button_width + 26 : 20;
    const int activity_width = m_activity.kind == Activity::Kind::none      ? 0
                               : m_activity.kind == Activity::Kind::working ? 18
                                                                            : percentWidth() + 100;
    int result_width = button_width > 0 ? button_width + 20 : 0;
    int result_height = 6;
    if (m_label && !m_label->text().isEmpty()) {
        const QSize label = labelSize(std::max(width - (lead + activity_width), 0));
        result_height = label.height() + 6;
        if (label.width() > 0) result_width = lead + activity_width + label.width();
    }
    return {std::min(result_width, std::max(width, 0)), std::max(result_height, buttonShown() ? 20 : 0)};
}

void StatusBadgeView::layoutContents() {
    const int h = height();
    const int max_x = width();
    m_surface->setGeometry(rect());
    // An invalid rectangle tells placeButton to leave the geometry of a hidden button alone.
    m_buttonRect = QRect();
    // left and right close in on the space still free: the button and then the bar take theirs
    // from the right, the spinner from the left, and the label gets the rest.
    int right = max_x - 10;
    if (buttonShown()) {
        const QSize hint = m_button->sizeHint();
        const int button_height = std::min(std::max(hint.height(), 16), std::max(h - 2, 0));
        m_buttonRect = QRect(max_x - 10 - hint.width(), (h - button_height) / 2, hint.width(), button_height);
        right = m_buttonRect.left() - 6;
    }
    int left = 10;
    if (m_activity.kind == Activity::Kind::working) {
        m_spinner->setGeometry(10, (h - 12) / 2, 12, 12);
        left = 28;
    } else if (m_activity.kind == Activity::Kind::fraction) {
        const int percent_height = m_percent->sizeHint().height();
        m_percent->setGeometry(right - percentWidth(), (h - percent_height) / 2, percentWidth(), percent_height);
        const int bar_right = right - percentWidth() - 6;
        m_bar->setGeometry(bar_right - 88, (h - 12) / 2, 88, 12);
        right = bar_right - 88 - 6;
    }
    if (m_label) {
        QSize label = labelSize(std::max(right - left, 0));
        // The 6 matches the vertical padding fittingSize adds, so a badge made lower than it
        // wanted clips its label instead of letting it run over the edge.
        label.setHeight(std::min(label.height(), std::max(h - 6, 0)));
        m_label->setGeometry(left, (h - label.height()) / 2, label.width(), label.height());
        m_label->setVisible(!m_label->text().isEmpty());
    }
    placeButton();
}

void StatusBadgeView::placeButton() {
    if (!m_button) return;
    // m_buttonRect is in badge coordinates, but the button's geometry is relative to the shared
    // parent.
    if (m_buttonRect.isValid()) m_button->setGeometry(QRect(mapToParent(m_buttonRect.topLeft()), m_buttonRect.size()));
    if (buttonShown()) m_button->raise();
}

void StatusBadgeView::resizeEvent(QResizeEvent*) { layoutContents(); }
// A sibling does not move with the badge, so the button has to be placed again on each move.
void StatusBadgeView::moveEvent(QMoveEvent*) { placeButton(); }

// Hiding the badge hides its calm tip. The button is left alone: the badge hides only when the button is hidden
// already, and a hidden window hides both.
void StatusBadgeView::hideEvent(QHideEvent*) { m_tip.mouse_did_exit(); }

void StatusBadgeView::showEvent(QShowEvent*) { layoutContents(); }

std::optional<ui::CalmTipContent> StatusBadgeView::calm_tip_content(QPoint) const { return m_tip.content(*this); }

}  // namespace tessary::app
