// The open project's watches, plans and turns without a window: another writer's rewrite of project.json taken
// in, a playing composition's missing source noticed, a moved source found and relinked, a chosen file checked
// before it is relinked, Tighten Pauses planned and queued as one undo step, Undo taking back the step on top
// whoever made it, and the user's Undo taking its turn between an agent's back-to-back edits.
#include "TessaryApp/editor/project_session.hpp"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/editor/edit_request.hpp"
#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryApp/editor/session_testing.hpp"
#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;
using media::testing::TestFolder;
using platform::JsonValue;
using testing::locator_on_disk;

struct Seen final : SessionObserver {
    std::vector<SnapshotPtr> takenIn;
    std::vector<project::StoreError> refused;
    std::vector<SourceWatch::Problem> unavailable;
    std::vector<std::pair<OperationKind, OperationError>> failures;
    void outsideEditTakenIn(const SnapshotPtr& snapshot) override { takenIn.push_back(snapshot); }
    void outsideEditRefused(const project::StoreError& error) override { refused.push_back(error); }
    void sourcesUnavailable(const SourceWatch::Problem& problem) override { unavailable.push_back(problem); }
    void operationFailed(OperationKind kind, const OperationError& error) override {
        failures.emplace_back(kind, error);
    }
};

// A session driven by an event loop as the command line drives one, its watch ticking every 20 ms.
class SessionWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        session.subscribe(seen);
        session.outsideEdits().setInterval(std::chrono::milliseconds(20));
    }
    void TearDown() override {
        bool closed = false;
        session.close({}, [&] { closed = true; });
        loop.run_until([&] { return closed; });
        session.unsubscribe(seen);
    }

    void open(const fs::path& folder, bool create) {
        std::optional<std::optional<project::StoreError>> opened;
        session.openAndInstall(folder, create, "Talk", [&](auto error) { opened = std::move(error); });
        loop.run_until([&] { return opened.has_value(); });
        ASSERT_FALSE(opened->has_value()) << (*opened)->code;
    }
    // Runs the loop until `count` more outside-edit checks have finished.
    void waitForChecks(int count) {
        const int target = session.outsideEdits().checks() + count;
        loop.run_until([&] { return session.outsideEdits().checks() >= target; });
    }
    [[nodiscard]] bool edit(model::CommandDictionary command) {
        std::optional<bool> applied;
        session.submit({std::move(command)}, {}, {}, [&](bool done) { applied = done; });
        loop.run_until([&] { return applied.has_value(); });
        return *applied;
    }
    // Imports `clip` at the end of the reel; the asset it became.
    model::Asset importClip(const fs::path& clip) {
        std::optional<project::Result<project::ImportSelectionResult>> imported;
        session.importFiles({clip}, project::ImportDestination::main(), "import-1", {},
                            [&](auto result) { imported = std::move(result); });
        loop.run_until([&] { return imported.has_value(); });
        EXPECT_TRUE(imported->has_value()) << imported->error().code;
        loop.run_until([&] { return session.snapshot()->project.main.size() == 1; });
        return session.snapshot()->project.assets.at(0);
    }

    TestFolder folder;
    EventLoop loop;
    ProjectSession session{loop, loop, testing::quiet_speech()};
    Seen seen;
};

