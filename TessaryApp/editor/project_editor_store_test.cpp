// The open store's jobs on its own thread: what a caller hands in (its callbacks and all they hold) is let go on
// the main thread, never on the store's, where a window's objects or the store's last reference must not end.
// Real store and edit core.
#include "TessaryApp/editor/project_editor_store.hpp"

#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::editor {
namespace {

// The thread a callback's captures ended on: its witness's destructor tells, once the last copy goes.
struct EndedOn {
    std::mutex mutex;  // guards thread
    std::optional<std::thread::id> thread;
};
class CaptureWitness {
public:
    explicit CaptureWitness(std::shared_ptr<EndedOn> ended) : m_ended(std::move(ended)) {}
    CaptureWitness(const CaptureWitness&) = delete;
    CaptureWitness& operator=(const CaptureWitness&) = delete;
    ~CaptureWitness() {
        std::scoped_lock lock(m_ended->mutex);
        m_ended->thread = std::this_thread::get_id();
    }

private:
    std::shared_ptr<EndedOn> m_ended;
};

TEST(ProjectEditorStore, LetsTheCallbacksItIsHandedGoOnTheMainThread) {
    media::testing::TestFolder folder;
    EventLoop loop;
    platform::SerialExecutor opener;
    platform::SerialExecutor collector;
    std::optional<project::Result<ProjectEditorStore::Opened>> opened;
    ProjectEditorStore::open(opener, folder / "Threads.tessary", true, "Threads", std::nullopt, loop,
                             [&](project::Result<ProjectEditorStore::Opened> result) { opened = std::move(result); });
    loop.run_until([&] { return opened.has_value(); });
    ASSERT_TRUE(opened->has_value()) << opened->error().code;
    std::shared_ptr<ProjectEditorStore> store = std::move((*opened)->store);

    using Witness = std::shared_ptr<CaptureWitness>;
    struct Case {
        const char* name;
        int callbacks;
        // Starts the operation with one witness for each of its callbacks; `answered` runs with its answer.
        std::function<void(const std::shared_ptr<ProjectEditorStore>&, platform::SerialExecutor& collector,
                           std::vector<Witness>, std::function<void()> answered)>
            start;
    };
    const Case cases[] = {
        {"a read", 1,
         [](const auto& store, platform::SerialExecutor&, std::vector<Witness> held, std::function<void()> answered) {
             store->synchronizeAndRead([witness = held[0], answered](auto) { answered(); });
         }},
        // Built against no snapshot the store committed, the edit applies nothing: it never tells its durable
        // or ahead callbacks, which still hold their edit.
        {"an edit that applies nothing", 3,
         [](const auto& store, platform::SerialExecutor&, std::vector<Witness> held, std::function<void()> answered) {
             store->synchronizeAndApply(
                 nullptr, "{}", [witness = held[0], answered](auto) { answered(); },
                 [witness = held[1]](const SnapshotPtr&) {}, [witness = held[2]](const SnapshotPtr&) {});
         }},
        {"a job", 2,
         [](const auto& store, platform::SerialExecutor&, std::vector<Witness> held, std::function<void()> answered) {
             store->run([witness = held[0]](project::ProjectStore&) {}, [witness = held[1], answered] { answered(); });
         }},
        // Beside the store, on a thread of its own.
        {"a collection of assets", 1,
         [](const auto& store, platform::SerialExecutor& collector, std::vector<Witness> held,
            std::function<void()> answered) {
             ProjectEditorStore::collectAssets(collector, store, "collect-threads",
                                               [witness = held[0], answered](auto) { answered(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<EndedOn>> ended;
        std::vector<Witness> witnesses;
        for (int i = 0; i < c.callbacks; ++i) {
            ended.push_back(std::make_shared<EndedOn>());
            witnesses.push_back(std::make_shared<CaptureWitness>(ended.back()));
        }
        bool answered = false;
        c.start(store, collector, std::move(witnesses), [&] { answered = true; });
        loop.run_until([&] { return answered; });
        // The store's thread and the collector have let go of the jobs above once they run the next ones.
        collector.submit([](std::stop_token) {}).wait();
        bool fenced = false;
        store->run([](project::ProjectStore&) {}, [&] { fenced = true; });
        loop.run_until([&] { return fenced; });
        for (int i = 0; i < c.callbacks; ++i) {
            SCOPED_TRACE(i);
            std::scoped_lock lock(ended[i]->mutex);
            EXPECT_EQ(ended[i]->thread, std::this_thread::get_id());
        }
    }
}

}  // namespace
}  // namespace tessary::editor
