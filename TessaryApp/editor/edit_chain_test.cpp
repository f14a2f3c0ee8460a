#include "TessaryApp/editor/edit_chain.hpp"

#include <cmath>
#include <deque>
#include <limits>

#include <gtest/gtest.h>

#include "TessaryApp/editor/manual_main_queue.hpp"

#include "TessaryApp/editor/edit_request.hpp"
#include "platform/random_uuid.hpp"

namespace tessary::editor {
namespace {

using platform::JsonValue;

using ManualQueue = ManualMainQueue;

// Timers whose delays pass at once, in posting order; `started` counts the retry pauses.
class ImmediateTimers final : public Timers {
public:
    explicit ImmediateTimers(ManualQueue& queue) : m_queue(queue) {}
    class NullToken final : public Token {
    public:
        void cancel() override {}
    };
    std::unique_ptr<Token> start(std::chrono::milliseconds, std::function<void()> action) override {
        ++started;
        m_queue.post(std::move(action));
        return std::make_unique<NullToken>();
    }
    int started = 0;

private:
    ManualQueue& m_queue;
};

// A store that edits a small project the way the edit core does for the commands these tests send, checks the
// expected revision, and answers busy or finds an outside edit when told to.
class ScriptedStore final : public EditorStore {
public:
    explicit ScriptedStore(ManualQueue& queue) : m_queue(queue) {
        model::Snapshot snapshot;
        snapshot.project.id = "P";
        snapshot.project.title = "Talk";
        snapshot.project.revision = 1;
        model::MainSegment segment;
        segment.id = "S";
        segment.volume = 1;
        snapshot.project.main.push_back(segment);
        m_committed = std::make_shared<const model::Snapshot>(snapshot);
    }

    const std::filesystem::path& directory() const override { return m_directory; }

    void synchronizeAndRead(std::function<void(project::Result<Current>)> done) override {
        const bool adopted = adoptOutsideEdit();
        m_queue.post([done = std::move(done), current = Current{m_committed, adopted}] { done(current); });
    }

    // As the project store does it: an outside edit is taken in first, and the request reaches the edit core
    // (and `requests`) only while the committed snapshot is the one it was built against.
    void synchronizeAndApply(SnapshotPtr expected, std::string request,
                             std::function<void(project::Result<Synchronized>)> done,
                             std::function<void(const SnapshotPtr&)> durable,
                             std::function<void(const SnapshotPtr&)> ahead) override {
        const bool adopted = adoptOutsideEdit();
        project::Result<Synchronized> result = Synchronized{m_committed, false, adopted};
        if (!adopted && m_committed == expected && unwrittenJournals > 0) {
            // Applied and told ahead, then the journal could not be written: nothing is committed.
            --unwrittenJournals;
            requests.push_back(request);
            const SnapshotPtr before = m_committed;
            auto applied = applyNow(request);
            m_committed = before;
            if (applied && ahead) m_queue.post([ahead, snapshot = *applied] { ahead(snapshot); });
            result = std::unexpected(project::StoreError{"file_error", "The journal could not be written."});
        } else if (!adopted && m_committed == expected) {
            requests.push_back(request);
            auto applied = applyNow(request);
            if (applied && ahead) m_queue.post([ahead, snapshot = *applied] { ahead(snapshot); });
            if (applied && durable) m_queue.post([durable, snapshot = *applied] { durable(snapshot); });
            result = applied ? project::Result<Synchronized>(Synchronized{*applied, true, false})
                             : std::unexpected(applied.error());
            // Journalled, but its last files failed: the store's next job finishes the save onto that snapshot.
            if (applied && unfinishedSaves > 0) {
                --unfinishedSaves;
                result = std::unexpected(project::StoreError{"recovery_pending", "The save was interrupted."});
            }
        }
        m_queue.post([done = std::move(done), result = std::move(result)] { done(result); });
    }

