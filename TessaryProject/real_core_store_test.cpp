// The store's edit paths against the real edit-core library (the other store tests use a stand-in core that
// can inject faults): commits, undo and redo, replays, refusals, reopening, a request that changes nothing,
// the size limit of project.json and an adopted outside edit.
#include <gtest/gtest.h>

#include "TessaryProject/project_store.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/testing/store_test_support.hpp"
#include "project-model/model_json.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

using namespace store_tests;
using model::CommandDictionary;
using platform::JsonValue;

std::optional<fs::path> real_core() {
    const char* path = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    if (path == nullptr) return std::nullopt;
    return fs::path(path);
}

CommandDictionary command(const std::string& json) { return platform::parse_json(json).value().as_object(); }

const char* const kCutFirstWord = R"({"type":"cut_words","occurrenceId":"occurrence-1","atomIds":["w1"]})";

class RealCoreStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_core = real_core();
        if (!m_core) GTEST_SKIP() << "no edit-core library built";
        fs::create_directories(project());
        write_file(file("project.json"), read_file("testdata/one-clip-project.json"));
    }
    Result<ProjectStore> open() { return ProjectStore::open(project(), false, std::nullopt, m_core); }
    // The project folder as SetUp left it, opened: for each case of a table.
    Result<ProjectStore> openAfresh() {
        fs::remove_all(project());
        fs::create_directories(project());
        write_file(file("project.json"), read_file("testdata/one-clip-project.json"));
        return open();
    }
    fs::path project() const { return m_folder.path() / "Interview.tessary"; }
    fs::path file(const char* relative) const { return project() / relative; }
    const std::optional<fs::path>& core() const { return m_core; }

    // project.json holds exactly the store's committed project, and the store's digest is that of the file.
    void expect_saved(const ProjectStore& store) {
        const std::string saved = read_file(file("project.json"));
        EXPECT_EQ(saved, model::jsonData(store.snapshot().project).value());
        EXPECT_EQ(store.diskHash(), digest(saved));
        EXPECT_FALSE(fs::exists(file(".tessary/pending.json")));
    }

private:
    TemporaryFolder m_folder{"tessary-store", FolderPlace::memory};
    std::optional<fs::path> m_core;
};

TEST_F(RealCoreStoreTest, CommitsEditsUndoAndRedoThatReopeningShows) {
    auto store = open();
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->snapshot().project.revision, 3u);

    const auto omissions = [](const ProjectStore& s) { return s.snapshot().project.main.at(0).omissions.size(); };
    struct Step {
        const char* name;
        const char* command;
        std::uint64_t revision;
        std::size_t omissions;
    };
    const Step steps[] = {
        {"cut", kCutFirstWord, 4, 1}, {"undo", R"({"type":"undo"})", 5, 0}, {"redo", R"({"type":"redo"})", 6, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto result = store->apply({command(step.command)}, step.name);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->project.revision, step.revision);
        EXPECT_EQ(omissions(*store), step.omissions);
        expect_saved(*store);
        auto receipt = readReceipt(receipt_path(project(), step.name));
        ASSERT_TRUE(receipt) << receipt.error().message;
        EXPECT_EQ(receipt->committedRevision, step.revision);

        auto reopened = open();  // the store holds no lock between operations
        ASSERT_TRUE(reopened) << reopened.error().message;
        EXPECT_EQ(reopened->snapshot().project, store->snapshot().project);
        EXPECT_EQ(reopened->snapshot().plan(), store->snapshot().plan());
    }

    // The first request again is answered from its receipt; its id with another edit is refused by the store.
    model::Project at_cut = store->snapshot().project;
    at_cut.revision = 3;
    auto replay = store->apply(ProjectStore::requestData(at_cut, {command(kCutFirstWord)}, "cut").value());
    ASSERT_TRUE(replay) << replay.error().message;
    EXPECT_TRUE(replay->replayed);
    EXPECT_EQ(replay->receipt.committedRevision, 4u);
    auto conflict = store->apply({command(R"({"type":"rename","title":"Other"})")}, "cut");
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().code, "operation_conflict");
    EXPECT_EQ(store->snapshot().project.revision, 6u);
}