// Another writer that keeps the format rewrites project.json, its revision raised as a synced copy's is: the
// session takes it in with no window, tells its observers once, and its own edits go on. A file that cannot be
// read is refused once for as long as it stays so; the session's own writes are never read back.
TEST_F(SessionWatchTest, AnOutsideRewriteIsTakenInWithNoWindowAndEditsGoOn) {
    const fs::path project = folder / "Outside.tessary";
    open(project, true);
    waitForChecks(1);
    const int reads = session.outsideEdits().reads();
    ASSERT_TRUE(edit(model::to_command(model::commands::Rename{"Saved Here"})));
    waitForChecks(3);
    EXPECT_EQ(session.outsideEdits().reads(), reads);

    auto written = platform::parse_json(media::testing::read_file(project / "project.json"));
    ASSERT_TRUE(written.has_value());
    written->as_object()["title"] = JsonValue("Written Elsewhere");
    written->as_object()["revision"] = JsonValue(written->find("revision")->as_uint64() + 1);
    std::ofstream(project / "project.json") << *platform::write_json(*written, platform::JsonStyle::pretty);
    loop.run_until([&] { return !seen.takenIn.empty(); });
    ASSERT_EQ(seen.takenIn.size(), 1u);
    EXPECT_EQ(seen.takenIn[0]->project.title, "Written Elsewhere");
    EXPECT_EQ(session.snapshot()->project.title, "Written Elsewhere");
    ASSERT_TRUE(edit(model::to_command(model::commands::Rename{"Edited After"})));
    EXPECT_EQ(session.snapshot()->project.title, "Edited After");

    std::ofstream(project / "project.json") << "{\"title\": ";
    loop.run_until([&] { return !seen.refused.empty(); });
    waitForChecks(4);
    EXPECT_EQ(seen.refused.size(), 1u);
    EXPECT_EQ(seen.takenIn.size(), 1u);
    EXPECT_EQ(session.snapshot()->project.title, "Edited After");
}

// A playing composition whose file is deleted: the next tick's check finds it and names it; a paused one (nothing
// followed) is not checked.
TEST_F(SessionWatchTest, APlayingCompositionsDeletedSourceIsFoundOnTheNextTick) {
    const fs::path clip = folder / "Camera" / "talk.mp4";
    fs::create_directories(clip.parent_path());
    ASSERT_TRUE(media::testing::make_movie(clip, "64x48", 1.0));
    open(folder / "Talk.tessary", true);
    const model::Asset asset = importClip(clip);
    auto composition =
        media::MediaComposer().prepare(session.snapshot()->plan(), *session.directory(), std::nullopt, {}, {});
    ASSERT_TRUE(composition.has_value()) << composition.error().message;

    bool playing = false;
    session.sources().follow(
        [&]() -> std::shared_ptr<const media::MediaComposition> { return playing ? *composition : nullptr; });
    fs::remove(clip);
    waitForChecks(3);
    EXPECT_FALSE(session.sources().isChecking());
    EXPECT_TRUE(seen.unavailable.empty());

    playing = true;
    loop.run_until([&] { return !seen.unavailable.empty(); });
    const SourceWatch::Problem& problem = seen.unavailable.front();
    EXPECT_EQ(problem.composition, *composition);
    ASSERT_EQ(problem.unavailable.size(), 1u);
    EXPECT_EQ(problem.unavailable[0].id, asset.id);
    session.sources().follow({});
}

