/*
 * Keeps the state of one job behind a mutex, so that cancelling and starting work happen in a
 * definite order. launch() and adopt() test the cancelled flag and store their process or helper
 * under one lock; cancel() sets the flag and copies those pointers under the same lock, then acts
 * on the copies.
 */
#include "TessaryProject/speech/speech_process.hpp"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "TessaryProject/speech/speech_job_slot.hpp"

namespace tessary::speech {

using platform::ChildProcess;
using platform::SpawnedChild;
using platform::SpawnRequest;

// Non-blocking, so the write in cancel() returns even on a full counter. No method here reads the
// counter back, so the descriptor stays readable after a cancel.
SpeechProcess::SpeechProcess() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void SpeechProcess::cancel() {
    std::shared_ptr<ChildProcess> process;
    std::shared_ptr<WarmSpeechHelper> helper;
    std::shared_ptr<SpeechJobSlot> slot;
    {
        // The copies keep the process, helper and slot alive after the lock is released, even if
        // detach() or clear_process() drops them meanwhile, and no call on them is made while
        // m_mutex is held.
        const std::scoped_lock lock(m_mutex);
        m_cancelled = true;
        process = m_process;
        helper = m_helper;
        slot = m_waiting_slot.lock();
    }
    if (process) process->signal(SIGTERM);
    if (helper) helper->stop(WarmSpeechHelper::Graceful::no);
    if (slot) slot->withdraw(*this);
    const std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);  // a full counter already wakes every poller
}

bool SpeechProcess::cancelled() const {
    const std::scoped_lock lock(m_mutex);
    return m_cancelled;
}

bool SpeechProcess::timed_out() const {
    const std::scoped_lock lock(m_mutex);
    return m_timed_out;
}

SpeechResult<SpawnedChild> SpeechProcess::launch(const SpawnRequest& request) {
    const std::scoped_lock lock(m_mutex);
    if (m_cancelled) return std::unexpected(Cancelled{});
    m_timed_out = false;
    auto child = ChildProcess::spawn(request);
    if (!child) return std::unexpected(spawn_failure(child.error()));
    m_process = child->process;
    return std::move(*child);
}

SpeechResult<void> SpeechProcess::adopt(std::shared_ptr<WarmSpeechHelper> helper) {
    const std::scoped_lock lock(m_mutex);
    if (m_cancelled) return std::unexpected(Cancelled{});
    m_helper = std::move(helper);
    return {};
}

void SpeechProcess::detach(const WarmSpeechHelper& helper) {
    const std::scoped_lock lock(m_mutex);
    if (m_helper.get() == &helper) m_helper.reset();
}

void SpeechProcess::set_waiting_slot(std::weak_ptr<SpeechJobSlot> slot) {
    const std::scoped_lock lock(m_mutex);
    m_waiting_slot = std::move(slot);
}

void SpeechProcess::mark_timed_out(const ChildProcess& child) {
    const std::scoped_lock lock(m_mutex);
    // Compared by identity, so that a late report about an earlier child does not mark the one
    // launched since.
    if (m_process.get() == &child) m_timed_out = true;
}

void SpeechProcess::clear_process(const ChildProcess& child) {
    const std::scoped_lock lock(m_mutex);
    if (m_process.get() == &child) m_process.reset();
}

}  // namespace tessary::speech
