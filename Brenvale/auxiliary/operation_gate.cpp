#include "Brenvale/auxiliary/operation_gate.hpp"

#include <algorithm>

namespace tessary::brenvale {

bool OperationGate::acquire(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    if (stop.stop_requested()) return false;
    if (!m_held) {
        m_held = true;
        return true;
    }
    Waiter me;
    m_waiters.push_back(&me);
    // A stop wakes this wait; the grant and the removal both happen under the mutex, so a waiter is either
    // handed the gate or taken out of the queue, never both and never lost.
    m_turn.wait(lock, stop, [&] { return me.granted; });
    if (me.granted) return true;
    std::erase(m_waiters, &me);
    return false;
}

void OperationGate::release() {
    {
        const std::scoped_lock lock(m_mutex);
        if (m_waiters.empty()) {
            m_held = false;
            return;
        }
        m_waiters.front()->granted = true;
        m_waiters.pop_front();
    }
    m_turn.notify_all();
}

std::size_t OperationGate::waiting() const {
    const std::scoped_lock lock(m_mutex);
    return m_waiters.size();
}

}  // namespace tessary::brenvale
