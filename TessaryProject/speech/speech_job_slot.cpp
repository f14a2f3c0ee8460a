/*
 * Parks each waiting job on a shared condition until another thread changes its waiter's state:
 * release() grants the front one, withdraw() ends a given job's wait. Both change the state and
 * empty the queue entry under one lock, so a waiter is either granted or withdrawn, not both.
 */
#include "TessaryProject/speech/speech_job_slot.hpp"

#include <algorithm>

#include "TessaryProject/speech/speech_process.hpp"

namespace tessary::speech {

SpeechResult<void> SpeechJobSlot::acquire(SpeechProcess& job) {
    std::unique_lock lock(m_mutex);
    job.set_waiting_slot(weak_from_this());
    // Asked after the job has learned its slot: a cancellation from here on can reach withdraw(),
    // which blocks on the mutex until the waiter is queued.
    if (job.cancelled()) return std::unexpected(Cancelled{});
    if (!m_busy) {
        m_busy = true;
        return {};
    }
    const auto waiter = std::make_shared<Waiter>(Waiter{&job});
    m_waiters.push_back(waiter);
    m_changed.wait(lock, [&] { return waiter->state != Waiter::State::waiting; });
    if (waiter->state == Waiter::State::withdrawn) return std::unexpected(Cancelled{});
    return {};
}

void SpeechJobSlot::withdraw(const SpeechProcess& job) {
    {
        const std::scoped_lock lock(m_mutex);
        const auto found =
            std::find_if(m_waiters.begin(), m_waiters.end(), [&](const auto& waiter) { return waiter->owner == &job; });
        if (found == m_waiters.end()) return;
        (*found)->state = Waiter::State::withdrawn;
        m_waiters.erase(found);
    }
    // All waiters share one condition, so waking a single thread could pick one whose state has
    // not changed.
    m_changed.notify_all();
}

void SpeechJobSlot::release() {
    {
        const std::scoped_lock lock(m_mutex);
        if (m_waiters.empty()) {
            m_busy = false;
            return;
        }
        m_waiters.front()->state = Waiter::State::granted;  // the slot stays busy: it passes straight on
        m_waiters.pop_front();
    }
    m_changed.notify_all();
}

std::size_t SpeechJobSlot::waiting() {
    const std::scoped_lock lock(m_mutex);
    return m_waiters.size();
}

}  // namespace tessary::speech