// A store that reads plans ahead gives each edit's plan read, or being read, by its own thread, and the plans
// are those the edit core gives; one that does not leaves them unread until asked for.
TEST_F(RealCoreStoreTest, ReadsTheirPlansAheadOnlyForCallersThatAskAndReadsThemAlike) {
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "ahead" : "when asked");
        fs::remove_all(project());
        fs::create_directories(project());
        write_file(file("project.json"), read_file("testdata/one-clip-project.json"));
        auto store = open();
        ASSERT_TRUE(store) << store.error().message;
        if (ahead) {
            store->readPlansAhead();
            // The opened project's plan as well (a generous cap, never a pace).
            const auto opened = store->sharedSnapshot();
            for (int wait = 0; wait < 6000 && !opened->renderPlan.isRead(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(opened->renderPlan.isRead());
        }
        for (const char* step : {kCutFirstWord, R"({"type":"undo"})", R"({"type":"redo"})"}) {
            SCOPED_TRACE(step);
            auto result = store->apply({command(step)}, "step-" + std::to_string(store->snapshot().project.revision));
            ASSERT_TRUE(result) << result.error().message;
            const auto shared = store->sharedSnapshot();
            if (ahead) {
                // Nothing here asks for the plan: the store's thread reads it (a generous cap, never a pace).
                for (int wait = 0; wait < 6000 && !shared->renderPlan.isRead(); ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_TRUE(shared->renderPlan.isRead());
            } else {
                EXPECT_FALSE(shared->renderPlan.isRead());
            }
            auto reopened = open();
            ASSERT_TRUE(reopened) << reopened.error().message;
            EXPECT_EQ(shared->plan(), reopened->snapshot().plan());
            EXPECT_EQ(result->plan(), shared->plan());
            EXPECT_FALSE(shared->renderPlan.failure());
        }
    }
}

// The journal holds the core's document; reopening checks it with the core and finishes the save.
TEST_F(RealCoreStoreTest, ASaveInterruptedAfterItsJournalIsFinishedOnReopening) {
    const std::pair<StoreFaultPoint, double> cases[] = {{StoreFaultPoint::afterJournal, 0.5},
                                                        {StoreFaultPoint::afterProject, 0.25}};
    for (const auto& [point, volume] : cases) {
        SCOPED_TRACE(static_cast<int>(point));
        auto store = open();
        ASSERT_TRUE(store) << store.error().message;
        const std::uint64_t revision = store->snapshot().project.revision;
        store->setFaultHook([point](StoreFaultPoint at) -> Result<void> {
            if (at == point) return std::unexpected(StoreError{"disk_gone", "The disk went away."});
            return {};
        });
        const std::string operation = "volume-" + std::to_string(revision);
        auto failed = store->apply(
            {command(R"({"type":"set_volume","id":"clip-1","volume":)" + std::to_string(volume) + "}")}, operation);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, "recovery_pending");

        auto reopened = open();
        ASSERT_TRUE(reopened) << reopened.error().message;
        EXPECT_EQ(reopened->snapshot().project.revision, revision + 1);
        EXPECT_EQ(reopened->snapshot().project.main.at(0).volume, volume);
        expect_saved(*reopened);
        auto receipt = readReceipt(receipt_path(project(), operation));
        ASSERT_TRUE(receipt) << receipt.error().message;
        EXPECT_EQ(receipt->committedRevision, revision + 1);
    }
}

