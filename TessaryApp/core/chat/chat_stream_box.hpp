#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tessary::chat {

// What a chat turn shows while it works, shared by the planning thread and the panel: the outline, the raw
// reply so far, a progress line and a version. Every change is made under the box's lock; `onChange` asks the
// panel for one redraw while no earlier change is still waiting for it.
class ChatStreamBox {
public:
    struct State {
        std::string outline;
        std::string raw;
        std::optional<std::string> status = std::string("Thinking\u2026");
        int version = 0;
        friend bool operator==(const State&, const State&) = default;
    };
    struct Event {
        enum class Kind { outline, rawText, tool, checking };
        Kind kind;
        std::string text;  // the outline, the raw text or the operation's name
    };

    explicit ChatStreamBox(std::function<void()> onChange = {}) : m_onChange(std::move(onChange)) {}

    // Applies one event; calls `onChange` (outside the lock) when the panel had no change waiting. An outline is
    // kept without a redraw or a new version: nothing shown depends on it. Any thread.
    void report(const Event& event);
    // The text callback of a streamed request: the raw reply so far.
    void update(const std::string& raw) { report({Event::Kind::rawText, raw}); }
    // The state for a redraw; the next change asks for a redraw again.
    [[nodiscard]] State take();
    [[nodiscard]] State state() const;

private:
    mutable std::mutex m_mutex;  // guards m_state and m_pending
    State m_state;
    bool m_pending = false;
    std::function<void()> m_onChange;
};

}  // namespace tessary::chat
