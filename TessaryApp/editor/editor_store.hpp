#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "TessaryProject/operation_receipt.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::editor {

// A snapshot as the editor shares it: one immutable value handed to every view and service, never copied.
using SnapshotPtr = std::shared_ptr<const model::Snapshot>;

// Runs work on the main thread, after the current event.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> job) = 0;
};

// The open project's store as the editor reaches it: every operation runs on the store's own thread, one at a
// time, and its answer comes back on the main thread. Nothing here blocks the caller.
class EditorStore {
public:
    // The committed snapshot after taking in an outside edit of project.json; `adopted` when one was taken in.
    struct Current {
        SnapshotPtr snapshot;
        bool adopted = false;
    };

    virtual ~EditorStore() = default;

    [[nodiscard]] virtual const std::filesystem::path& directory() const = 0;
    // Takes in an outside edit of project.json, then reads the committed snapshot; project_busy while another
    // write runs, the store's refusal of the outside file otherwise.
    virtual void synchronizeAndRead(std::function<void(project::Result<Current>)> done) = 0;
    // What one edit's job on the store's thread answers.
    struct Synchronized {
        SnapshotPtr snapshot;  // the committed snapshot afterwards: the edit's result when `applied`
        bool applied = false;
        bool adopted = false;  // an outside edit of project.json was taken in first; nothing was applied
        // When applied: the edit's receipt, and whether it was the replay of an earlier operation with its id.
        project::OperationReceipt receipt = {};
        bool replayed = false;
    };
    // One edit in one job: takes in an outside edit of project.json, then applies `request` only when the
    // committed snapshot is still `expected`, the one the request was built against (compared by identity).
    // When an outside edit was taken in or another commit came first, nothing is applied and the answer holds
    // the committed snapshot to build the edit against anew; `expected` none only asks for it. Errors as
    // synchronizeAndRead, then the store's or the edit core's refusal of the request. `durable`, when set, gets
    // the applied edit's snapshot on the main thread as soon as the edit survives a crash (its journal is
    // written), before the store writes project.json and the receipt and `done` runs: a window may show it
    // then. Should those last steps fail, `done` reports the failure; the store's next job finishes the save
    // from the journal onto that very snapshot. `ahead`, when set, gets that snapshot on the main thread before
    // `durable`, once the edit core answered and before anything is written: the edit may still fail, so it
    // may be prepared for showing but is shown only once durable.
    virtual void synchronizeAndApply(SnapshotPtr expected, std::string request,
                                     std::function<void(project::Result<Synchronized>)> done,
                                     std::function<void(const SnapshotPtr&)> durable,
                                     std::function<void(const SnapshotPtr&)> ahead) = 0;
};

}  // namespace tessary::editor