TEST_F(RealCoreStoreTest, TheCoresRefusalWritesNothing) {
    auto store = open();
    ASSERT_TRUE(store) << store.error().message;
    const std::string before = read_file(file("project.json"));
    struct Case {
        const char* name;
        const char* command;
        const char* code;
    };
    const Case cases[] = {{"unknown clip", R"({"type":"remove","id":"nope"})", "unknown_placement"},
                          {"unknown command", R"({"type":"set_title","title":"x"})", "invalid_json"},
                          {"nothing to undo", R"({"type":"redo"})", "nothing_to_redo"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = store->apply({command(c.command)}, c.name);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code) << result.error().message;
        EXPECT_EQ(read_file(file("project.json")), before);
        EXPECT_FALSE(fs::exists(receipt_path(project(), c.name)));
        EXPECT_EQ(store->snapshot().project.revision, 3u);
    }
    EXPECT_TRUE(store->apply({command(kCutFirstWord)}, "after"));  // the store is usable after each refusal
}

// The core keeps the revision when a request changes nothing; the store answers it without a commit.
TEST_F(RealCoreStoreTest, AnswersARequestThatChangesNothingWithoutACommit) {
    auto store = open();
    ASSERT_TRUE(store) << store.error().message;
    const std::string before = read_file(file("project.json"));
    const std::string title = store->snapshot().project.title;
    const CommandDictionary same_title{{"type", platform::JsonValue("rename")}, {"title", platform::JsonValue(title)}};
    const char* const same_volume = R"({"type":"set_volume","id":"clip-1","volume":1.0})";
    for (const auto& commands : {std::vector{same_title}, std::vector{command(same_volume)}}) {
        auto result = store->apply(ProjectStore::requestData(store->snapshot().project, commands, "same").value());
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_FALSE(result->replayed);
        EXPECT_EQ(result->snapshot->project.revision, 3u);
        EXPECT_EQ(read_file(file("project.json")), before);
        EXPECT_FALSE(fs::exists(receipt_path(project(), "same")));
    }
    auto reopened = open();
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(reopened->snapshot().project.revision, 3u);
}

// A request well within the request limit whose project.json would pass 32 MiB: one transcript of many short
// words takes about three times the request's bytes once written pretty printed.
TEST_F(RealCoreStoreTest, RefusesAnEditWhoseProjectFileWouldExceedTheReadLimit) {
    auto store = open();
    ASSERT_TRUE(store) << store.error().message;
    const std::string before = read_file(file("project.json"));

    // Written as text: a tree of this size costs more to build and copy than the edit itself.
    constexpr int kAtoms = 100'000;
    std::string atoms;
    for (int i = 0; i < kAtoms; ++i) {
        const auto at = [](int value) { return R"({"value":)" + std::to_string(value) + R"(,"timescale":1})"; };
        atoms += (i == 0 ? "" : ",") + std::string(R"({"id":"atom-)") + std::to_string(i) +
                 R"(","kind":"word","text":"word","range":{"start":)" + at(i) + R"(,"end":)" + at(i + 1) + "}}";
    }
    const std::string request =
        R"({"projectId":")" + store->snapshot().project.id +
        R"(","expectedRevision":3,"operationId":"huge","commands":[)"
        R"({"type":"register_asset","asset":{"id":"long","name":"long.mov","kind":"video","locator":{"kind":"relative",)"
        R"("path":"media/long.mov"},"duration":{"value":200000,"timescale":1},"width":640,"height":480,"hasAudio":true}},)"
        R"({"type":"attach_transcript","transcript":{"id":"long-words","assetId":"long","generation":1,"engine":"e","model":"m",)"
        R"("boundaryPolicy":"word","language":"en","atoms":[)" +
        atoms + "]}}]}";
    ASSERT_LT(request.size(), kProjectFileLimit);

    auto result = store->apply(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "project_too_large");
    EXPECT_EQ(
        result.error().message,
        "This edit would make the project file larger than 32 MiB, so it was not saved. The project is unchanged.");
    EXPECT_EQ(read_file(file("project.json")), before);
    EXPECT_FALSE(fs::exists(file(".tessary/pending.json")));
    EXPECT_FALSE(fs::exists(receipt_path(project(), "huge")));
    EXPECT_FALSE(store->hasPendingTransaction());
    EXPECT_EQ(store->snapshot().project.revision, 3u);
    ASSERT_TRUE(open());
}

