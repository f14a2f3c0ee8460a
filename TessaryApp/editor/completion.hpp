#pragma once

#include <functional>
#include <vector>

namespace tessary::editor {

// A piece of asynchronous work others can wait for; everything runs on the main thread.
class Completion {
public:
    [[nodiscard]] bool isDone() const { return m_done; }
    // Runs `callback` when the work finishes (at once when it already has).
    void whenDone(std::function<void()> callback);
    // Marks the work finished and runs the waiting callbacks, once.
    void finish();

private:
    bool m_done = false;
    std::vector<std::function<void()>> m_waiting;
};

}  // namespace tessary::editor
