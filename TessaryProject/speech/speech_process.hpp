#pragma once

#include <memory>
#include <mutex>

#include "TessaryProject/speech/speech_error.hpp"
#include "TessaryProject/speech/warm_speech_helper.hpp"
#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::speech {

class SpeechJobSlot;

// The record of one speech job, shared by everything that works on it, so that the job can be cancelled from
// any thread wherever it is. Cancellation is set once and never cleared: every later start fails.
class SpeechProcess {
public:
    SpeechProcess();

    // Marks the job cancelled, asks the running normaliser to terminate, stops the helper serving the job at
    // once, withdraws the job from the slot it waits for and wakes whoever waits on the job; the normaliser's waiter
    // escalates to SIGKILL 3 seconds later. Returns without waiting; any thread.
    void cancel();

    [[nodiscard]] bool cancelled() const;
    [[nodiscard]] bool timed_out() const;

    // Readable once the job is cancelled: for poll() beside a child's output.
    [[nodiscard]] int wake_descriptor() const noexcept { return m_wake.get(); }

    // Starts the child as the job's running process and clears `timed out`, or fails with a cancellation
    // (starting nothing) when the job is already cancelled. The start happens under the record's lock, so a
    // cancel either comes first or finds the child.
    [[nodiscard]] SpeechResult<platform::SpawnedChild> launch(const platform::SpawnRequest& request);
    // The helper starts serving the job; fails with a cancellation when the job is already cancelled.
    [[nodiscard]] SpeechResult<void> adopt(std::shared_ptr<WarmSpeechHelper> helper);
    // The helper is done with the job (only when it is the job's helper).
    void detach(const WarmSpeechHelper& helper);

    // The pool's slot in which the job waits or waited (set by the slot itself).
    void set_waiting_slot(std::weak_ptr<SpeechJobSlot> slot);

    // Sets `timed out` while the child is still the job's process.
    void mark_timed_out(const platform::ChildProcess& child);
    // Clears the job's process when it is this child.
    void clear_process(const platform::ChildProcess& child);

private:
    mutable std::mutex m_mutex;  // guards m_process, m_helper, m_waiting_slot, m_cancelled, m_timed_out
    std::shared_ptr<platform::ChildProcess> m_process;
    std::shared_ptr<WarmSpeechHelper> m_helper;
    std::weak_ptr<SpeechJobSlot> m_waiting_slot;
    bool m_cancelled = false;
    bool m_timed_out = false;
    platform::UniqueFd m_wake;  // an eventfd, written once by cancel()
};

}  // namespace tessary::speech
