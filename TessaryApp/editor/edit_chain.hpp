#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TessaryApp/editor/completion.hpp"
#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/local_edit_queue.hpp"
#include "TessaryApp/editor/timers.hpp"

namespace tessary::editor {

// What the edit chain asks of the editor. All called on the main thread.
struct EditHost {
    std::function<std::shared_ptr<EditorStore>()> currentStore;     // the open project's store, or none
    std::function<void(const SnapshotPtr&)> show;                   // installs a snapshot in every view
    std::function<void(const project::StoreError&)> reportFailure;  // shows the edit's failure notice
    // An edit failure on show when the succeeded edit was submitted goes away (`status` is its token).
    std::function<void(const std::optional<std::string>& status)> clearEditError;
    // After an applied user edit, with the snapshots before and after it (change marks, import reconcile).
    std::function<void(const SnapshotPtr& before, const SnapshotPtr& after)> applied;
    // Takes a snapshot an ended edit held; it may be the last holder of a long project, so the editor frees it
    // off the main thread. Unset: the snapshot is dropped where the edit ends.
    std::function<void(SnapshotPtr)> release;
    // An applied edit's snapshot before it is saved: it may still fail, so a view may prepare it but shows it
    // only through `show`. None: the edit told last failed, and what was prepared for it goes.
    std::function<void(const SnapshotPtr&)> prepare;
};

// One user edit, with everything fixed at the moment it was made.
struct EditSubmission {
    using Builder = std::function<project::Result<std::vector<model::CommandDictionary>>(const model::Project&)>;

    Builder build;          // given the planned-on project when `rebase`, else the current one
    SnapshotPtr plannedOn;  // the snapshot the user saw
    bool rebase = true;     // carry the commands over local edits that landed in between
    std::optional<std::string> undoGroup;
    std::optional<std::string> actionName;
    std::optional<std::string> errorStatus;  // the edit error on show at submission
    std::shared_ptr<EditorStore> store;      // the store at submission
    std::function<void(bool applied)> completion;
    // Looks at the final commands and the store's current snapshot just before they are encoded (where a queued
    // overlay will land); its refusal is the edit's failure and is not retried.
    std::function<project::Result<void>(const std::vector<model::CommandDictionary>&, const model::Snapshot&)> check;

    // A builder that returns the list unchanged.
    [[nodiscard]] static Builder fixed(std::vector<model::CommandDictionary> commands);
};

// The one ordered chain through which every edit of the open project reaches its store: the window's, the
// command line's and the agents'. Submission returns at once; each edit waits for the one submitted before it,
// carries its commands over whatever landed meanwhile (local edits, an outside edit of project.json, an agent's
// edit) onto the last snapshot the store is known to have committed, and sends them in one store job that first
// takes in an outside edit of project.json; an edit that finds another commit first is built and carried again
// against it. An edit carried over a change it did not see and then refused by the edit core is reported as
// stale; one that still applies, applies. A busy store is retried up to `kAttempts` times `kRetryPause` apart.
// Every failure is reported once and never stops the chain. Main thread only; the store answers there.
class EditChain {
public:
    static constexpr int kAttempts = 40;
    static constexpr std::chrono::milliseconds kRetryPause{10};

    EditChain(EditHost host, MainQueue& main, Timers& timers);
    ~EditChain();
    EditChain(const EditChain&) = delete;
    EditChain& operator=(const EditChain&) = delete;

    // Queues an edit behind the current tail; it becomes the tail.
    void submit(EditSubmission submission);
    // Queues a step behind the current tail that ends when it calls `done`; it becomes the tail (a rename's
    // follow-up, which later edits wait for).
    void then(std::function<void(std::function<void()> done)> step);

    // A planned edit (chat, rough reel): joins the chain, asks `planner` for the request against the store's
    // current snapshot on every attempt, applies it and answers the snapshots before and after, or the error;
    // shows nothing itself. An outside edit found first is taken in and planned against.
    using Planner = std::function<project::Result<std::string>(const model::Snapshot&)>;
    using PlannedDone = std::function<void(project::Result<std::pair<SnapshotPtr, SnapshotPtr>>)>;
    void applyPlanned(std::shared_ptr<EditorStore> store, Planner planner, PlannedDone done);

    // An edit request made elsewhere (an agent's, the command line's): joins the chain and is sent as it is when
    // its turn comes, so that it meets no busy store; its own expected revision decides whether it still applies
    // (a stale one is refused at once, not retried), and a repeated operation id is answered as a replay. The
    // answer: the snapshots before and after, the receipt and whether it was a replay, or the refusal.
    // Whether a stale revision is planned again (a planner that plans on what it is given) or final (a request
    // made elsewhere against a revision of its own).
    enum class OnStale { planAgain, refuse };
    struct AppliedRequest {
        SnapshotPtr before;
        SnapshotPtr after;
        project::OperationReceipt receipt;
        bool replayed = false;
    };
    using RequestDone = std::function<void(project::Result<AppliedRequest>)>;
    void applyRequest(std::shared_ptr<EditorStore> store, std::string request, RequestDone done);

    // The snapshot the user looks at, where a view shows an edit some time after it landed (a window does once its
    // views are prepared): the records of the edits it does not show yet outlive their burst, so an edit made on
    // what it shows is still carried over them. Unset: every edit is on show as it lands.
    void setViewer(std::function<SnapshotPtr()> shown) { m_state->viewer = std::move(shown); }

    // The tail of the chain: done when every edit queued so far has reached the store or failed.
    [[nodiscard]] std::shared_ptr<Completion> tail() const { return m_state->tail; }
    [[nodiscard]] LocalEditQueue& localEdits() { return m_state->localEdits; }
    [[nodiscard]] int editFailures() const { return m_state->editFailures; }
    [[nodiscard]] std::uint64_t submittedEdits() const { return m_state->submittedEdits; }

    struct State {
        EditHost host;
        MainQueue* main = nullptr;
        Timers* timers = nullptr;
        LocalEditQueue localEdits;
        int editFailures = 0;
        std::uint64_t submittedEdits = 0;  // wraps, never decreases
        std::shared_ptr<Completion> tail;
        // The newest snapshot an answer of `knownStore` named as its committed one, which the next edit is built
        // against. Held weakly: the store holds its committed snapshot, so one that expired is no longer it.
        std::weak_ptr<EditorStore> knownStore;
        std::weak_ptr<const model::Snapshot> known;
        std::function<SnapshotPtr()> viewer;  // see setViewer

        [[nodiscard]] SnapshotPtr committedBy(const std::shared_ptr<EditorStore>& store) const;
        void committed(const std::shared_ptr<EditorStore>& store, const SnapshotPtr& snapshot);
        // An applied edit, from `before`, was handed to the views: its record is kept while an edit may need it.
        void shown(const model::Project& before, const SnapshotPtr& after);
        // One edit left the chain (see LocalEditQueue::finishOne).
        void finishOne();
    };

private:
    void planned(std::shared_ptr<EditorStore> store, Planner planner, OnStale stale, RequestDone done);
    // Makes a new tail and gives the previous one.
    std::pair<std::shared_ptr<Completion>, std::shared_ptr<Completion>> extend();

    std::shared_ptr<State> m_state;  // the tasks hold it weakly: an edit outliving the editor ends quietly
};

}  // namespace tessary::editor