    void changeBehind(const std::string& title) {
        model::Snapshot next = *m_committed;
        next.project.title = title;
        next.project.revision += 1;
        m_committed = std::make_shared<const model::Snapshot>(next);
    }
    // An agent's edit that removes the clip.
    void removeClipBehind() {
        model::Snapshot next = *m_committed;
        next.project.main.clear();
        next.project.revision += 1;
        m_committed = std::make_shared<const model::Snapshot>(next);
    }
    // A commit of background work (a transcript arriving): a new revision that no user edit goes stale on.
    void commitBehind() {
        model::Snapshot next = *m_committed;
        next.project.revision += 1;
        m_committed = std::make_shared<const model::Snapshot>(next);
    }
    [[nodiscard]] const model::Snapshot& committed() const { return *m_committed; }
    [[nodiscard]] SnapshotPtr committedPointer() const { return m_committed; }

    int busyAnswers = 0;
    int unfinishedSaves = 0;    // applied edits still to answer with a failure of their last files
    int unwrittenJournals = 0;  // applied edits still to fail before their journal is written
    std::optional<std::string> outsideTitle;
    std::vector<std::string> requests;

private:
    bool adoptOutsideEdit() {
        if (!outsideTitle) return false;
        changeBehind(*std::exchange(outsideTitle, std::nullopt));
        return true;
    }

    project::Result<SnapshotPtr> applyNow(const std::string& text) {
        if (busyAnswers > 0) {
            --busyAnswers;
            return std::unexpected(project::StoreError{"project_busy", "Another edit is finishing. Try again."});
        }
        const JsonValue request = *platform::parse_json(text);
        if (request.find("expectedRevision")->as_uint64() != m_committed->project.revision)
            return std::unexpected(project::StoreError{"stale_revision", "stale"});
        model::Snapshot next = *m_committed;
        if (request.find("commands")->as_array().at(0).find("type")->as_string() == "undo") {
            if (m_history.empty()) return std::unexpected(project::StoreError{"nothing_to_undo", "Nothing to undo."});
            next = std::move(m_history.back());
            m_history.pop_back();
            next.project.revision = m_committed->project.revision + 1;
            m_committed = std::make_shared<const model::Snapshot>(next);
            return m_committed;
        }
        m_history.push_back(*m_committed);
        for (const JsonValue& command : request.find("commands")->as_array()) {
            const std::string& type = command.find("type")->as_string();
            if (type == "rename") next.project.title = command.find("title")->as_string();
            if (type == "set_volume") {
                if (next.project.main.empty())
                    return std::unexpected(project::StoreError{"unknown_placement", "Unknown placement: S"});
                next.project.main[0].volume = command.find("volume")->as_number();
            }
            if (type == "refuse") return std::unexpected(project::StoreError{"invalid_request", "Refused."});
        }
        next.project.revision += 1;
        m_committed = std::make_shared<const model::Snapshot>(next);
        return m_committed;
    }

    ManualQueue& m_queue;
    std::filesystem::path m_directory = "/nowhere";
    SnapshotPtr m_committed;
    std::vector<model::Snapshot> m_history;  // what undo goes back to (copies: no snapshot is held)
};

model::CommandDictionary rename(const std::string& title) {
    return {{"type", JsonValue("rename")}, {"title", JsonValue(title)}};
}
model::CommandDictionary set_volume(double volume) {
    return {{"type", JsonValue("set_volume")}, {"id", JsonValue("S")}, {"volume", JsonValue(volume)}};
}

class EditChainTest : public ::testing::Test {
protected:
    EditChainTest() : store(std::make_shared<ScriptedStore>(queue)), timers(queue) {
        EditHost host;
        host.currentStore = [this] { return std::shared_ptr<EditorStore>(currentStore); };
        host.show = [this](const SnapshotPtr& snapshot) { shown.push_back(snapshot); };
        host.prepare = [this](const SnapshotPtr& snapshot) { prepared.push_back(snapshot); };
        host.reportFailure = [this](const project::StoreError& error) { failures.push_back(error); };
        host.clearEditError = [](const std::optional<std::string>&) {};
        chain = std::make_unique<EditChain>(std::move(host), queue, timers);
        currentStore = store;
    }

