#pragma once

#include <expected>
#include <functional>
#include <utility>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryProject/store_error.hpp"

namespace tessary::editor {

// A caller's `done` held by a worker's job (through a shared pointer): answered exactly once on the main queue,
// with what the job sends, or with `dropped` when the reply goes unanswered (the job was dropped unrun because
// its worker stopped), so a caller waiting on it always hears back. Any thread.
template <class T> class OwedReply {
public:
    using Done = std::function<void(project::Result<T>)>;

    OwedReply(MainQueue& main, Done done, project::StoreError dropped)
        : m_main(main), m_done(std::move(done)), m_dropped(std::move(dropped)) {}
    OwedReply(const OwedReply&) = delete;
    OwedReply& operator=(const OwedReply&) = delete;
    ~OwedReply() {
        if (m_done) send(std::unexpected(std::move(m_dropped)));
    }

    // Posts `done(result)` to the main queue; nothing once answered.
    void send(project::Result<T> result) {
        if (!m_done) return;
        m_main.post(
            [done = std::exchange(m_done, nullptr), result = std::move(result)]() mutable { done(std::move(result)); });
    }
    // Hands `done` to a job that calls it on the main queue itself; the reply counts as answered.
    [[nodiscard]] Done take() { return std::exchange(m_done, nullptr); }

private:
    MainQueue& m_main;
    Done m_done;
    project::StoreError m_dropped;
};

}  // namespace tessary::editor
