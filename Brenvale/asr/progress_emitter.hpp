#pragma once

#include "Brenvale/asr/asr_error.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tessary::brenvale {

// The receiving side of a progress stream: values 0 to 1 in order (unbounded buffering), then a normal end or
// an error. Copies share the stream.
class ProgressStream {
public:
    // The next value; nothing after the normal end or on a stop request; the error when the stream failed.
    [[nodiscard]] std::optional<AsrResult<double>> next(std::stop_token stop = {});

private:
    friend class ProgressEmitter;
    struct State {
        std::mutex mutex;  // guards everything below
        std::condition_variable_any wake;
        std::deque<double> values;
        bool ended = false;
        std::optional<ASRError> error;
    };
    explicit ProgressStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// Feeds the progress stream of long transcriptions; safe to call from any thread.
class ProgressEmitter {
public:
    // The open stream, or a new one that already holds 0.0.
    [[nodiscard]] ProgressStream ensureStream();
    // Sends the value clamped to [0, 1] when a stream is open.
    void report(double progress);
    // Sends 1.0 and ends the open stream normally.
    void finishStream();
    // Ends the open stream with the error.
    void failStream(const ASRError& error);
    [[nodiscard]] bool isActive() const;

private:
    static void send(ProgressStream::State& state, double value);
    static void end(ProgressStream::State& state, std::optional<ASRError> error);

    mutable std::mutex m_mutex;  // guards m_state (the stream's own state has its own lock)
    std::shared_ptr<ProgressStream::State> m_state;
};

// One finished window of a long transcription.
struct WindowProgress {
    std::int64_t index = 0;
    std::int64_t windowCount = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    std::string text;
    friend bool operator==(const WindowProgress&, const WindowProgress&) = default;
};
using WindowHandler = std::function<void(const WindowProgress&)>;

}  // namespace tessary::brenvale
