#pragma once

#include <cstdint>
#include <functional>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tessary::app {

// Paces the chat panel's redraws of a streamed reply to the screen: however many chunks arrive, at most one
// redraw runs per refresh while the panel is on screen, and only the latest one. A hidden or unexposed panel is
// not left stale: its redraw runs at the next pass of the event loop instead. Main thread only.
class ChatFrameScheduler final : public QObject {
    Q_OBJECT
public:
    explicit ChatFrameScheduler(QWidget* view);

    // Asks for one redraw that runs `action`; a later request before it ran replaces it.
    void request(std::function<void()> action);

    // The redraws run so far.
    [[nodiscard]] std::int64_t frames() const { return m_frames; }
    // The wait from a request to its redraw while on screen: one refresh of the view's screen.
    [[nodiscard]] int frameInterval() const;

private:
    [[nodiscard]] bool onScreen() const;
    void tick();

    QPointer<QWidget> m_view;
    // Started by a request and stopped by its tick, so an idle panel costs no wake-ups.
    QTimer m_frame;
    std::function<void()> m_action;
    std::int64_t m_frames = 0;
    bool m_flushQueued = false;
};

}  // namespace tessary::app