// An import and a collection planned before background work (a content hash, transcripts) landed are moved onto
// the revision it made, with the committed asset in place of the inspected one, and the core accepts them.
TEST_F(RealCoreStoreTest, ImportsAndCollectionsMoveOntoTheRevisionOfBackgroundWork) {
    auto store = open();
    ASSERT_TRUE(store) << store.error().message;
    const std::string hash(64, 'c');
    const std::string asset =
        R"({"id":"b-roll","name":"b-roll.mov","kind":"video","locator":{"kind":"external","path":"/media/b-roll.mov"},)"
        R"("duration":{"value":8,"timescale":1},"width":1280,"height":720,"hasAudio":true})";
    const auto transcript = [&](int generation) {
        return command(R"({"type":"attach_transcript","transcript":{"id":"b-roll-)" + std::to_string(generation) +
                       R"(","assetId":"b-roll","generation":)" + std::to_string(generation) + R"(,"contentHash":")" +
                       hash + R"(","engine":"e","model":"m","boundaryPolicy":"word","language":"en","atoms":[]}})");
    };
    ASSERT_TRUE(store->apply({command(R"({"type":"register_asset","asset":)" + asset + "}")}, "register"));
    const model::Project inspected = store->snapshot().project;
    ASSERT_TRUE(store->apply(
        {command(R"({"type":"identify_asset","assetId":"b-roll","contentHash":")" + hash + R"("})")}, "hash"));
    ASSERT_TRUE(store->apply({transcript(1)}, "transcript-1"));

    std::vector<std::string> recorded;
    const auto record = [&](std::string_view text) {
        recorded.emplace_back(text);
        return Result<void>{};
    };
    const std::string import =
        ProjectStore::requestData(inspected,
                                  {command(R"({"type":"append","asset":)" + asset +
                                           R"(,"segmentId":"clip-2","occurrenceId":"occurrence-2"})")},
                                  "import")
            .value();
    int checks = 0;
    auto imported = store->commitImport(import, inspected, record, [&] {
        ++checks;
        return Result<void>{};
    });
    ASSERT_TRUE(imported) << imported.error().code << ": " << imported.error().message;
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(imported->snapshot->project.revision, 7u);
    ASSERT_EQ(imported->snapshot->project.main.size(), 2u);
    EXPECT_EQ(imported->snapshot->project.main[1].assetId, "b-roll");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(platform::parse_json(recorded[0]).value().find("expectedRevision")->as_uint64(), 6u);
    expect_saved(*store);

    const model::Project planned = store->snapshot().project;
    ASSERT_TRUE(store->apply({transcript(2)}, "transcript-2"));
    const std::string collection =
        ProjectStore::requestData(
            planned,
            {command(
                R"({"type":"relink_asset","assetId":"b-roll","locator":{"kind":"relative","path":"assets/b-roll.mov"},)"
                R"("contentHash":")" +
                hash + R"("})")},
            "collect")
            .value();
    auto collected = store->commitCollection(collection, planned, record);
    ASSERT_TRUE(collected) << collected.error().code << ": " << collected.error().message;
    EXPECT_EQ(collected->snapshot->project.revision, 9u);
    EXPECT_EQ(collected->snapshot->project.assets.at(1).locator.kind, "relative");
    expect_saved(*store);

    auto reopened = open();
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(reopened->snapshot().project, store->snapshot().project);
}