    void submit(std::vector<model::CommandDictionary> commands, std::vector<int>* outcomes = nullptr) {
        EditSubmission edit;
        edit.build = EditSubmission::fixed(std::move(commands));
        edit.plannedOn = store->committedPointer();  // the snapshot the user saw when making the edit
        edit.store = currentStore;
        if (outcomes) edit.completion = [outcomes](bool applied) { outcomes->push_back(applied ? 1 : 0); };
        chain->submit(std::move(edit));
    }

    ManualQueue queue;
    std::shared_ptr<ScriptedStore> store;
    std::shared_ptr<ScriptedStore> currentStore;
    ImmediateTimers timers;
    std::unique_ptr<EditChain> chain;
    std::vector<SnapshotPtr> shown;
    std::vector<SnapshotPtr> prepared;  // told ahead of the journal; none: dropped
    std::vector<project::StoreError> failures;
};

TEST_F(EditChainTest, BackToBackEditsLandInOrderRebased) {
    std::vector<int> outcomes;
    submit({set_volume(0.25)}, &outcomes);  // a volume dragged on the inspector slider
    submit({rename("Final")}, &outcomes);   // then a rename, planned on the same snapshot
    EXPECT_EQ(chain->localEdits().pending, 2);
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{1, 1}));
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(store->requests.size(), 2u);
    EXPECT_NE(store->requests[0].find("set_volume"), std::string::npos);
    EXPECT_NE(store->requests[1].find("\"expectedRevision\":2"), std::string::npos);
    EXPECT_EQ(store->committed().project.title, "Final");
    EXPECT_EQ(store->committed().project.main[0].volume, 0.25);
    EXPECT_EQ(chain->localEdits().pending, 0);
    EXPECT_TRUE(chain->localEdits().commits().empty());
    EXPECT_TRUE(chain->tail()->isDone());
    EXPECT_EQ(chain->submittedEdits(), 2u);
}

TEST_F(EditChainTest, AnEditMadeOnAViewNotShowingTheLastEditYetIsCarriedOverIt) {
    // A window shows an edit once its views are prepared; until then the user edits what it still shows.
    SnapshotPtr viewing = store->committedPointer();
    chain->setViewer([&] { return viewing; });
    std::vector<int> outcomes;
    submit({set_volume(0.25)}, &outcomes);
    queue.drain();
    ASSERT_EQ(outcomes, (std::vector<int>{1}));
    EXPECT_EQ(chain->localEdits().pending, 0);

    EditSubmission edit;
    edit.build = EditSubmission::fixed({rename("Final")});
    edit.plannedOn = viewing;  // the project before the volume edit
    edit.store = store;
    edit.completion = [&](bool applied) { outcomes.push_back(applied ? 1 : 0); };
    chain->submit(std::move(edit));
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{1, 1}));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(store->committed().project.title, "Final");
    EXPECT_EQ(store->committed().project.main[0].volume, 0.25);

    // Once the view has caught up, an edit made on it leaves only its own record behind.
    viewing = store->committedPointer();
    submit({rename("Later")}, &outcomes);
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(chain->localEdits().commits().size(), 1u);
}

TEST_F(EditChainTest, AnEditShowsOnceDurableAndTheNextBuildsOnItWhenItsLastFilesFail) {
    std::vector<int> outcomes;
    store->unfinishedSaves = 1;
    submit({rename("Shown")}, &outcomes);
    submit({set_volume(0.5)}, &outcomes);
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{0, 1}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, "recovery_pending");
    // Each edit shown once, when durable; the second built on the first although its answer was a failure.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->project.title, "Shown");
    EXPECT_EQ(shown[1]->project.title, "Shown");
    EXPECT_EQ(shown[1]->project.main[0].volume, 0.5);
    EXPECT_EQ(store->requests.size(), 2u);
    EXPECT_EQ(shown[1], store->committedPointer());
}

