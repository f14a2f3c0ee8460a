#include "TessaryApp/editor/project_session.hpp"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryApp/editor/session_testing.hpp"
#include "TessaryMedia/media_source_identity.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/agent/app_agent_endpoint.hpp"
#include "TessaryProject/agent/client/agent_client.hpp"
#include "TessaryProject/project_owner.hpp"
#include "TessaryProject/project_store.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;
using media::testing::TestFolder;
using testing::quiet_speech;

// The ids of this process's threads now.
std::set<int> thread_ids_now() {
    std::set<int> ids;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
        ::closedir(tasks);
    }
    return ids;
}

// The threads running now that did not run at `before`, once those that are ending have gone: a thread joined by
// its owner may still be listed for a moment, so they are looked at again for a while (a cap, not a pause).
// Threads an earlier test was still ending at `before` are no concern of this test, so only new ids count.
std::vector<int> threads_started_since(const std::set<int>& before) {
    std::vector<int> started;
    for (int i = 0; i < 5000; ++i) {
        started.clear();
        std::ranges::set_difference(thread_ids_now(), before, std::back_inserter(started));
        if (started.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return started;
}

struct Recorder final : SessionObserver {
    std::vector<SnapshotPtr> snapshots;
    std::vector<project::ImportStatus> statuses;
    std::vector<project::StoreError> editFailures;
    void snapshotChanged(const SnapshotPtr& snapshot) override { snapshots.push_back(snapshot); }
    void importStatusChanged(const project::ImportStatus& status) override { statuses.push_back(status); }
    void editFailed(const project::StoreError& error) override { editFailures.push_back(error); }
};

// The whole life of a project without a window: open, edit, import a clip, export it, close.
TEST(ProjectSession, OpensEditsImportsExportsAndClosesWithoutAWindow) {
    TestFolder folder;
    const fs::path clip = folder / "talk.mp4";
    ASSERT_TRUE(media::testing::make_movie(clip, "64x48", 1.0, {},
                                           {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-shortest"}));
    const fs::path projectFolder = folder / "Talk.tessary";
    // The media layer's identity cache serves every composer of the process, the preview's too: it lives as long
    // as the process and is no session's thread.
    (void)media::MediaSourceIdentityCache::shared();
    const std::set<int> threadsBefore = thread_ids_now();
    {
        EventLoop loop;
        ProjectSession session(loop, loop, quiet_speech());
        Recorder recorder;
        session.subscribe(recorder);

        std::optional<std::optional<project::StoreError>> opened;
        session.openAndInstall(projectFolder, true, "Talk", [&](auto error) { opened = std::move(error); });
        loop.run_until([&] { return opened.has_value(); });
        ASSERT_FALSE(opened->has_value()) << (*opened)->code;
        ASSERT_TRUE(session.snapshot());
        EXPECT_EQ(session.snapshot()->project.title, "Talk");
        // The lock is held: nobody else takes this project.
        EXPECT_FALSE(project::ProjectOwner::acquire(projectFolder, false).has_value());

        std::optional<bool> renamed;
        session.submit({model::to_command(model::commands::Rename{"Talk two"})}, {}, {},
                       [&](bool applied) { renamed = applied; });
        loop.run_until([&] { return renamed.has_value(); });
        EXPECT_TRUE(*renamed);
        EXPECT_EQ(session.snapshot()->project.title, "Talk two");
        ASSERT_FALSE(recorder.snapshots.empty());
        EXPECT_EQ(recorder.snapshots.back()->project.title, "Talk two");
        EXPECT_TRUE(recorder.editFailures.empty());

        std::optional<project::Result<project::ImportSelectionResult>> imported;
        session.importFiles({clip}, project::ImportDestination::main(), "import-1", {},
                            [&](auto result) { imported = std::move(result); });
        loop.run_until([&] { return imported.has_value(); });
        ASSERT_TRUE(imported->has_value()) << imported->error().code;
        ASSERT_EQ((*imported)->importedAssetIDs.size(), 1u);
        loop.run_until([&] { return session.snapshot()->project.assets.size() == 1; });
        EXPECT_GT(session.snapshot()->plan().duration, model::MediaTime::zero);

        std::optional<std::expected<media::MediaExportReceipt, OperationError>> exported;
        const fs::path movie = folder / "Talk.mp4";
        session.exportProject(movie, media::MediaExportOptions{}, [&](auto written) { exported = std::move(written); });
        loop.run_until([&] { return exported.has_value(); });
        ASSERT_TRUE(exported->has_value()) << exported->error().code.value_or("") << ": " << exported->error().message;
        EXPECT_GT((*exported)->writtenVideoFrames, 0);
        std::error_code error;
        EXPECT_GT(fs::file_size(movie, error), 0u);

        bool closed = false;
        session.close({}, [&] { closed = true; });
        loop.run_until([&] { return closed; });
        EXPECT_TRUE(session.isClosed());
        // The lock is released once closed.
        EXPECT_TRUE(project::ProjectOwner::acquire(projectFolder, false).has_value());
        EXPECT_EQ(threads_started_since(threadsBefore), std::vector<int>{});
        session.unsubscribe(recorder);
    }
    EXPECT_EQ(threads_started_since(threadsBefore), std::vector<int>{});
}

// Closing waits for the edits queued before it: they reach project.json before the lock goes.
TEST(ProjectSession, ClosingWaitsForQueuedEdits) {
    TestFolder folder;
    const fs::path projectFolder = folder / "Queued.tessary";
    EventLoop loop;
    ProjectSession session(loop, loop, quiet_speech());
    std::optional<std::optional<project::StoreError>> opened;
    session.openAndInstall(projectFolder, true, "Queued", [&](auto error) { opened = std::move(error); });
    loop.run_until([&] { return opened.has_value(); });
    ASSERT_FALSE(opened->has_value());
    int applied = 0;
    for (const char* title : {"One", "Two", "Three"})
        session.submit({model::to_command(model::commands::Rename{title})}, {}, {},
                       [&](bool ok) { applied += ok ? 1 : 0; });
    bool closed = false;
    session.close({}, [&] { closed = true; });
    // A second close while closing returns at once.
    bool again = false;
    session.close({}, [&] { again = true; });
    EXPECT_TRUE(again);
    loop.run_until([&] { return closed; });
    EXPECT_EQ(applied, 3);
    EXPECT_NE(media::testing::read_file(projectFolder / "project.json").find("\"Three\""), std::string::npos);
    // A closed session takes no more edits.
    std::optional<bool> late;
    session.submit({model::to_command(model::commands::Undo{})}, {}, {}, [&](bool ok) { late = ok; });
    EXPECT_EQ(late, false);
}

// An edit is shown once its journal is durable; when its last files then fail, the edit reports the failure
// (it stays shown: the journal holds it), and the next edit settles the journalled save and lands on top of it.
TEST(ProjectSession, AnEditShownOnceDurableWhoseLastFilesFailIsReportedAndSavedByTheNext) {
    TestFolder folder;
    const fs::path projectFolder = folder / "Unfinished.tessary";
    EventLoop loop;
    ProjectSession session(loop, loop, quiet_speech());
    Recorder recorder;
    session.subscribe(recorder);
    std::optional<std::optional<project::StoreError>> opened;
    session.openAndInstall(projectFolder, true, "Unfinished", [&](auto error) { opened = std::move(error); });
    loop.run_until([&] { return opened.has_value(); });
    ASSERT_FALSE(opened->has_value());
    bool hooked = false;
    session.store()->run(
        [](project::ProjectStore& store) {
            store.setFaultHook([failed = false](project::StoreFaultPoint point) mutable -> project::Result<void> {
                if (point != project::StoreFaultPoint::afterProject || std::exchange(failed, true)) return {};
                return std::unexpected(project::StoreError{"write_failed", "The disk refused the write."});
            });
        },
        [&] { hooked = true; });
    loop.run_until([&] { return hooked; });

    std::optional<bool> renamed;
    session.submit({model::to_command(model::commands::Rename{"Shown early"})}, {}, {},
                   [&](bool applied) { renamed = applied; });
    loop.run_until([&] { return renamed.has_value(); });
    EXPECT_FALSE(*renamed);
    EXPECT_EQ(session.snapshot()->project.title, "Shown early");
    ASSERT_EQ(recorder.editFailures.size(), 1u);
    EXPECT_EQ(recorder.editFailures[0].code, "recovery_pending") << recorder.editFailures[0].message;
    EXPECT_TRUE(fs::exists(projectFolder / ".tessary" / "pending.json"));

    std::optional<bool> next;
    session.submit({model::to_command(model::commands::Rename{"Then another"})}, {}, {},
                   [&](bool applied) { next = applied; });
    loop.run_until([&] { return next.has_value(); });
    EXPECT_TRUE(*next);
    EXPECT_EQ(session.snapshot()->project.title, "Then another");
    EXPECT_EQ(recorder.editFailures.size(), 1u);
    bool closed = false;
    session.close({}, [&] { closed = true; });
    loop.run_until([&] { return closed; });
    const auto saved = platform::parse_json(media::testing::read_file(projectFolder / "project.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->find("title")->as_string(), "Then another");
    EXPECT_EQ(saved->find("revision")->as_uint64(), 2u);
    EXPECT_FALSE(fs::exists(projectFolder / ".tessary" / "pending.json"));
    session.unsubscribe(recorder);
}

// A session torn down without being closed (a window gone after a system quit passed its limit) lets the
// ownership lock go only once nothing more can write: an edit still queued on the store commits first, while the
// lock is held, and has answered before the session is gone, so nothing posts to a main queue that went with it.
TEST(ProjectSession, ASessionDestroyedUnclosedWritesNothingAfterItsLockGoes) {
    TestFolder folder;
    const fs::path projectFolder = folder / "Unclosed.tessary";
    EventLoop loop;
    std::promise<void> servicesEnded;
    std::shared_future<void> servicesGone = servicesEnded.get_future().share();
    ProjectSession::Options options = quiet_speech();
    // Its speech service goes with the project's services.
    options.speech = [&] { return std::make_unique<testing::NoSpeech>([&] { servicesEnded.set_value(); }); };
    options.agentEndpoint = false;
    options.resumeLeftoverImports = false;
    auto session = std::make_unique<ProjectSession>(loop, loop, options);
    std::optional<std::optional<project::StoreError>> opened;
    session->openAndInstall(projectFolder, true, "Unclosed", [&](auto error) { opened = std::move(error); });
    loop.run_until([&] { return opened.has_value(); });
    ASSERT_FALSE(opened->has_value());

    // The edit's first write looks whether anybody else could take the project now.
    std::promise<bool> lockHeldWhileWriting;
    std::future<bool> lockHeld = lockHeldWhileWriting.get_future();
    bool hooked = false;
    session->store()->run(
        [&](project::ProjectStore& store) {
            store.setFaultHook([&, told = false](project::StoreFaultPoint) mutable -> project::Result<void> {
                if (!std::exchange(told, true))
                    lockHeldWhileWriting.set_value(!project::ProjectOwner::acquire(projectFolder, false).has_value());
                return {};
            });
        },
        [&] { hooked = true; });
    loop.run_until([&] { return hooked; });
    // The store's thread is held until the teardown has let the services go; the edit waits behind it.
    session->store()->run([servicesGone](project::ProjectStore&) { servicesGone.wait(); }, {});
    session->submit({model::to_command(model::commands::Rename{"Saved before the lock goes"})});
    bool sent = false;
    loop.post([&] { sent = true; });  // after the edit's own turn, which hands it to the store
    loop.run_until([&] { return sent; });

    session.reset();
    ASSERT_EQ(lockHeld.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the edit was still to come when the session had gone";
    EXPECT_TRUE(lockHeld.get()) << "the edit wrote after the lock was let go";
    EXPECT_NE(media::testing::read_file(projectFolder / "project.json").find("Saved before the lock goes"),
              std::string::npos);
    EXPECT_TRUE(project::ProjectOwner::acquire(projectFolder, false).has_value());
}

// A second session cannot open a project the first holds; the error names it.
TEST(ProjectSession, RefusesAProjectOwnedByAnotherSession) {
    TestFolder folder;
    const fs::path projectFolder = folder / "Owned.tessary";
    EventLoop loop;
    ProjectSession first(loop, loop, quiet_speech());
    ProjectSession second(loop, loop, quiet_speech());
    std::optional<std::optional<project::StoreError>> opened;
    first.openAndInstall(projectFolder, true, "Owned", [&](auto error) { opened = std::move(error); });
    loop.run_until([&] { return opened.has_value(); });
    ASSERT_FALSE(opened->has_value());
    opened.reset();
    second.openAndInstall(projectFolder, false, std::nullopt, [&](auto error) { opened = std::move(error); });
    loop.run_until([&] { return opened.has_value(); });
    ASSERT_TRUE(opened->has_value());
    EXPECT_EQ((*opened)->code, "project_owned");
    EXPECT_FALSE(second.store());
}

// An agent edits the open project through its socket, the window's snapshot follows, and closing takes the
// socket away before the lock goes.
TEST(ProjectSession, ServesTheOpenProjectToAgentsUntilItCloses) {
    TestFolder folder;
    fs::create_directory(folder / "runtime");
    ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    const fs::path projectFolder = folder / "Agents.tessary";
    EventLoop loop;
    ProjectSession session(loop, loop, quiet_speech());
    Recorder recorder;
    session.subscribe(recorder);
    // The application's own socket forwards to whichever project the session serves.
    auto slot = std::make_shared<agent::ServerSlot>();
    session.publishAgentServers(slot);
    agent::AppAgentEndpoint application(
        folder / "runtime" / "app.sock",
        [slot](std::string_view request, std::stop_token stop) { return slot->forward(request, std::move(stop)); });
    ASSERT_TRUE(application.start());
    const auto ask_application = [&] {
        return agent::AgentClient::sendToApp(R"({"method":"inspect"})", folder / "runtime" / "app.sock");
    };
    EXPECT_TRUE(ask_application().starts_with(R"({"error":{"code":"no_project")"));
    std::optional<std::optional<project::StoreError>> opened;
    session.openAndInstall(projectFolder, true, "Agents", [&](auto error) { opened = std::move(error); });
    loop.run_until([&] { return opened.has_value(); });
    ASSERT_FALSE(opened->has_value());
    ASSERT_TRUE(session.servesAgents());
    const model::Project& project = session.snapshot()->project;
    const fs::path socket = agent::projectSocketPath(projectFolder).value();
    EXPECT_EQ(socket.parent_path(), folder / "runtime" / "tessary");
    EXPECT_TRUE(ask_application().starts_with(R"({"ok":true,"value":{"snapshot":)"));

    const platform::JsonValue rename = model::to_command(model::commands::Rename{"Named by an agent"});
    const platform::JsonValue request = platform::JsonValue::Object{
        {"method", "apply"},
        {"params", platform::JsonValue::Object{{"projectId", project.id},
                                               {"operationId", "agent-rename"},
                                               {"expectedRevision", project.revision},
                                               {"commands", platform::JsonValue::Array{rename}}}}};
    // Sent from a thread of its own as another process would: the edit takes its turn in the session's chain,
    // on this thread's loop. The answer is handed over before the loop is woken to look for it: woken first, the
    // loop could find no answer yet and then wait for ever, with nothing left to post.
    std::promise<std::string> answered;
    std::future<std::string> replied = answered.get_future();
    {
        const std::jthread agent([&] {
            answered.set_value(agent::AgentClient::sendToEndpoint(
                platform::write_json(request, platform::JsonStyle::compact).value(), projectFolder));
            loop.post([] {});  // wakes the loop to see the answer, which is already there
        });
        loop.run_until([&] { return replied.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }
    const std::string reply = replied.get();
    EXPECT_TRUE(reply.starts_with(R"({"ok":true,"value":{"receipt":)")) << reply.substr(0, 300);
    loop.run_until([&] { return session.snapshot()->project.title == "Named by an agent"; });
    ASSERT_FALSE(recorder.snapshots.empty());
    EXPECT_EQ(recorder.snapshots.back()->project.title, "Named by an agent");
    // The window's next edit builds on the agent's.
    std::optional<bool> renamed;
    session.submit({model::to_command(model::commands::Rename{"Named in the window"})}, {}, {},
                   [&](bool applied) { renamed = applied; });
    loop.run_until([&] { return renamed.has_value(); });
    EXPECT_TRUE(*renamed);

    bool closed = false;
    session.close({}, [&] { closed = true; });
    loop.run_until([&] { return closed; });
    EXPECT_FALSE(session.servesAgents());
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_TRUE(agent::AgentClient::sendToEndpoint(R"({"method":"inspect"})", projectFolder)
                    .starts_with(R"({"error":{"code":"project_not_open")"));
    EXPECT_TRUE(ask_application().starts_with(R"({"error":{"code":"no_project")"));
    EXPECT_NE(media::testing::read_file(projectFolder / "project.json").find("Named in the window"), std::string::npos);
    session.unsubscribe(recorder);
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tessary::editor
