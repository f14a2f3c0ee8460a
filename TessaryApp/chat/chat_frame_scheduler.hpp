#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tessary::app {

// When redraws may run: at most one per refresh interval. A request after a quiet interval runs at once, so a
// stream's first words show without waiting a frame; later ones wait for the next refresh after the last redraw,
// counted from when that redraw was due, so a timer that fires a little late or early does not slow the rate
// below the screen's. However fast chunks come, no second holds more redraws than the screen refreshes in one.
class ChatFramePacing {
public:
    using Clock = std::chrono::steady_clock;
    // The wait from `now` until the redraw of a request made then may run.
    [[nodiscard]] Clock::duration wait(Clock::time_point now, Clock::duration interval);
    // A redraw ran at `now`.
    void ran(Clock::time_point now);

private:
    std::optional<Clock::time_point> m_drawn;  // when the last redraw was due, or ran when it ran later still
    Clock::time_point m_due;                   // when the last wait ended
    Clock::duration m_interval{};
    std::deque<Clock::time_point> m_recent;  // the redraws of the last refreshes that fill one second
};

// Paces the chat panel's redraws of a streamed reply to the screen: however many chunks arrive, at most one
// redraw runs per refresh while the panel is on screen, and only the latest one. A hidden or unexposed panel is
// not left stale: its redraw runs at the next pass of the event loop instead. Main thread only.
class ChatFrameScheduler final : public QObject {
    Q_OBJECT
public:
    explicit ChatFrameScheduler(QWidget* view);

    // Asks for one redraw that runs `action`; a later request before it ran replaces it.
    void request(std::function<void()> action);

    // The redraws run so far, and the longest of them on the main thread (a live update's cost).
    [[nodiscard]] std::int64_t frames() const { return m_frames; }
    [[nodiscard]] std::chrono::steady_clock::duration longestRedraw() const { return m_longest; }
    // The wait from a request to its redraw while on screen: one refresh of the view's screen.
    [[nodiscard]] std::chrono::nanoseconds frameInterval() const;

private:
    [[nodiscard]] bool onScreen() const;
    void tick();

    QPointer<QWidget> m_view;
    // Started by a request and stopped by its tick, so an idle panel costs no wake-ups.
    QTimer m_frame;
    ChatFramePacing m_pacing;
    std::function<void()> m_action;
    std::int64_t m_frames = 0;
    std::chrono::steady_clock::duration m_longest{};
    bool m_flushQueued = false;
};

}  // namespace tessary::app