TEST_F(EditChainTest, AnEditToldAheadIsShownOnlyOnceDurableAndDroppedWhenItsJournalFails) {
    std::vector<int> outcomes;
    store->unwrittenJournals = 1;
    submit({rename("Unsaved")}, &outcomes);
    submit({rename("Saved")}, &outcomes);
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{0, 1}));
    ASSERT_EQ(failures.size(), 1u);
    ASSERT_EQ(prepared.size(), 3u);
    EXPECT_EQ(prepared[0]->project.title, "Unsaved");
    EXPECT_EQ(prepared[1], nullptr);
    EXPECT_EQ(prepared[2]->project.title, "Saved");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], prepared[2]);  // the very object told ahead
    EXPECT_EQ(shown[0], store->committedPointer());
}

TEST_F(EditChainTest, EndedEditsHandTheirSnapshotsToTheEditorToFree) {
    // Freeing a long project's snapshot takes a while: an edit that ends gives the snapshots it held (the one it
    // was planned on, the one it was applied to) to the editor instead of dropping them where it ends.
    struct Released {
        std::uint64_t revision;
        long holders;  // counting the one handed over
    };
    std::vector<Released> released;
    EditHost host;
    host.currentStore = [this] { return std::shared_ptr<EditorStore>(currentStore); };
    host.show = [this](const SnapshotPtr& snapshot) { shown.push_back(snapshot); };
    host.reportFailure = [this](const project::StoreError& error) { failures.push_back(error); };
    host.release = [&](SnapshotPtr snapshot) {
        if (snapshot) released.push_back({snapshot->project.revision, snapshot.use_count()});
    };
    chain = std::make_unique<EditChain>(std::move(host), queue, timers);
    submit({rename("First")});
    submit({rename("Second")});                 // planned on revision 1 as well, applied to revision 2
    submit({{{"type", JsonValue("refuse")}}});  // a refused edit hands its snapshots over too
    queue.drain();
    ASSERT_EQ(failures.size(), 1u);
    std::vector<std::uint64_t> revisions;
    for (const Released& r : released) revisions.push_back(r.revision);
    EXPECT_EQ(revisions, (std::vector<std::uint64_t>{1, 1, 2, 1, 3, 1}));
    // The last edit held the last reference to the snapshot every edit was planned on.
    ASSERT_FALSE(released.empty());
    EXPECT_EQ(released.back().holders, 1);
}

TEST_F(EditChainTest, BusyStoreIsRetriedWithinTheLimitThenReportedOnce) {
    struct Case {
        const char* name;
        int busy;
        bool applied;
    };
    for (const Case& c : {Case{"busy 39 times", 39, true}, Case{"busy 40 times", 40, false}}) {
        SCOPED_TRACE(c.name);
        failures.clear();
        store->requests.clear();
        store->busyAnswers = c.busy;
        std::vector<int> outcomes;
        submit({rename(c.name)}, &outcomes);
        submit({rename("after")}, &outcomes);  // the next edit still runs
        queue.drain();
        EXPECT_EQ(outcomes, (std::vector<int>{c.applied ? 1 : 0, 1}));
        EXPECT_EQ(failures.size(), c.applied ? 0u : 1u);
        if (!c.applied) {
            EXPECT_EQ(failures[0].code, "project_busy");
        }
        EXPECT_EQ(store->requests.size(), 41u);
        // Each attempt sends a new operation id.
        EXPECT_NE(store->requests[0].substr(store->requests[0].find("operationId")),
                  store->requests[1].substr(store->requests[1].find("operationId")));
        EXPECT_EQ(store->committed().project.title, "after");
    }
    EXPECT_EQ(chain->editFailures(), 1);
}

TEST_F(EditChainTest, NonFiniteNumberNeverReachesTheStore) {
    std::vector<int> outcomes;
    submit({set_volume(std::numeric_limits<double>::quiet_NaN())}, &outcomes);
    submit({set_volume(std::numeric_limits<double>::infinity())}, &outcomes);
    submit({rename("still runs")}, &outcomes);
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{0, 0, 1}));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].code, "invalid_command");
    EXPECT_EQ(failures[0].message, "This edit contains a number that could not be saved.");
    EXPECT_EQ(store->requests.size(), 1u);
}

