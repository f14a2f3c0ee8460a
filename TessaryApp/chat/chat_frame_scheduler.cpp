#include "TessaryApp/chat/chat_frame_scheduler.hpp"

#include <algorithm>
#include <cmath>

#include <QScreen>
#include <QWindow>

namespace tessary::app {

ChatFramePacing::Clock::duration ChatFramePacing::wait(Clock::time_point now, Clock::duration interval) {
    m_interval = interval;
    m_due = m_drawn ? std::max(now, *m_drawn + interval) : now;
    // The redraw a second's worth of refreshes ago bounds this one: a second never holds one more. Half a refresh
    // more covers a timer that fires a millisecond early and a paint that comes a few milliseconds after its
    // redraw on a busy loop; a second still holds as many redraws as the screen refreshes.
    const auto perSecond =
        static_cast<std::size_t>(std::max<long>(1, std::lround(std::chrono::duration<double>(std::chrono::seconds(1)) /
                                                               std::max(interval, Clock::duration(1)))));
    while (m_recent.size() > perSecond) m_recent.pop_front();
    if (m_recent.size() == perSecond)
        m_due = std::max(m_due, m_recent.front() + std::chrono::seconds(1) +
                                    std::max<Clock::duration>(std::chrono::milliseconds(1), interval / 2));
    return m_due - now;
}

void ChatFramePacing::ran(Clock::time_point now) {
    // Early or less than a refresh late, the redraw counts as on time; later, the next refresh counts from it.
    m_drawn = now < m_due + m_interval ? m_due : now;
    m_recent.push_back(now);
}

ChatFrameScheduler::ChatFrameScheduler(QWidget* view) : m_view(view) {
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &ChatFrameScheduler::tick);
}

std::chrono::nanoseconds ChatFrameScheduler::frameInterval() const {
    const QScreen* screen = m_view ? m_view->screen() : nullptr;
    const double rate = screen ? screen->refreshRate() : 0.0;
    // A screen that reports no rate is taken as 60 Hz, the rate of most displays.
    const double hertz = std::isfinite(rate) && rate >= 1.0 ? rate : 60.0;
    return std::chrono::nanoseconds(std::llround(1e9 / hertz));
}

bool ChatFrameScheduler::onScreen() const {
    if (!m_view || !m_view->isVisible()) return false;
    const QWindow* window = m_view->window()->windowHandle();
    return window && window->isExposed();
}

void ChatFrameScheduler::request(std::function<void()> action) {
    m_action = std::move(action);
    if (onScreen()) {
        // A frame already on its way takes the new action: restarting would let a fast stream starve the view.
        if (m_frame.isActive()) return;
        const auto wait = m_pacing.wait(ChatFramePacing::Clock::now(), frameInterval());
        m_frame.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
        return;
    }
    if (m_flushQueued) return;
    m_flushQueued = true;
    // Queued on this object, so a flush still pending when the scheduler goes is dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_flushQueued = false;
            tick();
        },
        Qt::QueuedConnection);
}

void ChatFrameScheduler::tick() {
    m_frame.stop();
    if (!m_action) return;
    std::function<void()> action = std::exchange(m_action, {});
    const auto started = ChatFramePacing::Clock::now();
    m_pacing.ran(started);
    ++m_frames;
    action();
    m_longest = std::max(m_longest, ChatFramePacing::Clock::now() - started);
}

}  // namespace tessary::app
