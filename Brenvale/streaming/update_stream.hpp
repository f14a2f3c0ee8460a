#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tessary::brenvale {

// What a stream's reader gets next: an element, the normal end, the error that ended the stream, or nothing
// because its stop token was triggered first.
template <class T, class E> struct StreamNext {
    enum class Kind { element, end, error, stopped };
    Kind kind = Kind::stopped;
    std::optional<T> element;
    std::optional<E> error;
};

namespace detail {

// The shared queue of one stream: unbounded, so the producer never waits for a slow reader.
template <class T, class E> struct StreamState {
    std::mutex mutex;  // guards everything below
    std::condition_variable_any ready;
    std::deque<T> elements;
    bool finished = false;
    std::optional<E> error;
    bool released = false;  // the reader is gone: further elements are dropped
};

}  // namespace detail

// The producing end of a stream. Copies share one stream; yielding after the end or after the reader was
// released does nothing.
template <class T, class E> class StreamContinuation {
public:
    StreamContinuation() = default;
    explicit StreamContinuation(std::shared_ptr<detail::StreamState<T, E>> state) : m_state(std::move(state)) {}

    void yield(T element) const {
        if (!m_state) return;
        {
            std::scoped_lock lock(m_state->mutex);
            if (m_state->finished || m_state->released) return;
            m_state->elements.push_back(std::move(element));
        }
        m_state->ready.notify_all();
    }
    // Ends the stream normally, or with `error`, after the elements already queued.
    void finish(std::optional<E> error = std::nullopt) const {
        if (!m_state) return;
        {
            std::scoped_lock lock(m_state->mutex);
            if (m_state->finished) return;
            m_state->finished = true;
            m_state->error = std::move(error);
        }
        m_state->ready.notify_all();
    }
    [[nodiscard]] bool isSameStream(const StreamContinuation& other) const { return m_state == other.m_state; }

private:
    std::shared_ptr<detail::StreamState<T, E>> m_state;
};

// The reading end of a stream, single-consumer and move-only. Releasing it (destruction) runs its termination
// handler once, so the producer can forget this reader.
template <class T, class E> class UpdateStream {
public:
    using Continuation = StreamContinuation<T, E>;

    // A new stream and its producing end; `onTermination` runs when the reader is released.
    [[nodiscard]] static std::pair<UpdateStream, Continuation> make(std::function<void()> onTermination = {}) {
        auto state = std::make_shared<detail::StreamState<T, E>>();
        return {UpdateStream(state, std::move(onTermination)), Continuation(state)};
    }
    // A stream that has already ended with `error`.
    [[nodiscard]] static UpdateStream failed(E error) {
        auto [stream, continuation] = make();
        continuation.finish(std::move(error));
        return std::move(stream);
    }

    UpdateStream(UpdateStream&& other) noexcept = default;
    UpdateStream& operator=(UpdateStream&& other) noexcept {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
            m_onTermination = std::move(other.m_onTermination);
        }
        return *this;
    }
    ~UpdateStream() { release(); }

    // Waits for the next element (elements queued before the end come first), the end or the error; after the
    // end every call answers the end (or the error) again.
    [[nodiscard]] StreamNext<T, E> next(std::stop_token stop = {}) {
        using Kind = typename StreamNext<T, E>::Kind;
        std::unique_lock lock(m_state->mutex);
        if (!m_state->ready.wait(lock, stop, [&] { return !m_state->elements.empty() || m_state->finished; }))
            return {Kind::stopped, std::nullopt, std::nullopt};
        if (!m_state->elements.empty()) {
            StreamNext<T, E> result{Kind::element, std::move(m_state->elements.front()), std::nullopt};
            m_state->elements.pop_front();
            return result;
        }
        if (m_state->error) return {Kind::error, std::nullopt, m_state->error};
        return {Kind::end, std::nullopt, std::nullopt};
    }

private:
    UpdateStream(std::shared_ptr<detail::StreamState<T, E>> state, std::function<void()> onTermination)
        : m_state(std::move(state)), m_onTermination(std::move(onTermination)) {}
    void release() {
        if (!m_state) return;
        {
            std::scoped_lock lock(m_state->mutex);
            m_state->released = true;
            m_state->elements.clear();
        }
        m_state.reset();
        if (auto handler = std::exchange(m_onTermination, {})) handler();
    }

    std::shared_ptr<detail::StreamState<T, E>> m_state;
    std::function<void()> m_onTermination;
};

}  // namespace tessary::brenvale