// An outside edit of project.json found when an edit's turn comes is taken in and shown, and the edit is carried
// over it: it applies to the adopted project, nothing of either is lost.
TEST_F(EditChainTest, OutsideEditIsShownAndTheEditCarriedOverIt) {
    std::vector<int> outcomes;
    store->outsideTitle = "Written elsewhere";
    submit({set_volume(0.5)}, &outcomes);
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{1}));
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->project.title, "Written elsewhere");
    EXPECT_EQ(shown[1]->project.title, "Written elsewhere");
    EXPECT_EQ(store->committed().project.title, "Written elsewhere");  // the outside edit is kept
    EXPECT_EQ(store->committed().project.main[0].volume, 0.5);         // and so is the edit
    EXPECT_EQ(store->requests.size(), 1u);
}

// A change that did not come through this window's queue (an agent's edit, a commit of another program) is no
// reason to refuse an edit made before it: carried over it, the edit applies when the edit core takes it, and
// only a refusal there is reported, as a change of the project ("The project just changed. Try that again.").
TEST_F(EditChainTest, EditMadeBeforeAnotherWritersChangeAppliesUnlessThatChangeRemovedItsTarget) {
    struct Case {
        const char* name;
        void (*change)(ScriptedStore&);
        bool applied;
    };
    const Case cases[] = {
        {"an agent renamed the project", [](ScriptedStore& s) { s.changeBehind("Renamed by an agent"); }, true},
        {"an agent edited twice", [](ScriptedStore& s) { s.changeBehind("One"), s.changeBehind("Two"); }, true},
        {"an agent removed the clip", [](ScriptedStore& s) { s.removeClipBehind(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        store = currentStore = std::make_shared<ScriptedStore>(queue);
        std::vector<int> outcomes;
        const SnapshotPtr seen = store->committedPointer();
        c.change(*store);
        const std::string title = store->committed().project.title;
        EditSubmission edit;
        edit.build = EditSubmission::fixed({set_volume(0.7)});
        edit.plannedOn = seen;
        edit.store = store;
        edit.completion = [&](bool applied) { outcomes.push_back(applied ? 1 : 0); };
        chain->submit(std::move(edit));
        queue.drain();
        EXPECT_EQ(outcomes, (std::vector<int>{c.applied ? 1 : 0}));
        EXPECT_EQ(store->committed().project.title, title);
        if (c.applied) {
            EXPECT_TRUE(failures.empty());
            EXPECT_EQ(store->committed().project.main.at(0).volume, 0.7);
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].code, "stale_revision");
            EXPECT_EQ(failures[0].detail, "unknown_placement: Unknown placement: S");
        }
        EXPECT_EQ(timers.started, 0);  // carried over at once, never retried blindly
    }
}

TEST_F(EditChainTest, StoreReplacedWhileWaitingEndsQuietly) {
    std::vector<int> outcomes;
    submit({rename("Old project")}, &outcomes);
    currentStore = std::make_shared<ScriptedStore>(queue);  // another project opened before its turn
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{0}));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(chain->localEdits().pending, 0);
    EXPECT_TRUE(store->requests.empty());
}

TEST_F(EditChainTest, FollowUpAndPlannedEditsJoinTheChain) {
    std::vector<std::string> order;
    submit({rename("First")});
    chain->then([&](std::function<void()> done) {
        order.push_back("follow-up after " + store->committed().project.title);
        done();
    });
    std::optional<project::Result<std::pair<SnapshotPtr, SnapshotPtr>>> planned;
    store->busyAnswers = 2;
    chain->applyPlanned(
        store,
        [](const model::Snapshot& snapshot) -> project::Result<std::string> {
            return encodeCommandBatch({rename(snapshot.project.title + " planned")}, snapshot.project, std::nullopt,
                                      std::string("Chat"));
        },
        [&](auto result) { planned = std::move(result); });
    queue.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"follow-up after First"}));
    ASSERT_TRUE(planned && *planned);
    EXPECT_EQ((*planned)->first->project.title, "First");
    EXPECT_EQ((*planned)->second->project.title, "First planned");
    EXPECT_NE(store->requests.back().find("\"actionName\":\"Chat\""), std::string::npos);
    EXPECT_EQ(store->requests.back().find("undoGroup"), std::string::npos);
    EXPECT_TRUE(failures.empty());  // a planned edit shows nothing itself
}

