#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "TessaryApp/editor/completion.hpp"
#include "TessaryApp/editor/edit_chain.hpp"
#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryApp/editor/timers.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::editor {

// The open project's watch for edits made to project.json by another writer (a synced copy, a checkout, another
// tool, a text editor). Every period the file's stamp is read on a thread of the watch's own; a stamp that moved
// and is none of the store's own writes is handed to the store once the queued edits have finished, and the store
// takes in what it can. What it took in, and a file it refuses (once for each state of the file), go to the host.
// Main queue only; the answers hold the watch weakly, so one that arrives after it is gone does nothing.
class OutsideEdits {
public:
    struct Host {
        std::function<void(const SnapshotPtr&)> takenIn;          // an outside edit was taken in
        std::function<void(const project::StoreError&)> refused;  // the file as it is now cannot be taken in
        std::function<void()> ticked;                             // every period, after the check has started
    };

    OutsideEdits(MainQueue& main, Timers& timers, EditChain& edits, Host host);
    ~OutsideEdits();
    OutsideEdits(const OutsideEdits&) = delete;
    OutsideEdits& operator=(const OutsideEdits&) = delete;

    // Watches `store`'s project.json from now on, the first check one period from now; whatever was known of
    // the file before is forgotten, so that first check reads it.
    void watch(std::shared_ptr<ProjectEditorStore> store);
    // No more periods. A check already running ends on its own: running() tells when.
    void stop();
    // Stops for good and joins the watch's thread (a closed session keeps no thread); a running check is dropped.
    void shutDown();
    // The check running now; none when none runs.
    [[nodiscard]] std::shared_ptr<Completion> running() const;

    // The period between checks (one second unless a driver shortens it); a watch already ticking keeps it from
    // its next period on.
    void setInterval(std::chrono::milliseconds interval);
    // How many checks have finished for the watched projects, and how many of them asked the store to read the
    // file (tests wait for ticks by these).
    [[nodiscard]] int checks() const;
    [[nodiscard]] int reads() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    // Last: stopped and joined first, so no stamp read outlives the state it answers.
    std::unique_ptr<platform::SerialExecutor> m_stamps = std::make_unique<platform::SerialExecutor>();
};

}  // namespace tessary::editor