// A source moved beside the project folder is found where it went and relinked in one commit; a chosen file is
// relinked only when its contents are the recorded ones.
TEST_F(SessionWatchTest, AMovedSourceIsFoundAndRelinkedAndAChosenFileIsCheckedFirst) {
    const fs::path holder = folder / "Work";
    const fs::path project = holder / "Talk.tessary";
    const fs::path original = folder / "Camera" / "talk.mp4";
    fs::create_directories(original.parent_path());
    fs::create_directories(holder);
    ASSERT_TRUE(media::testing::make_movie(original, "64x48", 1.0));
    ASSERT_TRUE(media::testing::make_movie(folder / "Camera" / "other.mp4", "64x48", 1.0, {"-vf", "negate"}));
    open(project, true);
    importClip(original);
    // The importer records the recording's content hash once it has read it; the search goes by that hash.
    loop.run_until([&] { return session.snapshot()->project.assets.at(0).contentHash.has_value(); });
    const model::Asset asset = session.snapshot()->project.assets.at(0);
    ASSERT_EQ(locator_on_disk(project, asset.id), (model::Locator{"external", original.string()}));

    const fs::path moved = holder / "talk.mp4";
    fs::rename(original, moved);
    std::optional<std::vector<model::Asset>> unavailable;
    session.sources().findUnavailable(session.snapshot(),
                                      [&](std::vector<model::Asset> found) { unavailable = found; });
    loop.run_until([&] { return unavailable.has_value(); });
    ASSERT_EQ(unavailable->size(), 1u);
    EXPECT_EQ((*unavailable)[0].id, asset.id);

    const std::uint64_t before = session.snapshot()->project.revision;
    std::optional<SourceWatch::Reconnected> reconnected;
    session.sources().reconnectMoved(*unavailable, [&](const SourceWatch::Reconnected& done) { reconnected = done; });
    EXPECT_TRUE(session.sources().isReconnecting());
    loop.run_until([&] { return reconnected.has_value() && !session.sources().isReconnecting(); });
    ASSERT_EQ(reconnected->assets.size(), 1u);
    EXPECT_EQ(reconnected->snapshot->project.revision, before + 1);
    EXPECT_EQ(locator_on_disk(project, asset.id), (model::Locator{"external", moved.string()}));
    EXPECT_TRUE(session.storeTasks().running().empty());

    // Locate: another recording is refused by its contents, the original is taken.
    std::optional<SnapshotPtr> relinked;
    session.sources().relink(folder / "Camera" / "other.mp4", session.snapshot()->project.assets.at(0),
                             [&](const SnapshotPtr& done) { relinked = done; });
    loop.run_until([&] { return !seen.failures.empty(); });
    EXPECT_EQ(seen.failures[0].first, OperationKind::locate);
    EXPECT_EQ(seen.failures[0].second.code, "different_source");
    EXPECT_FALSE(relinked.has_value());
    const fs::path back = folder / "Camera" / "talk.mp4";
    fs::rename(moved, back);
    session.sources().relink(back, session.snapshot()->project.assets.at(0),
                             [&](const SnapshotPtr& done) { relinked = done; });
    loop.run_until([&] { return relinked.has_value() && session.storeTasks().running().empty(); });
    EXPECT_EQ(locator_on_disk(project, asset.id), (model::Locator{"external", back.string()}));
    EXPECT_EQ(seen.failures.size(), 1u);
}

std::string time_json(std::int64_t milliseconds) {
    return R"({"value":)" + std::to_string(milliseconds) + R"(,"timescale":1000})";
}
std::string range_json(std::int64_t start, std::int64_t end) {
    return R"({"start":)" + time_json(start) + R"(,"end":)" + time_json(end) + "}";
}

// One clip whose transcript has a 0.4 s word every 1.4 s: a 1 s pause after each word but the last.
std::string paused_project(int words) {
    const std::int64_t length = words * 1400 + 1000;
    const std::string hash(64, 'a');
    std::string atoms;
    std::int64_t at = 500;
    for (int word = 0; word < words; ++word) {
        if (word > 0) atoms += ',';
        atoms += R"({"id":"w)" + std::to_string(word) + R"(","text":"word)" + std::to_string(word) + R"(","range":)" +
                 range_json(at, at + 400) + R"(,"kind":"word"})";
        at += 400;
        if (word + 1 < words) {
            atoms += R"(,{"id":"p)" + std::to_string(word) + R"(","text":"","range":)" + range_json(at, at + 1000) +
                     R"(,"kind":"pause"})";
            at += 1000;
        }
    }
    return R"({"schemaVersion":6,"id":"0b6f3c1e-5a2d-4e8f-9c7b-000000000002","title":"Talk","revision":0,)"
           R"("assets":[{"id":"asset-1","name":"talk.mov","kind":"video","locator":{"kind":"relative",)"
           R"("path":"media/talk.mov"},"duration":)" +
           time_json(length) + R"(,"width":1920,"height":1080,"hasAudio":true,"contentHash":")" + hash +
           R"("}],"main":[{"id":"clip-0","occurrenceId":"occurrence-0","assetId":"asset-1","source":)" +
           range_json(0, length) + R"(,"originalSource":)" + range_json(0, length) +
           R"(,"omissions":[],"pauses":[],"showVideo":true,"playAudio":true,"volume":1.0,)"
           R"("transform":{"x":0.5,"y":0.5,"scale":1.0,"fit":"fill"}}],"overlays":[],"transcripts":[)"
           R"({"id":"transcript-1","assetId":"asset-1","generation":1,"contentHash":")" +
           hash +
           R"(","engine":"parakeet","model":"parakeet-tdt-0.6b-v2","boundaryPolicy":"word",)"
           R"("language":"en","atoms":[)" +
           atoms +
           R"(]}],"corrections":[],"captionSettings":{"enabled":true,"fontSize":64.0,"x":0.5,"y":0.82,)"
           R"("maxWidth":0.84},"captionOverrides":[],)"
           R"("output":{"width":1080,"height":1920,"fps":30,"audioSampleRate":48000}})";
}