// The application's one job per edit: an outside edit of project.json is taken in first (and the edit not
// applied); the edit is applied only on the snapshot it was built against; the core's refusal after the check
// for an outside edit writes nothing and leaves the store usable.
TEST_F(RealCoreStoreTest, SynchronizeAndApplyTakesInOutsideEditsAndAppliesOnlyOnItsSnapshot) {
    const auto volume_edited = [](std::string text) {
        const std::string volume = "\"volume\": 1.0";
        return text.replace(text.find(volume), volume.size(), "\"volume\": 0.5");
    };
    struct Case {
        const char* name;
        std::string (*outside)(std::string);  // what an outside editor makes of project.json, or nothing
        bool anotherCommitFirst;
        const char* command;
        bool adopted;
        const char* error;  // the refusal's code, or none
        std::uint64_t revision;
        std::size_t omissions;
        double volume;
    };
    const Case cases[] = {
        {"nothing outside", nullptr, false, kCutFirstWord, false, nullptr, 4, 1, 1.0},
        {"respaced outside", [](std::string text) { return text + "\n\n"; }, false, kCutFirstWord, false, nullptr, 4, 1,
         1.0},
        {"edited outside", volume_edited, false, kCutFirstWord, true, nullptr, 4, 0, 0.5},
        {"another commit first", nullptr, true, kCutFirstWord, false, nullptr, 4, 0, 0.25},
        {"refused by the core", nullptr, false, R"({"type":"remove","id":"nope"})", false, "unknown_placement", 3, 0,
         1.0},
        {"respaced, then refused", [](std::string text) { return text + "\n"; }, false,
         R"({"type":"remove","id":"nope"})", false, "unknown_placement", 3, 0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = openAfresh();
        ASSERT_TRUE(store) << store.error().message;
        const auto builtOn = store->sharedSnapshot();
        const std::string request =
            ProjectStore::requestData(builtOn->project, {command(c.command)}, "one-job").value();
        if (c.outside) write_file(file("project.json"), c.outside(read_file(file("project.json"))));
        if (c.anotherCommitFirst) {
            ASSERT_TRUE(store->apply({command(R"({"type":"set_volume","id":"clip-1","volume":0.25})")}, "first"));
        }
        const std::string onDisk = read_file(file("project.json"));

        auto edited = store->synchronizeAndApply(request, builtOn.get());
        const bool applied = !c.error && !c.adopted && !c.anotherCommitFirst;
        if (c.error) {
            ASSERT_FALSE(edited);
            EXPECT_EQ(edited.error().code, c.error) << edited.error().message;
            EXPECT_EQ(read_file(file("project.json")), onDisk);
            EXPECT_EQ(store->diskHash(), digest(onDisk));
        } else {
            ASSERT_TRUE(edited) << edited.error().message;
            EXPECT_EQ(edited->adopted, c.adopted);
            ASSERT_EQ(edited->applied.has_value(), applied);
            if (applied) {
                EXPECT_EQ(edited->applied->snapshot, store->sharedSnapshot());
            }
            expect_saved(*store);
        }
        EXPECT_EQ(fs::exists(receipt_path(project(), "one-job")), applied);
        EXPECT_EQ(store->snapshot().project.revision, c.revision);
        EXPECT_EQ(store->snapshot().project.main.at(0).omissions.size(), c.omissions);
        EXPECT_EQ(store->snapshot().project.main.at(0).volume, c.volume);

        // Built anew against what the store holds now, an edit that was not applied applies.
        if (!c.error && !applied) {
            const auto now = store->sharedSnapshot();
            auto again = store->synchronizeAndApply(
                ProjectStore::requestData(now->project, {command(kCutFirstWord)}, "again").value(), now.get());
            ASSERT_TRUE(again) << again.error().message;
            ASSERT_TRUE(again->applied);
            EXPECT_EQ(store->snapshot().project.main.at(0).omissions.size(), 1u);
        }
        EXPECT_TRUE(store->apply({command(R"({"type":"rename","title":"Still usable"})")}, "usable"));
        expect_saved(*store);
    }
}

TEST_F(RealCoreStoreTest, TellsAnEditOnceItsJournalIsDurableAndSettlesAFailedFinishOntoIt) {
    struct Case {
        const char* name;
        std::optional<StoreFaultPoint> failAt;  // the commit step that fails once, if any
        const char* command;
        bool told;  // whether the edit is told as durable
    };
    const Case cases[] = {
        {"finished", std::nullopt, kCutFirstWord, true},
        {"failed before the journal", StoreFaultPoint::beforeJournal, kCutFirstWord, false},
        {"failed after the journal", StoreFaultPoint::afterJournal, kCutFirstWord, true},
        {"failed after project.json", StoreFaultPoint::afterProject, kCutFirstWord, true},
        {"failed after the receipt", StoreFaultPoint::afterReceipt, kCutFirstWord, true},
        {"refused by the core", std::nullopt, R"({"type":"remove","id":"nope"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = openAfresh();
        ASSERT_TRUE(store) << store.error().message;
        const std::string before = read_file(file("project.json"));
        bool failed = false;
        store->setFaultHook([&](StoreFaultPoint point) -> Result<void> {
            if (point != c.failAt || failed) return {};
            failed = true;
            return std::unexpected(StoreError{"write_failed", "The disk refused the write."});
        });
        const auto builtOn = store->sharedSnapshot();
        std::shared_ptr<const model::Snapshot> told;
        auto edited = store->synchronizeAndApply(
            ProjectStore::requestData(builtOn->project, {command(c.command)}, "shown-early").value(), builtOn.get(),
            [&](const StoreResult& durable) {
                told = durable.snapshot;
                // Told before project.json is touched, with the journal that finishes the edit after a crash.
                EXPECT_TRUE(fs::exists(file(".tessary/pending.json")));
                EXPECT_EQ(read_file(file("project.json")), before);
                EXPECT_EQ(durable.snapshot->project.revision, 4u);
                EXPECT_EQ(durable.receipt.committedRevision, 4u);
            });
        ASSERT_EQ(told != nullptr, c.told);
        if (!c.failAt && c.told) {
            ASSERT_TRUE(edited) << edited.error().message;
            ASSERT_TRUE(edited->applied);
            EXPECT_EQ(edited->applied->snapshot, told);
            EXPECT_EQ(store->sharedSnapshot(), told);
            expect_saved(*store);
            continue;
        }
        ASSERT_FALSE(edited);
        if (!c.told) {
            EXPECT_EQ(store->sharedSnapshot(), builtOn);
            EXPECT_EQ(read_file(file("project.json")), before);
            continue;
        }
        EXPECT_EQ(edited.error().code, "recovery_pending") << edited.error().message;
        EXPECT_EQ(store->sharedSnapshot(), builtOn);

        // The next edit, built against the snapshot told, finds the save settled onto that very object and applies
        // on top of it; undo then takes back only the second edit.
        auto next = store->synchronizeAndApply(
            ProjectStore::requestData(told->project, {command(R"({"type":"rename","title":"After"})")}, "next").value(),
            told.get());
        ASSERT_TRUE(next) << next.error().message;
        ASSERT_TRUE(next->applied);
        EXPECT_EQ(store->snapshot().project.revision, 5u);
        EXPECT_EQ(store->snapshot().project.main.at(0).omissions.size(), 1u);
        EXPECT_TRUE(fs::exists(receipt_path(project(), "shown-early")));
        expect_saved(*store);
        auto undone = store->apply({command(R"({"type":"undo"})")}, "undo-next");
        ASSERT_TRUE(undone) << undone.error().message;
        EXPECT_EQ(undone->project.main.at(0).omissions.size(), 1u);
        EXPECT_NE(undone->project.title, "After");
    }
}

TEST_F(RealCoreStoreTest, CreatesAProjectAndAdoptsAnOutsideEdit) {
    TemporaryFolder scratch{"tessary-store", FolderPlace::memory};
    auto created = ProjectStore::open(scratch.path() / "New.tessary", true, "  First cut ", core());
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->snapshot().project.title, "First cut");
    EXPECT_EQ(created->snapshot().project.revision, 0u);

    auto store = open();
    ASSERT_TRUE(store) << store.error().message;
    std::string text = read_file(file("project.json"));
    const std::string volume = "\"volume\": 1.0";
    ASSERT_NE(text.find(volume), std::string::npos);
    text.replace(text.find(volume), volume.size(), "\"volume\": 0.5");
    write_file(file("project.json"), text);

    auto adopted = store->synchronizeExternalEdit();
    ASSERT_TRUE(adopted) << adopted.error().message;
    ASSERT_TRUE(adopted->has_value());
    EXPECT_EQ((*adopted)->project.main.at(0).volume, 0.5);
    EXPECT_EQ((*adopted)->project.revision, 4u);
    EXPECT_TRUE((*adopted)->canUndo);
    expect_saved(*store);

    auto undone = store->apply({command(R"({"type":"undo"})")}, "undo-outside");
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(undone->project.main.at(0).volume, 1.0);
    expect_saved(*store);
}

// Writers that keep the format raise the revision they read (a synced copy, a checkout, another tool): the file is
// taken in whatever its number, as one more commit, and edits go on. A writer that began from an older revision
// than the committed one did not see the latest edits: the committed project is kept as a conflict copy beside it.
TEST_F(RealCoreStoreTest, TakesInAnOutsideEditOfAnyRevisionAndKeepsBothWhenItStartedEarlier) {
    struct Case {
        const char* name;
        std::int64_t revision;  // the outside file's, against the committed 3 (4 after the store's own edit)
        bool editFirst;         // the store commits an edit of its own before the outside file lands
        bool conflictCopy;
    };
    const Case cases[] = {
        {"same revision", 0, false, false},
        {"revision + 1", 1, false, false},
        {"revision + 5", 5, false, false},
        {"revision - 1", -1, false, true},
        {"written over an older revision", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = openAfresh();
        ASSERT_TRUE(store) << store.error().message;
        std::string text = read_file(file("project.json"));
        if (c.editFirst) {
            ASSERT_TRUE(store->apply({command(kCutFirstWord)}, "mine"));
        }
        const std::string committedHash = store->diskHash();
        const std::uint64_t committed = store->snapshot().project.revision;
        JsonValue outside = platform::parse_json(text).value();
        outside.as_object().insert_or_assign("title", JsonValue("Edited elsewhere"));
        const std::int64_t revision = static_cast<std::int64_t>(outside.find("revision")->as_uint64()) + c.revision;
        outside.as_object().insert_or_assign("revision", JsonValue(static_cast<std::uint64_t>(revision)));
        write_file(file("project.json"), platform::write_json(outside, platform::JsonStyle::compact).value());

        auto adopted = store->synchronizeExternalEdit();
        ASSERT_TRUE(adopted) << adopted.error().message;
        ASSERT_TRUE(adopted->has_value());
        EXPECT_EQ((*adopted)->project.title, "Edited elsewhere");
        EXPECT_EQ((*adopted)->project.revision, committed + 1);
        EXPECT_EQ((*adopted)->undoAction, "External Edit");
        EXPECT_EQ((*adopted)->project.main.at(0).omissions.size(), 0u);  // the file's own state
        expect_saved(*store);
        const fs::path conflict = file(".tessary/conflicts") / ("local-" + committedHash + ".json");
        EXPECT_EQ(fs::exists(conflict), c.conflictCopy);
        if (c.conflictCopy && c.editFirst) {
            const JsonValue kept = platform::parse_json(read_file(conflict)).value();
            EXPECT_EQ(kept.find("main")->as_array().at(0).find("omissions")->as_array().size(), 1u) << "the cut kept";
        }
        // Edits go on.
        auto next = store->apply({command(R"({"type":"rename","title":"After"})")}, "after");
        ASSERT_TRUE(next) << next.error().message;
        EXPECT_EQ(next->project.revision, committed + 2);
        expect_saved(*store);
    }
}

}  // namespace
}  // namespace tessary::project
