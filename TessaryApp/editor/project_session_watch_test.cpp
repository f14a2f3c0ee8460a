// The open project's watches and plans without a window: another writer's rewrite of project.json taken in, a
// playing composition's missing source noticed, a moved source found and relinked, a chosen file checked before
// it is relinked, and Tighten Pauses planned and queued as one undo step.
#include "TessaryApp/editor/project_session.hpp"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessary::editor
