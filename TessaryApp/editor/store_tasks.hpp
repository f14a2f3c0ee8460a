#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/editor/completion.hpp"
#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/operation_error.hpp"
#include "TessaryApp/editor/timers.hpp"

namespace tessary::editor {

// The longer project-store operations of one editor (importing, relinking, collecting assets), run beside the
// edit chain and tracked until they end, so that switching projects and closing wait for every one. A failure
// is reported once with the operation it stopped, unless another project was opened meanwhile.
// Main thread only.
class StoreTasks {
public:
    // Ends the operation: none when it finished, else its error. Called once, on the main thread.
    using Finish = std::function<void(std::optional<project::StoreError>)>;
    using Operation = std::function<void(Finish)>;

    struct Host {
        std::function<std::shared_ptr<EditorStore>()> currentStore;        // the open project's store, or none
        std::function<void(OperationKind, const OperationError&)> report;  // an operation of the open project failed
    };

    StoreTasks(Host host, MainQueue& main);
    ~StoreTasks();
    StoreTasks(const StoreTasks&) = delete;
    StoreTasks& operator=(const StoreTasks&) = delete;

    // Starts `operation` after the current event, for the store open now; the task, done when it has ended.
    std::shared_ptr<Completion> start(OperationKind kind, Operation operation);

    // The tasks running now, oldest first (what a switch or a close waits for).
    [[nodiscard]] std::vector<std::shared_ptr<Completion>> running() const;

    struct State {
        Host host;
        MainQueue* main = nullptr;
        std::uint64_t nextId = 0;
        std::map<std::uint64_t, std::shared_ptr<Completion>> operations;
    };

private:
    std::shared_ptr<State> m_state;  // the tasks hold it weakly: one outliving the editor ends quietly
};

}  // namespace tessary::editor
