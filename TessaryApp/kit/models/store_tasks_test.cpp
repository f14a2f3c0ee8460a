/*
 * Drives StoreTasks by hand: queued work runs only when a test drains the main queue, and a held
 * operation ends only when the test calls its stored Finish. Between those two moments a test can
 * swap or drop the fixture's store, or destroy the StoreTasks object, to see how a late failure is
 * treated. The host hands out whichever store the fixture holds at that time and turns reported
 * errors into notices collected in `shown`.
 */
#include "TessaryApp/editor/store_tasks.hpp"

#include <deque>

#include <gtest/gtest.h>

#include "TessaryApp/editor/manual_main_queue.hpp"
#include "TessaryApp/kit/models/failure_notice.hpp"

namespace tessary::app {
namespace {

using ManualQueue = editor::ManualMainQueue;

// Stands in as a project that has a directory and nothing else; both synchronise calls ignore
// their callbacks, so no test may wait on them.
class NamedStore final : public editor::EditorStore {
public:
    explicit NamedStore(std::filesystem::path directory) : m_directory(std::move(directory)) {}
    const std::filesystem::path& directory() const override { return m_directory; }
    void synchronizeAndRead(std::function<void(project::Result<Current>)>) override {}
    void synchronizeAndApply(editor::SnapshotPtr, std::string, std::function<void(project::Result<Synchronized>)>,
                             std::function<void(const editor::SnapshotPtr&)>,
                             std::function<void(const editor::SnapshotPtr&)>) override {}

private:
    std::filesystem::path m_directory;
};

// The host lambdas capture `this`, so a fixture must stay at one address while its tasks exist.
// Members are initialised in declaration order, which is why the queue, store and notice list come
// before `tasks`.
struct Fixture {
    ManualQueue main;
    std::shared_ptr<editor::EditorStore> store = std::make_shared<NamedStore>("first");
    std::vector<FailureNotice> shown;
    std::unique_ptr<editor::StoreTasks> tasks = std::make_unique<editor::StoreTasks>(
        editor::StoreTasks::Host{[this] { return store; },
                                 [this](editor::OperationKind kind, const editor::OperationError& error) {
                                     shown.push_back(FailureNotice::make(error, kind));
                                 }},
        main);
    editor::StoreTasks::Finish held;  // the operation's end, called when the test says

    // The operation merely stores its Finish, and it runs from the queue, so `held` is filled only
    // after main.drain() and must not be called earlier.
    std::shared_ptr<editor::Completion> startHeld(FailureNotice::Context context = FailureNotice::Context::edit) {
        return tasks->start(context, [this](editor::StoreTasks::Finish finish) { held = std::move(finish); });
    }
};

TEST(StoreTasks, TrackedUntilTheyEnd) {
    Fixture f;
    auto first = f.startHeld();
    auto second =
        f.tasks->start(FailureNotice::Context::edit, [](editor::StoreTasks::Finish finish) { finish(std::nullopt); });
    // Both operations count as running as soon as they are started, although neither body has run
    // yet.
    EXPECT_EQ(f.tasks->running().size(), 2u);
    EXPECT_FALSE(first->isDone());  // nothing runs inside the call that starts it
    f.main.drain();
    EXPECT_TRUE(second->isDone());
    // Draining runs both bodies; the second finishes itself there, so just the held one is left.
    ASSERT_EQ(f.tasks->running(), std::vector{first});
    f.held(std::nullopt);
    EXPECT_TRUE(first->isDone());
    EXPECT_TRUE(f.tasks->running().empty());
    EXPECT_TRUE(f.shown.empty());
}

TEST(StoreTasks, FailureShowsOneNoticeOnlyForTheSameProject) {
    struct Case {
        const char* name;
        bool switchProject;
        bool closeProject;
        std::size_t notices;
    };
    const Case cases[] = {
        {"same project", false, false, 1},
        {"another project opened meanwhile", true, false, 0},
        {"project closed meanwhile", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto task = f.startHeld();
        f.main.drain();
        // The store changes after the operation began and before it ends, so the failure belongs
        // to a project that is no longer the current one.
        if (c.switchProject) f.store = std::make_shared<NamedStore>("second");
        if (c.closeProject) f.store = nullptr;
        f.held(project::StoreError{"missing_source", "The source is missing."});
        // The task completes and leaves the running list in every case; only the notice depends on
        // the project.
        EXPECT_TRUE(task->isDone());
        EXPECT_TRUE(f.tasks->running().empty());
        // An assertion that stops the test is needed here, because front() below must not be
        // reached with an empty list.
        ASSERT_EQ(f.shown.size(), c.notices);
        if (c.notices) {
            EXPECT_EQ(f.shown.front().recovery, FailureNotice::Recovery::locate);
        }
    }
}

TEST(StoreTasks, WithoutAProjectBothAbsentCountAsTheSame) {
    Fixture f;
    // The store is null both at the start and at the end, which must count as no change of
    // project, so the failure is still shown.
    f.store = nullptr;
    auto task = f.startHeld(FailureNotice::Context::importMedia);
    f.main.drain();
    f.held(project::StoreError{"import_busy", "Busy."});
    EXPECT_EQ(f.shown.size(), 1u);
}

TEST(StoreTasks, OutlivingTheEditorEndsQuietly) {
    Fixture f;
    auto task = f.startHeld();
    f.main.drain();
    // Destroying the tasks object leaves `held` alive in the fixture; calling it afterwards must
    // still complete the task but report nothing.
    f.tasks.reset();
    f.held(project::StoreError{"write_failed", "Failed."});
    EXPECT_TRUE(task->isDone());
    EXPECT_TRUE(f.shown.empty());
}

}  // namespace
}  // namespace tessary::app
