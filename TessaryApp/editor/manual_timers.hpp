/*
 * Keeps a clock that stands still until it is advanced, and a table of pending actions by id. A
 * started action is filed under its due time; cancelling or destroying its token takes it out
 * again. Tokens refer back to the timers, which must outlive them.
 */
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "TessaryApp/editor/completion.hpp"
#include "TessaryApp/editor/timers.hpp"

namespace tessary::editor {

// Timers driven by hand for headless tests: time moves only when the test advances it, and due actions run in
// the order of their due times.
class ManualTimers final : public Timers {
public:
    class ManualToken final : public Token {
    public:
        ManualToken(ManualTimers& timers, int id) : m_timers(timers), m_id(id) {}
        ~ManualToken() override { cancel(); }
        void cancel() override { m_timers.m_pending.erase(m_id); }

    private:
        ManualTimers& m_timers;
        int m_id;
    };

    std::unique_ptr<Token> start(std::chrono::milliseconds delay, std::function<void()> action) override {
        const int id = ++m_next;
        m_pending[id] = {m_now + delay, std::move(action)};
        return std::make_unique<ManualToken>(*this, id);
    }

    void advance(std::chrono::milliseconds by) {
        const auto until = m_now + by;
        for (;;) {
            auto due = m_pending.end();
            // Ties keep the lower id, so actions due together run in starting order.
            for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
                if (it->second.at <= until && (due == m_pending.end() || it->second.at < due->second.at)) due = it;
            if (due == m_pending.end()) break;
            // Set before the action runs, so a timer it starts counts from here: one restarting
            // itself every 1000 ms runs three times in advance(3000).
            m_now = due->second.at;
            auto action = std::move(due->second.action);
            // Erased first, since the action may start timers or drop its own token.
            m_pending.erase(due);
            action();
        }
        m_now = until;
    }

    [[nodiscard]] std::size_t pending() const { return m_pending.size(); }

private:
    struct Pending {
        std::chrono::milliseconds at;
        std::function<void()> action;
    };
    std::chrono::milliseconds m_now{0};
    int m_next = 0;
    std::map<int, Pending> m_pending;
};

}  // namespace tessary::editor
