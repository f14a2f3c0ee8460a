/*
 * Wraps a single-shot QTimer in a token that owns it: cancelling or destroying the token before
 * the delay is over keeps the action from running.
 */
#include "TessaryApp/kit/qt_timers.hpp"

#include <QPointer>
#include <QTimer>

namespace tessary::app {

namespace {

class QtToken final : public editor::Timers::Token {
public:
    QtToken(std::chrono::milliseconds delay, std::function<void()> action) : m_timer(new QTimer) {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(action));
        m_timer->start(delay);
    }
    ~QtToken() override { cancel(); }
    // Deleted later: the token may be cancelled from inside its own timer's action.
    void cancel() override {
        // A second cancel, such as the destructor's after an explicit one, finds null and does
        // nothing.
        if (!m_timer) return;
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }

private:
    QPointer<QTimer> m_timer;
};

}  // namespace

std::unique_ptr<editor::Timers::Token> QtTimers::start(std::chrono::milliseconds delay, std::function<void()> action) {
    return std::make_unique<QtToken>(delay, std::move(action));
}

}  // namespace tessary::app
