#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "TessaryProject/speech/speech_stage.hpp"

namespace tessary::speech {

// Turns a helper's model loading into progress stages for one job attempt: `preparingModel` when the helper
// is not ready a second after the start, then `recognizing` once its ready marker arrives, then `progressed`
// with the share of the recording recognised whenever the helper reports a larger one (a fast helper's shares
// may be skipped, never reordered). Stage callbacks run
// in order on a thread of the watcher's own, never under its lock, and none runs after `finish()`.
class ReadyWatcher {
public:
    using StageCallback = std::function<void(const SpeechStage&)>;

    // Without a callback nothing is reported and no thread runs.
    explicit ReadyWatcher(StageCallback onStage, std::chrono::milliseconds preparingAfter = std::chrono::seconds(1));
    ReadyWatcher(const ReadyWatcher&) = delete;
    ReadyWatcher& operator=(const ReadyWatcher&) = delete;
    ~ReadyWatcher();

    // A block of helper output, in order; looks for the ready marker across blocks (the buffer keeps only its
    // last 64 bytes once it passes 64 KiB without the marker). A whole progress line with a "fraction" of 0 to 1
    // is read for its share.
    void observe(std::string_view block);
    // Ends the attempt: waits for a callback that is running, and no callback runs afterwards.
    void finish();

    [[nodiscard]] bool ready() const;

private:
    void run(std::stop_token stop, std::chrono::milliseconds preparingAfter);

    StageCallback m_onStage;
    mutable std::mutex m_mutex;  // guards every member below
    std::condition_variable_any m_wake;
    std::string m_buffer;
    bool m_ready = false;
    bool m_announced = false;
    bool m_finished = false;
    std::optional<double> m_fraction;  // the largest share reported so far
    std::jthread m_thread;             // last: stopped and joined first
};

}  // namespace tessary::speech