// The pauses' lengths on the session's newest snapshot, in plan order.
std::vector<double> pause_lengths(const model::Snapshot& snapshot) {
    std::vector<double> lengths;
    for (const model::TranscriptElement& element : snapshot.plan().elements)
        if (element.kind == "pause") lengths.push_back(element.source.end.seconds() - element.source.start.seconds());
    return lengths;
}

// Tighten Pauses with no window: planned by the session (the silence-aware plan off the main queue), queued as
// requests of at most 128 commands that one Undo takes back, and refused when nothing is long enough.
TEST_F(SessionWatchTest, TightenPausesIsPlannedAndQueuedAsOneUndoStep) {
    const fs::path project = folder / "Paused.tessary";
    fs::create_directories(project);
    std::ofstream(project / "project.json") << paused_project(80);
    open(project, false);
    std::uint64_t first = session.snapshot()->project.revision;

    struct Case {
        const char* name;
        bool includeSilence;
    };
    for (const Case& c : {Case{"pause edges", false}, Case{"with the silence step", true}}) {
        SCOPED_TRACE(c.name);
        std::optional<project::Result<ProjectSession::Tightened>> tightened;
        session.tightenPauses({.includeSilence = c.includeSilence},
                              [&](auto outcome) { tightened = std::move(outcome); });
        loop.run_until([&] { return tightened.has_value(); });
        ASSERT_TRUE(tightened->has_value()) << tightened->error().code;
        EXPECT_EQ((*tightened)->outcome, ProjectSession::Tightened::Outcome::tightened);
        EXPECT_FALSE((*tightened)->silenceMeasured);  // no sound measured here
        loop.run_until([&] { return session.edits().tail()->isDone(); });
        // 79 pauses give 158 edge moves: two requests.
        EXPECT_EQ(session.snapshot()->project.revision, first + 2);
        EXPECT_EQ(session.snapshot()->undoAction, "Tighten Pauses");
        for (double length : pause_lengths(*session.snapshot())) EXPECT_NEAR(length, 0.4, 1e-6);

        // Tightened already: nothing more to do.
        std::optional<project::Result<ProjectSession::Tightened>> again;
        session.tightenPauses({.includeSilence = c.includeSilence}, [&](auto outcome) { again = std::move(outcome); });
        loop.run_until([&] { return again.has_value(); });
        ASSERT_TRUE(again->has_value());
        EXPECT_EQ((*again)->outcome, ProjectSession::Tightened::Outcome::nothingToTighten);

        std::optional<bool> undone;
        session.undo([&](bool done) { undone = done; });
        loop.run_until([&] { return undone.has_value(); });
        EXPECT_TRUE(*undone);
        for (double length : pause_lengths(*session.snapshot())) EXPECT_NEAR(length, 1.0, 1e-6);
        first = session.snapshot()->project.revision;
    }
}

