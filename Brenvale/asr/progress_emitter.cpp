/*
 * Carries progress values from a producer to readers through a shared, locked queue. The emitter
 * takes its own lock before the stream's, while a reader takes just the stream's. Finishing or
 * failing drops the emitter's pointer, so the next `ensureStream` opens a new stream while readers
 * can still drain the old one.
 */
#include "Brenvale/asr/progress_emitter.hpp"

#include <algorithm>

namespace tessary::brenvale {

std::optional<AsrResult<double>> ProgressStream::next(std::stop_token stop) {
    std::unique_lock lock(m_state->mutex);
    // On a stop request the wait returns the condition's value, so a value already queued is still
    // delivered.
    if (!m_state->wake.wait(lock, stop, [&] { return !m_state->values.empty() || m_state->ended; }))
        return std::nullopt;
    // Queued values go out before the end or the error is looked at.
    if (!m_state->values.empty()) {
        const double value = m_state->values.front();
        m_state->values.pop_front();
        return AsrResult<double>(value);
    }
    // The error stays stored, so later calls return it again.
    if (m_state->error) return AsrResult<double>(std::unexpected(*m_state->error));
    return std::nullopt;
}

void ProgressEmitter::send(ProgressStream::State& state, double value) {
    {
        std::scoped_lock lock(state.mutex);
        state.values.push_back(value);
    }
    state.wake.notify_all();
}

void ProgressEmitter::end(ProgressStream::State& state, std::optional<ASRError> error) {
    {
        std::scoped_lock lock(state.mutex);
        state.ended = true;
        state.error = std::move(error);
    }
    state.wake.notify_all();
}

ProgressStream ProgressEmitter::ensureStream() {
    std::scoped_lock lock(m_mutex);
    if (!m_state) {
        m_state = std::make_shared<ProgressStream::State>();
        send(*m_state, 0.0);
    }
    return ProgressStream(m_state);
}

void ProgressEmitter::report(double progress) {
    std::scoped_lock lock(m_mutex);
    if (m_state) send(*m_state, std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishStream() {
    std::scoped_lock lock(m_mutex);
    if (!m_state) return;
    send(*m_state, 1.0);
    end(*m_state, std::nullopt);
    m_state.reset();
}

void ProgressEmitter::failStream(const ASRError& error) {
    std::scoped_lock lock(m_mutex);
    if (m_state) end(*m_state, error);
    m_state.reset();
}

bool ProgressEmitter::isActive() const {
    std::scoped_lock lock(m_mutex);
    return m_state != nullptr;
}

}  // namespace tessary::brenvale
