#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "TessaryProject/speech/speech_error.hpp"

namespace tessary::speech {

class SpeechProcess;

// The gate that lets one speech job of a pool run at a time: a fair one-holder gate whose holder hands it
// straight to the oldest waiter, so jobs run in order of arrival. Made shared, since waiting jobs refer to it.
class SpeechJobSlot : public std::enable_shared_from_this<SpeechJobSlot> {
public:
    // Blocks until the job holds the slot. Fails with a cancellation, holding nothing, when the job is
    // cancelled before or while it waits (its cancellation withdraws it from the queue).
    [[nodiscard]] SpeechResult<void> acquire(SpeechProcess& job);
    // Takes the job out of the queue and fails its wait; nothing when it does not wait.
    void withdraw(const SpeechProcess& job);
    // Hands the slot to the oldest waiter, or frees it.
    void release();
    // Jobs waiting now.
    [[nodiscard]] std::size_t waiting();

private:
    struct Waiter {
        const SpeechProcess* owner;
        enum class State { waiting, granted, withdrawn } state = State::waiting;
    };

    std::mutex m_mutex;  // guards m_busy, m_waiters and every waiter's state; taken before a job record's lock
    std::condition_variable m_changed;
    bool m_busy = false;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
};

}  // namespace tessary::speech
