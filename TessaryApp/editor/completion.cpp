/*
 * Callbacks wait in a list until the work finishes, then run in order.
 */
#include "TessaryApp/editor/completion.hpp"

#include <utility>

namespace tessary::editor {

void Completion::whenDone(std::function<void()> callback) {
    if (m_done) {
        callback();
        return;
    }
    m_waiting.push_back(std::move(callback));
}

void Completion::finish() {
    if (m_done) return;
    // Set first, so a callback that calls whenDone runs its own at once.
    m_done = true;
    for (auto& callback : std::exchange(m_waiting, {})) callback();
}

}  // namespace tessary::editor
