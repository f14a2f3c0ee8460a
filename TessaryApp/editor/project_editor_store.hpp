#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryProject/project_store.hpp"
#include "platform/file_stamp.hpp"

namespace tessary::platform {
class SerialExecutor;
}

namespace tessary::project {
class ProjectStoreActor;
}

namespace tessary::editor {

// An open project store on its own thread (ProjectStoreActor), answering the editor on the main thread.
// The committed snapshot is shared: the store keeps one immutable value per revision and hands out the pointer,
// so opening, reading the current snapshot and every edit cost no copy of a long project's snapshot.
class ProjectEditorStore final : public EditorStore {
public:
    struct Opened {
        std::shared_ptr<ProjectEditorStore> store;
        SnapshotPtr snapshot;  // the committed snapshot right after opening
    };

    // Opens (or creates) the project on `opener` (reading and recovering a whole project never runs on the main
    // thread), with the edit core at `library` (none: where it is found); `done` runs on the main queue with the
    // store and its first snapshot, or the store's error.
    static void open(platform::SerialExecutor& opener, std::filesystem::path directory, bool create,
                     std::optional<std::string> title, std::optional<std::filesystem::path> library, MainQueue& main,
                     std::function<void(project::Result<Opened>)> done);

    ~ProjectEditorStore() override;

    [[nodiscard]] const std::filesystem::path& directory() const override { return m_directory; }
    void synchronizeAndRead(std::function<void(project::Result<Current>)> done) override;
    void synchronizeAndApply(SnapshotPtr expected, std::string request,
                             std::function<void(project::Result<Synchronized>)> done,
                             std::function<void(const SnapshotPtr&)> durable,
                             std::function<void(const SnapshotPtr&)> ahead) override;
    // Runs `job` on the store's thread, then `done` on the main queue, where `job` is let go too (tests, fault
    // hooks).
    void run(std::function<void(project::ProjectStore&)> job, std::function<void()> done);
    // Collect Assets on `collector`, beside the store (the copies take long; edits keep reaching the store meanwhile):
    // every asset copied into the project folder and relinked in one commit, moved onto the current revision.
    // `done` runs on the main queue with the committed snapshot or the collector's error.
    static void collectAssets(platform::SerialExecutor& collector, std::shared_ptr<ProjectEditorStore> store,
                              std::string operationId, std::function<void(project::Result<SnapshotPtr>)> done);
    // A session of the edit core's own holding `expected`'s project, copied on the store's thread from the store's
    // session (it shares the project's immutable values: nothing is encoded or read), when `expected` is still the
    // committed snapshot; none when it is not, when the copy failed, or when the store's running job keeps it
    // longer than `wait`. For a thread that may wait (not the main thread, not the store's).
    [[nodiscard]] std::optional<model::CoreSession> copySession(const SnapshotPtr& expected,
                                                                std::chrono::milliseconds wait);
    // Whether project.json bearing `stamp` is one of the store's own last writes, which a check for outside edits
    // need not read: what the store wrote, it holds or has moved on from. Any thread.
    [[nodiscard]] bool wrote(const platform::FileStamp& stamp) const;
    // The store as the project's services share it (import coordinator, asset collector).
    [[nodiscard]] project::ProjectStoreActor& actor() { return *m_actor; }

private:
    ProjectEditorStore(std::unique_ptr<project::ProjectStoreActor> actor, MainQueue& main);
    void noteWritten(const platform::FileStamp& stamp);
    MainQueue& m_main;
    std::filesystem::path m_directory;
    mutable std::mutex m_stampMutex;                  // guards m_writtenStamps, added to on the store's thread
    std::deque<platform::FileStamp> m_writtenStamps;  // the stamps of its last few writes, the latest last
    // Last: its thread finishes the running job and stops before the members above go. Jobs hold `this`
    // plainly, so the store is never destroyed on its own thread.
    std::unique_ptr<project::ProjectStoreActor> m_actor;
};

}  // namespace tessary::editor
