/*
 * Decides when the one tip shows, moves and goes. schedule() asks the host for its content, drops
 * repeated and suppressed requests, then calls present() at once or starts m_pending, whose
 * timeout calls it. hide() forgets the host and notes when a visible tip went down, which
 * schedule() compares with the clock. Once a first tip is put up, an application-wide event filter
 * ends tips on input and remembers their host and text as suppressed.
 */
#include "QuorvelUI/calm_tip.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "QuorvelUI/calm_tip_view.hpp"

namespace tessary::ui {
namespace {

constexpr auto kQuickFollowWindow = std::chrono::milliseconds(500);

// A cast across to an unrelated base, hence dynamic_cast; null for a widget that gives no calm
// tips.
CalmTipHost* as_host(QWidget* view) { return dynamic_cast<CalmTipHost*>(view); }

}  // namespace

bool is_shown_on_screen(const QWidget* view) {
    return view && view->isVisible() && view->window() && view->window()->isVisible();
}

CalmTip& CalmTip::shared() {
    // Never destroyed: tips may be asked for while other statics are torn down at exit.
    static CalmTip* const instance = new CalmTip();
    return *instance;
}

CalmTip::CalmTip() : m_now([] { return Clock::now(); }) {
    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, [this] { present(); });
}

CalmTip::~CalmTip() = default;

void CalmTip::set_initial_delay_milliseconds(std::optional<double> milliseconds) {
    m_delay_milliseconds = milliseconds;
}

void CalmTip::set_clock(std::function<Clock::time_point()> now) { m_now = std::move(now); }

double CalmTip::delay_seconds() const {
    if (m_delay_milliseconds && *m_delay_milliseconds > 0) return *m_delay_milliseconds / 1000.0;
    return 0.5;
}

bool CalmTip::is_shown() const { return m_panel && m_panel->isVisible(); }

void CalmTip::schedule(QWidget* host, QPoint point) {
    // Stored even when the request is dropped below, so that a later present() or update_for()
    // works with the latest pointer position.
    m_last_point = point;
    CalmTipHost* tip_host = as_host(host);
    std::optional<CalmTipContent> content = tip_host ? tip_host->calm_tip_content(point) : std::nullopt;
    if (!content || content->text.isEmpty()) {
        // A widget without a tip may only take down its own, not one that belongs to another host.
        if (host == m_host) hide();
        return;
    }
    if (host == m_suppressed_host) {
        if (m_suppressed_text == content->text) return;
        m_suppressed_host = nullptr;
        m_suppressed_text.reset();
    }
    if (m_host && m_host != host && m_content && m_content->text == content->text &&
        (host->isAncestorOf(m_host) || m_host->isAncestorOf(host)))
        return;  // nested views with one tip keep the tip that is up
    // Movement within one host that changes neither text nor rect must not restart the delay.
    if (m_host == host && m_content == content) return;

    m_host = host;
    m_content = std::move(content);
    m_pending.stop();
    // After a tip closes at 0 ms, a request at 300 ms shows at once; from 500 ms on it waits for
    // the full delay.
    if (is_shown()) {
        present();
    } else if (m_hidden_at && m_now() - *m_hidden_at < kQuickFollowWindow) {
        present();
    } else {
        m_pending.start(int(delay_seconds() * 1000.0));
    }
}

void CalmTip::show_pending_now() {
    if (!m_pending.isActive()) return;
    m_pending.stop();
    present();
}

void CalmTip::present() {
    m_pending.stop();
    QScreen* screen = m_host ? m_host->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Checked again because the host may have been destroyed or hidden during the delay.
    if (!m_host || !m_content || !is_shown_on_screen(m_host) || !screen) {
        hide();
        return;
    }
    install_monitor();
    if (!m_panel) m_panel = std::make_unique<CalmTipPanel>();

    QRect rect = m_content->rect;
    if (rect.width() > 200) {
        // A tip for a long clip or a wide row sits under the pointer, not under the row's middle.
        const int x = std::max(rect.left(), std::min(rect.left() + rect.width() - 24, m_last_point.x() - 12));
        rect = QRect(x, rect.top(), 24, rect.height());
    }
    const QRect anchor(m_host->mapToGlobal(rect.topLeft()), rect.size());
    m_panel->follow_window(m_host->window()->windowHandle());
    m_panel->show_tip(m_content->text, anchor, screen->availableGeometry(), m_host->palette());
}

void CalmTip::hide() {
    m_pending.stop();
    // Read before the panel goes down. Cancelling a tip that was only queued leaves the time
    // alone, so it does not earn the next host a quick show.
    if (is_shown()) m_hidden_at = m_now();
    if (m_panel) m_panel->hide_tip();
    m_host = nullptr;
    m_content.reset();
}

void CalmTip::hide_for(QWidget* view) {
    // Checked apart from m_host, since the dismissal that set the suppression has already cleared
    // m_host.
    if (view && view == m_suppressed_host) {
        m_suppressed_host = nullptr;
        m_suppressed_text.reset();
    }
    if (view && view == m_host) hide();
}

void CalmTip::update_for(QWidget* view) {
    if (!view || view != m_host) return;
    CalmTipHost* tip_host = as_host(view);
    std::optional<CalmTipContent> content;
    if (tip_host && is_shown_on_screen(view)) content = tip_host->calm_tip_content(m_last_point);
    if (!content || content->text.isEmpty()) {
        hide();
        return;
    }
    // A queued tip only gets its content replaced; its timer runs on and present() picks up the
    // new text.
    m_content = std::move(content);
    if (is_shown()) present();
}

void CalmTip::install_monitor() {
    if (m_monitor_installed) return;
    m_monitor_installed = true;
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { hide(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) hide();
    });
}

bool CalmTip::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        // m_host is also set while a tip is queued, so input during the delay cancels and
        // suppresses it too. The text is copied before hide() resets m_content.
        if (m_host) {
            m_suppressed_host = m_host;
            m_suppressed_text = m_content ? std::optional<QString>(m_content->text) : std::nullopt;
            hide();
        }
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);  // the event always passes on unchanged
}

}  // namespace tessary::ui