TEST_F(EditChainTest, EditOutlivingItsEditorEndsWithoutTouchingIt) {
    std::vector<int> outcomes;
    submit({rename("Late")}, &outcomes);
    auto tail = chain->tail();
    chain.reset();
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{0}));
    EXPECT_TRUE(tail->isDone());
}

// A queued overlay is placed against the project as it is when its turn comes: the check sees the snapshot that
// the earlier edit left, and its refusal is reported once and never sent.
TEST_F(EditChainTest, CheckSeesTheCurrentSnapshotAndItsRefusalIsFinal) {
    std::vector<int> outcomes;
    std::vector<std::string> seenTitles;
    submit({rename("Moved")}, &outcomes);
    for (bool passes : {false, true}) {
        EditSubmission edit;
        edit.build = EditSubmission::fixed({set_volume(0.5)});
        edit.plannedOn = store->committedPointer();
        edit.store = currentStore;
        edit.completion = [&outcomes](bool applied) { outcomes.push_back(applied ? 1 : 0); };
        edit.check = [&seenTitles, passes](const std::vector<model::CommandDictionary>& commands,
                                           const model::Snapshot& current) -> project::Result<void> {
            EXPECT_EQ(commands.size(), 1u);
            seenTitles.push_back(current.project.title);
            if (passes) return {};
            return std::unexpected(project::StoreError{"invalid_overlay_drop", "Gone."});
        };
        chain->submit(std::move(edit));
    }
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(seenTitles, (std::vector<std::string>{"Moved", "Moved"}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, "invalid_overlay_drop");
    EXPECT_EQ(store->requests.size(), 2u);
    EXPECT_EQ(timers.started, 0);
}

// Queued edits are sent against the snapshot the edit before them left: an outside edit of project.json found
// between two of them is taken in and shown by the next one, and every queued edit is carried over it.
TEST_F(EditChainTest, OutsideEditBetweenTwoQueuedEditsIsTakenInByTheNextOne) {
    std::vector<int> outcomes;
    EditSubmission first;
    first.build = EditSubmission::fixed({rename("First")});
    first.plannedOn = store->committedPointer();
    first.store = currentStore;
    first.completion = [&](bool applied) {
        outcomes.push_back(applied ? 1 : 0);
        store->outsideTitle = "Written elsewhere";  // saved by another program once the first edit landed
    };
    chain->submit(std::move(first));
    submit({set_volume(0.5)}, &outcomes);
    submit({rename("Third")}, &outcomes);
    queue.drain();
    EXPECT_EQ(outcomes, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(failures.empty());
    std::vector<std::string> shownTitles;
    for (const SnapshotPtr& snapshot : shown) shownTitles.push_back(snapshot->project.title);
    EXPECT_EQ(shownTitles, (std::vector<std::string>{"First", "Written elsewhere", "Written elsewhere", "Third"}));
    EXPECT_EQ(store->committed().project.title, "Third");
    EXPECT_EQ(store->committed().project.main[0].volume, 0.5);
    EXPECT_EQ(store->requests.size(), 3u);
}

// An edit sent against a snapshot the store has left (background work committed meanwhile) is built and checked
// again against the store's snapshot, at once; a refusal there is final and nothing reaches the store.
TEST_F(EditChainTest, EditFindingAnotherCommitIsBuiltAndCheckedAgainstIt) {
    for (bool passes : {true, false}) {
        SCOPED_TRACE(passes ? "check passes" : "check refuses");
        failures.clear();
        store->requests.clear();
        std::vector<int> outcomes;
        std::vector<std::uint64_t> checkedRevisions;
        const std::uint64_t start = store->committed().project.revision;
        EditSubmission first;
        first.build = EditSubmission::fixed({rename(passes ? "First" : "Again")});
        first.plannedOn = store->committedPointer();
        first.store = currentStore;
        first.completion = [&](bool applied) {
            outcomes.push_back(applied ? 1 : 0);
            store->commitBehind();
        };
        chain->submit(std::move(first));
        EditSubmission second;
        second.build = EditSubmission::fixed({set_volume(passes ? 0.5 : 0.75)});
        second.plannedOn = store->committedPointer();
        second.store = currentStore;
        second.completion = [&](bool applied) { outcomes.push_back(applied ? 1 : 0); };
        second.check = [&checkedRevisions, passes, start](const std::vector<model::CommandDictionary>&,
                                                          const model::Snapshot& current) -> project::Result<void> {
            checkedRevisions.push_back(current.project.revision);
            // Where the edit lands now, it no longer fits.
            if (passes || current.project.revision == start + 1) return {};
            return std::unexpected(project::StoreError{"invalid_overlay_drop", "Gone."});
        };
        chain->submit(std::move(second));
        queue.drain();
        EXPECT_EQ(checkedRevisions, (std::vector<std::uint64_t>{start + 1, start + 2}));
        EXPECT_EQ(outcomes, (std::vector<int>{1, passes ? 1 : 0}));
        EXPECT_EQ(failures.size(), passes ? 0u : 1u);
        ASSERT_EQ(store->requests.size(), passes ? 2u : 1u);
        if (passes) {
            EXPECT_NE(store->requests[1].find("\"expectedRevision\":" + std::to_string(start + 2)), std::string::npos);
        }
        EXPECT_EQ(store->committed().project.main[0].volume, 0.5);  // the refused 0.75 never landed
        EXPECT_EQ(timers.started, 0);
    }
}

// An agent sending edits back to back and the user pressing Undo meanwhile are clients of one chain: the Undo
// takes its turn right after the agent edit queued before it, not behind all of them, and is never refused as
// busy; each agent request goes as the agent made it, so one made on a revision the Undo has since moved is
// refused at once as stale, without retries, and the agent reads the project again.
TEST_F(EditChainTest, AgentRequestsAndTheUsersUndoTakeTurnsInOneChain) {
    std::vector<std::string> order;
    std::vector<std::string> agentAnswers;
    std::function<void(int)> send = [&](int n) {
        const model::Project& current = store->committed().project;
        chain->applyRequest(
            store,
            encodeCommandBatch({rename("Agent " + std::to_string(n))}, current, std::nullopt, "Agent Edit").value(),
            [&, n](project::Result<EditChain::AppliedRequest> answer) {
                agentAnswers.push_back(answer ? answer->after->project.title : answer.error().code);
                if (answer && n < 3) send(n + 1);  // the next edit made on what the last answer said
            });
    };
    send(1);
    // The user presses Undo while the agent's first edit is queued.
    EditSubmission undo;
    undo.build = EditSubmission::fixed({{{"type", JsonValue("undo")}}});
    undo.plannedOn = store->committedPointer();
    undo.rebase = false;
    undo.store = currentStore;
    std::vector<int> outcomes;
    undo.completion = [&](bool applied) { outcomes.push_back(applied ? 1 : 0); };
    chain->submit(std::move(undo));
    queue.drain();

    EXPECT_EQ(outcomes, (std::vector<int>{1}));
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(store->requests.size(), 3u);
    EXPECT_NE(store->requests[0].find("Agent 1"), std::string::npos);
    EXPECT_NE(store->requests[1].find("undo"), std::string::npos) << "the Undo came right after the first";
    EXPECT_NE(store->requests[2].find("Agent 2"), std::string::npos);
    EXPECT_EQ(agentAnswers, (std::vector<std::string>{"Agent 1", "stale_revision"}));
    EXPECT_EQ(store->committed().project.title, "Talk");  // the agent's edit taken back
    EXPECT_EQ(timers.started, 0);
}

}  // namespace
}  // namespace tessary::editor
