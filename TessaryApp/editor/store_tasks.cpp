/*
 * Runs store operations as tracked tasks: start() registers a completion and posts the operation,
 * and the finish function handed to it reports a failure, removes the entry and completes the
 * task. An operation that drops its finish uncalled stays listed as running.
 */
#include "TessaryApp/editor/store_tasks.hpp"

#include <utility>

namespace tessary::editor {

StoreTasks::StoreTasks(Host host, MainQueue& main) : m_state(std::make_shared<State>()) {
    m_state->host = std::move(host);
    m_state->main = &main;
}

StoreTasks::~StoreTasks() = default;

std::shared_ptr<Completion> StoreTasks::start(OperationKind kind, Operation operation) {
    const std::uint64_t id = m_state->nextId++;
    std::shared_ptr<EditorStore> store = m_state->host.currentStore ? m_state->host.currentStore() : nullptr;
    auto task = std::make_shared<Completion>();
    // Registered before the post, so a switch or close also waits for a task that has not begun.
    m_state->operations.emplace(id, task);
    std::weak_ptr<State> weak = m_state;
    m_state->main->post([weak, id, kind, store = std::move(store), task, operation = std::move(operation)] {
        auto finish = [weak, id, kind, store, task](std::optional<project::StoreError> error) {
            if (auto state = weak.lock()) {
                const bool sameStore = (state->host.currentStore ? state->host.currentStore() : nullptr) == store;
                // A failure that arrives after another project was opened belongs to nothing on show.
                if (error && sameStore && state->host.report)
                    state->host.report(kind, OperationError{error->code, error->message, {}, error->file});
                // Removed before completion, so code woken by the completion no longer finds it in
                // running().
                state->operations.erase(id);
            }
            // Outside the lock, so waiters are released even when the editor is gone.
            task->finish();
        };
        operation(std::move(finish));
    });
    return task;
}

std::vector<std::shared_ptr<Completion>> StoreTasks::running() const {
    std::vector<std::shared_ptr<Completion>> tasks;
    for (const auto& [id, task] : m_state->operations) tasks.push_back(task);
    return tasks;
}

}  // namespace tessary::editor