// A session whose project also serves outside agents on its own socket, as the application's does.
class SessionTurnsTest : public SessionWatchTest {
protected:
    void SetUp() override {
        fs::create_directory(folder / "runtime");
        ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
        SessionWatchTest::SetUp();
        project = folder / "Turns.tessary";
        fs::create_directories(project);
        std::ofstream(project / "project.json") << paused_project(30);
        open(project, false);
        ASSERT_TRUE(session.servesAgents());
    }
    void TearDown() override {
        SessionWatchTest::TearDown();
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // The authored project as Undo must give it back: the revision always moves on.
    [[nodiscard]] model::Project content() const {
        model::Project shown = session.snapshot()->project;
        shown.revision = 0;
        return shown;
    }
    // The unit id of the transcript's word `index` in the newest plan.
    [[nodiscard]] std::string word(std::size_t index) const {
        std::vector<std::string> words;
        for (const model::TranscriptElement& element : session.snapshot()->plan().elements)
            if (element.kind == "word") words.push_back(element.id);
        return words.at(index);
    }
    [[nodiscard]] model::CommandDictionary cut(std::size_t index) const {
        return model::to_command(model::commands::CutUnits{{word(index)}});
    }
    [[nodiscard]] bool undoOrRedo(bool redo) {
        std::optional<bool> applied;
        const auto done = [&](bool answer) { applied = answer; };
        if (redo)
            session.redo(done);
        else
            session.undo(done);
        loop.run_until([&] { return applied.has_value(); });
        return *applied;
    }

    fs::path project;
};

// One history holds every step, each named for who or what made it: Undo takes back the step on top whoever
// made it (the menu names it first), and Redo puts the steps back in turn, named again.
TEST_F(SessionTurnsTest, UndoTakesBackTheStepOnTopWhoeverMadeItAndNamesIt) {
    struct Step {
        const char* origin;
        const char* undoTitle;  // the Edit menu's title while it is on top
        std::function<void()> make;
    };
    const std::vector<Step> steps{
        {"the user's cut", "Undo Cut", [&] { ASSERT_TRUE(edit(cut(3))); }},
        {"an outside agent's edit through its socket", "Undo Agent Edit",
         [&] {
             testing::BackToBackAgent agent(project, 1, [&] { loop.post([] {}); });
             loop.run_until([&] { return agent.finished(); });
             ASSERT_EQ(agent.applied(), 1) << ::testing::PrintToString(agent.otherAnswers());
             loop.run_until([&] { return session.snapshot()->project.title == "Agent 1"; });
         }},
        {"a chat edit", "Undo Chat Edit",
         [&] {
             std::optional<bool> applied;
             session.edits().applyPlanned(
                 session.store(),
                 [&, command = cut(7)](const model::Snapshot& current) {
                     return encodeCommandBatch({command}, current.project, std::nullopt, "Chat Edit");
                 },
                 [&](auto result) { applied = result.has_value(); });
             loop.run_until([&] { return applied.has_value(); });
             ASSERT_TRUE(*applied);
         }},
        {"another writer's rewrite of project.json", "Undo External Edit",
         [&] {
             auto written = platform::parse_json(media::testing::read_file(project / "project.json"));
             ASSERT_TRUE(written.has_value());
             written->as_object()["title"] = JsonValue("Written Elsewhere");
             written->as_object()["revision"] = JsonValue(written->find("revision")->as_uint64() + 1);
             std::ofstream(project / "project.json") << *platform::write_json(*written, platform::JsonStyle::pretty);
             loop.run_until([&] { return session.snapshot()->project.title == "Written Elsewhere"; });
         }},
        {"Tighten Pauses in two requests", "Undo Tighten Pauses",
         [&] {
             std::optional<project::Result<ProjectSession::Tightened>> tightened;
             session.tightenPauses({}, [&](auto outcome) { tightened = std::move(outcome); });
             loop.run_until([&] { return tightened.has_value() && session.edits().tail()->isDone(); });
             ASSERT_TRUE(tightened->has_value());
         }},
        {"the user's rename", "Undo Rename",
         [&] { ASSERT_TRUE(edit(model::to_command(model::commands::Rename{"Renamed Here"}))); }},
    };
    std::vector<model::Project> before;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.origin);
        before.push_back(content());
        ASSERT_NO_FATAL_FAILURE(step.make());
        EXPECT_NE(content(), before.back());
    }
    const model::Project last = content();
    for (std::size_t i = steps.size(); i-- > 0;) {
        SCOPED_TRACE(steps[i].origin);
        ASSERT_TRUE(session.snapshot()->canUndo);
        EXPECT_EQ(undoMenuTitle("Undo", session.snapshot()->undoAction), steps[i].undoTitle);
        ASSERT_TRUE(undoOrRedo(false));
        EXPECT_EQ(content(), before[i]) << "exactly that step was taken back";
    }
    EXPECT_FALSE(session.snapshot()->canUndo);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].origin);
        EXPECT_EQ(undoMenuTitle("Redo", session.snapshot()->redoAction),
                  "Redo" + std::string(steps[i].undoTitle).substr(4));
        ASSERT_TRUE(undoOrRedo(true));
        EXPECT_EQ(content(), i + 1 < steps.size() ? before[i + 1] : last);
    }
    EXPECT_TRUE(seen.refused.empty());
}

// An agent sends edits back to back through the project's socket while the user presses Undo twenty times (and
// cuts a word now and then): every press takes effect in its turn, behind at most the one agent edit already on
// its way, and none is refused. The agent's edits made on a project the user's Undo then changed are refused as
// stale, and it makes them again on a fresh read.
TEST_F(SessionTurnsTest, TheUsersUndoTakesItsTurnBetweenAnAgentsBackToBackEdits) {
    // The user's own steps first: no press finds the history empty.
    for (int k = 0; k < 24; ++k)
        ASSERT_TRUE(edit(model::to_command(model::commands::Rename{"Mine " + std::to_string(k)})));
    std::vector<project::StoreError> failures;
    struct Failures final : SessionObserver {
        std::vector<project::StoreError>* failures = nullptr;
        void editFailed(const project::StoreError& error) override { failures->push_back(error); }
    } told;
    told.failures = &failures;
    session.subscribe(told);

    testing::BackToBackAgent agent(project, 30, [&] { loop.post([] {}); });
    for (int press = 0; press < 20; ++press) {
        SCOPED_TRACE("press " + std::to_string(press + 1));
        // Each press while the agent is at work, after one more of its edits has landed: every other press as the
        // agent's next edit is on its way.
        loop.run_until(
            [&] { return (agent.applied() > press && (press % 2 == 1 || agent.sending())) || agent.finished(); });
        ASSERT_FALSE(agent.finished());
        const std::uint64_t pressed = session.snapshot()->project.revision;
        std::optional<std::uint64_t> landed;
        const auto done = [&](bool applied) {
            EXPECT_TRUE(applied);
            landed = session.snapshot()->project.revision;
        };
        if (press % 5 == 4)
            session.submit({cut(press)}, {}, {}, done);
        else
            session.undo(done);
        loop.run_until([&] { return landed.has_value(); });
        // Its own commit, after at most the agent's edit that was already queued.
        EXPECT_LE(*landed, pressed + 2);
    }
    loop.run_until([&] { return agent.finished(); });
    session.unsubscribe(told);
    EXPECT_EQ(agent.applied(), 30);
    EXPECT_TRUE(agent.otherAnswers().empty()) << ::testing::PrintToString(agent.otherAnswers());
    EXPECT_TRUE(failures.empty()) << failures.front().code;
}

}  // namespace
}  // namespace tessary::editor
