#include "project-model/core_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "project-model/fake_core_counters.h"
#include "project-model/model_json.hpp"
#include "project-model/snapshot_text.hpp"

extern "C" TessaryFakeCounters tessary_fake_counters;

namespace tessary::model {
namespace {

std::filesystem::path fake_library(const char* variable) {
    const char* path = std::getenv(variable);
    return path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
}

// The snapshot the fake core's answers carry, as its text.
std::string full_snapshot_text() {
    std::ifstream file("testdata/full-snapshot.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string ok_envelope() { return "{\"ok\":true,\"value\":" + full_snapshot_text() + "}"; }

const char kStale[] =
    R"({"error":{"code":"stale_revision","message":"The project changed; reload and try again."},"ok":false})";

// Every test ends with every session freed, every text given back and the fake library unloaded.
class CoreSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (fake_library("TESSARY_FAKE_CORE").empty())
            GTEST_SKIP() << "run through ctest: the fake libraries' paths are in its environment";
        tessary_fake_counters = {};
    }
    void TearDown() override {
        if (IsSkipped()) return;
        EXPECT_EQ(tessary_fake_counters.sessions_freed, tessary_fake_counters.sessions_created);
        EXPECT_EQ(tessary_fake_counters.texts_freed, tessary_fake_counters.texts_returned);
        EXPECT_EQ(tessary_fake_counters.unloads, tessary_fake_counters.loads);
    }
    static Result<CoreSession> open(std::optional<std::string_view> project,
                                    const char* variant = "TESSARY_FAKE_CORE") {
        return CoreSession::create(project, fake_library(variant));
    }
};

TEST_F(CoreSessionTest, UntitledSessionGivesItsSnapshot) {
    auto session = open(std::nullopt);
    ASSERT_TRUE(session) << session.error().diagnostic();
    auto snapshot = session->snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().diagnostic();
    EXPECT_EQ(snapshot->project.title, "Untitled");
    EXPECT_FALSE(snapshot->canUndo);
}

TEST_F(CoreSessionTest, FreesItsHandleOnceAndTheLibraryWithTheLastSession) {
    {
        auto parent = open(ok_envelope());
        ASSERT_TRUE(parent);
        auto fork = parent->fork();
        ASSERT_TRUE(fork);
        EXPECT_EQ(tessary_fake_counters.loads, 1);  // a fork shares its parent's library
        EXPECT_EQ(tessary_fake_counters.sessions_created, 2);

        CoreSession moved = std::move(*parent);  // moving hands over the handle; nothing is freed twice
        { [[maybe_unused]] CoreSession gone = std::move(moved); }
        EXPECT_EQ(tessary_fake_counters.sessions_freed, 1);
        EXPECT_EQ(tessary_fake_counters.unloads, 0);  // the fork still holds the library

        ASSERT_TRUE(fork->snapshot());  // the fork outlives its parent
    }
    EXPECT_EQ(tessary_fake_counters.sessions_freed, 2);
    EXPECT_EQ(tessary_fake_counters.unloads, 1);
}

TEST_F(CoreSessionTest, ForksAreIndependent) {
    auto parent = open(ok_envelope());
    ASSERT_TRUE(parent);
    auto fork = parent->fork();
    ASSERT_TRUE(fork);
    std::string changed = ok_envelope();
    changed.replace(changed.find("\"undoAction\": \"Cut\""), 19, "\"undoAction\": \"Trim\"");
    ASSERT_EQ(fork->apply("SET:" + changed).value().undoAction, "Trim");
    EXPECT_EQ(parent->snapshot().value().undoAction, "Cut");
    EXPECT_EQ(fork->snapshot().value().undoAction, "Trim");
}

TEST_F(CoreSessionTest, RepliesBecomeSnapshotsOrErrors) {
    auto session = open(std::nullopt);
    ASSERT_TRUE(session);
    struct Case {
        const char* name;
        std::string reply;
        ModelError::Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {"failure envelope", kStale, ModelError::Kind::core, "The project changed; reload and try again."},
        {"ok without value", R"({"ok":true})", ModelError::Kind::nativeFailure, "The edit could not be applied."},
        {"not ok without error", R"({"ok":false})", ModelError::Kind::nativeFailure, "The edit could not be applied."},
        {"ok with only an error", R"({"ok":true,"error":{"code":"x","message":"Told."}})",
         ModelError::Kind::nativeFailure, "Told."},
        {"not JSON", "<html>", ModelError::Kind::json, ""},
        {"error without message", R"({"ok":false,"error":{"code":"x"}})", ModelError::Kind::json, ""},
        {"value that is no snapshot", R"({"ok":true,"value":{"canUndo":true}})", ModelError::Kind::json, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = session->apply(c.reply);  // the fake answers a request with the request itself
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(reply.error().message, c.message);
        }
    }
    auto stale = session->apply(kStale);
    EXPECT_EQ(stale.error().core_error(), (CoreError{"stale_revision", "The project changed; reload and try again."}));
    // An error never spoils the session.
    EXPECT_TRUE(session->apply(ok_envelope()));
    EXPECT_TRUE(session->snapshot());
}

// An answer is read without its plan's records, which are read when first asked for; the answer reads as a whole
// read gives it, whatever the order of its keys, keys repeated (the first counts) or unknown, and an error beside
// it. A plan that does not read is found when read: an empty plan and why.
TEST_F(CoreSessionTest, AnswersReadLaterTheirPlansAsAWholeReadDoes) {
    auto session = open(std::nullopt);
    ASSERT_TRUE(session);
    const std::string value = full_snapshot_text();
    const Snapshot want = decode<Snapshot>(value).value();
    const std::string answers[] = {
        "{\"ok\":true,\"value\":" + value + "}",
        "{\"value\":" + value + ",\"more\":[1,{\"ok\":false}],\"ok\":true,\"ok\":false}",
        "{\"ok\":true,\"value\":" + value + ",\"value\":{\"canUndo\":1}}",
        "{\"ok\":true,\"error\":null,\"value\":" + value + "}",
        "{\"ok\":true,\"value\":" + value + ",\"error\":{\"code\":\"x\",\"message\":\"Beside.\"}}",
        "{\"ok\":true,\"value\":" + value.substr(0, value.rfind('}')) + ",\"renderPlan\":{\"revision\":1}}}",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer.substr(0, 40));
        auto got = session->apply(answer);
        ASSERT_TRUE(got) << got.error().diagnostic();
        EXPECT_EQ(*got, want);
    }

    std::string project_fault = "{\"ok\":true,\"value\":" + value + "}";
    project_fault.replace(project_fault.find("\"title\""), 7, "\"title\": 5, \"was\"");
    std::string plan_fault = "{\"ok\":true,\"value\":" + value + "}";
    plan_fault.replace(plan_fault.find("\"colorIndex\""), 12, "\"colorIndex\": \"3\", \"was\"");
    const auto trailing = session->apply("{\"ok\":true,\"value\":" + value + "} {}");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().kind, ModelError::Kind::json);
    const auto project = session->apply(project_fault);
    ASSERT_FALSE(project);
    EXPECT_EQ(project.error().path, "value.project.title") << project.error().diagnostic();
    const auto plan = session->apply(plan_fault);
    ASSERT_TRUE(plan) << plan.error().diagnostic();
    EXPECT_EQ(plan->project, want.project);
    EXPECT_EQ(plan->plan(), RenderPlan{});
    ASSERT_TRUE(plan->renderPlan.failure());
    EXPECT_EQ(plan->renderPlan.failure()->path, "clips[0].colorIndex") << plan->renderPlan.failure()->diagnostic();
}

// An answer laid out as the edit core writes it (compact, keys sorted, actions left out while absent) is read by its
// keys' places; it reads as a whole read gives it, whatever the names and the title hold and whether the actions are
// there. A plan that is not UTF-8 is read repaired, and text after the answer is refused, as the walk does.
TEST_F(CoreSessionTest, AnswersLaidOutAsTheCoreWritesThemReadAsAWholeReadDoes) {
    auto session = open(std::nullopt);
    ASSERT_TRUE(session);
    const Snapshot fixture = decode<Snapshot>(full_snapshot_text()).value();
    struct Case {
        const char* name;
        std::optional<std::string> undo;
        std::optional<std::string> redo;
        std::string title;
    };
    const Case cases[] = {
        {"undo only", "Cut", std::nullopt, fixture.project.title},
        {"both", "Cut", "Restore", fixture.project.title},
        {"neither", std::nullopt, std::nullopt, fixture.project.title},
        {"holding the keys", R"(Cut ,"undoAction":"x"}})", R"(,"renderPlan":{)", R"(Talk ,"redoAction":null,)"},
        {"names with escapes", "Say \"hi\" \\ now", "Tab\there\n", fixture.project.title},
        {"names in other scripts, one empty", "Schnitt \u00e4 \U0001F3AC", "", fixture.project.title},
        {"names spelled as null", "null", "\"null\"", fixture.project.title},
    };
    const auto answer_of = [](const Snapshot& snapshot) {
        return compactJsonData(snapshot, R"({"ok":true,"value":)").value() + "}";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot want = fixture;
        want.undoAction = c.undo;
        want.redoAction = c.redo;
        want.project.title = c.title;
        std::string answer = answer_of(want);
        for (const char* absent : {R"(,"redoAction":null)", R"(,"undoAction":null)"})
            if (const std::size_t at = answer.find(absent); at != std::string::npos)
                answer.erase(at, std::string_view(absent).size());
        ASSERT_TRUE(answer.starts_with(R"({"ok":true,"value":{"canRedo":)")) << answer.substr(0, 60);
        auto got = session->apply(answer);
        ASSERT_TRUE(got) << got.error().diagnostic();
        EXPECT_EQ(*got, want);
    }

    std::string ill_formed = answer_of(fixture);
    const std::size_t word = ill_formed.find(R"("text":"Hello there")", ill_formed.find(R"("renderPlan":)"));
    ASSERT_NE(word, std::string::npos);
    ill_formed.replace(word, 20, R"("text":"Hello ~here")");
    auto repaired = session->apply("BYTES:" + ill_formed);  // the fake makes each '~' the byte 0xFF
    ASSERT_TRUE(repaired) << repaired.error().diagnostic();
    ASSERT_FALSE(repaired->plan().captions.empty());
    EXPECT_EQ(repaired->plan().captions.front().text, "Hello \uFFFDhere");
    EXPECT_EQ(repaired->project, fixture.project);

    const auto trailing = session->apply(answer_of(fixture) + " {}");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().kind, ModelError::Kind::json);
}

// A project's transcripts, its last member as the core writes it, are read apart from the rest; where the bytes of
// their key belong to another object, or the list is not where the project ends, or the quick reader cannot tell,
// the project reads as a whole read gives it all the same.
TEST_F(CoreSessionTest, AProjectsTranscriptsReadApartOnlyWhereTheyEndIt) {
    auto session = open(std::nullopt);
    ASSERT_TRUE(session);
    Snapshot fixture = decode<Snapshot>(full_snapshot_text()).value();
    fixture.redoAction.reset();
    ASSERT_FALSE(fixture.project.transcripts.empty());
    std::string laidOut = compactJsonData(fixture, R"({"ok":true,"value":)").value() + "}";
    if (const std::size_t at = laidOut.find(R"(,"redoAction":null)"); at != std::string::npos)
        laidOut.erase(at, std::string_view(R"(,"redoAction":null)").size());
    const std::size_t projectStart = laidOut.find(R"("project":{)") + std::string_view(R"("project":)").size();
    const std::size_t projectEnd = laidOut.find(R"(,"renderPlan":)");
    ASSERT_EQ(laidOut[projectEnd - 1], '}');
    const std::size_t atomText = laidOut.find(R"("text":)", laidOut.find(R"("atoms":[)", projectStart));
    ASSERT_LT(atomText, projectEnd);
    const struct {
        const char* name;
        std::size_t at;
        std::size_t replacing;
        std::string with;
    } cases[] = {
        {"as the core writes it", 0, 0, ""},
        {"a member after them", projectEnd - 1, 0, R"(,"zz":{"transcripts":[]})"},
        {"their key in another object first", projectStart + 1, 0, R"("aa":{"b":1,"transcripts":[]},)"},
        {"an atom's key written with an escape", atomText, 7, R"("text":)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = laidOut;
        answer.replace(c.at, c.replacing, c.with);
        auto got = session->apply(answer);
        ASSERT_TRUE(got) << got.error().diagnostic();
        EXPECT_EQ(got->project, fixture.project);
    }
    std::string broken = laidOut;
    broken.replace(atomText, 7, R"("txet":)");
    const auto refused = session->apply(broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ModelError::Kind::json);
}

// Answers read in turn give each its own transcripts, whichever were read before: the same bytes again, and others of
// the same length that differ in one word.
TEST_F(CoreSessionTest, AnAnswersTranscriptsAreItsOwnWhicheverWereReadBefore) {
    auto session = open(std::nullopt);
    ASSERT_TRUE(session);
    Snapshot first = decode<Snapshot>(full_snapshot_text()).value();
    first.redoAction.reset();
    ASSERT_FALSE(first.project.transcripts.empty() || first.project.transcripts[0].atoms.empty());
    Snapshot second = first;
    std::string& word = second.project.transcripts[0].atoms[0].text;
    word = std::string(word.size(), word.starts_with('x') ? 'y' : 'x');
    const auto answer = [](const Snapshot& snapshot) {  // laid out as the core writes it: no absent action
        std::string text = compactJsonData(snapshot, R"({"ok":true,"value":)").value() + "}";
        if (const std::size_t at = text.find(R"(,"redoAction":null)"); at != std::string::npos)
            text.erase(at, std::string_view(R"(,"redoAction":null)").size());
        return text;
    };
    ASSERT_EQ(answer(first).size(), answer(second).size());
    Snapshot redoable = first;
    redoable.redoAction = "Cut";
    const struct {
        const char* name;
        const Snapshot& snapshot;
    } cases[] = {{"first", first},
                 {"another word", second},
                 {"first again", first},
                 {"first once more", first},
                 {"first with an action to redo", redoable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = session->apply(answer(c.snapshot));
        ASSERT_TRUE(got) << got.error().diagnostic();
        EXPECT_EQ(got->project, c.snapshot.project);
        EXPECT_EQ(got->redoAction, c.snapshot.redoAction);
        EXPECT_EQ(got->plan(), c.snapshot.plan());
    }
}

// The plan is told of before the rest of the answer is read, as the snapshot's own: a reading started from it is
// the snapshot's reading. An answer read whole tells of nothing (its plan is read with it).
TEST_F(CoreSessionTest, TellsOfTheKeptPlanAsTheSnapshotsOwn) {
    auto session = open(std::nullopt);
    ASSERT_TRUE(session);
    const std::string value = full_snapshot_text();
    const Snapshot want = decode<Snapshot>(value).value();

    std::vector<LazyRenderPlan> told;
    const auto tell = [&](const LazyRenderPlan& plan) { told.push_back(plan); };
    auto got = session->apply("{\"ok\":true,\"value\":" + value + "}", tell);
    ASSERT_TRUE(got) << got.error().diagnostic();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].isRead());
    EXPECT_FALSE(got->renderPlan.isRead());
    EXPECT_EQ(told[0].get(), want.plan());
    EXPECT_TRUE(got->renderPlan.isRead());  // read once, by whoever asked first
    EXPECT_EQ(*got, want);

    told.clear();
    got = session->apply("{\"ok\":true,\"value\":" + value + ",\"error\":{\"code\":\"x\",\"message\":\"Beside.\"}}",
                         tell);
    ASSERT_TRUE(got) << got.error().diagnostic();
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(*got, want);
}

// A reply that is not UTF-8 is read with each ill-formed part replaced by U+FFFD, a snapshot and a refusal alike;
// one that is UTF-8 is read as it is.
TEST_F(CoreSessionTest, RepliesThatAreNotUtf8AreReadRepaired) {
    auto session = open(std::nullopt);
    ASSERT_TRUE(session);
    std::string snapshot = ok_envelope();
    snapshot.replace(snapshot.find("\"undoAction\": \"Cut\""), 19, "\"undoAction\": \"C~t\"");
    auto repaired = session->apply("BYTES:" + snapshot);  // the fake makes each '~' the byte 0xFF
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(repaired->undoAction, "C\uFFFDt");
    auto as_is = session->apply("BYTES:" + ok_envelope());
    ASSERT_TRUE(as_is);
    EXPECT_EQ(as_is->undoAction, "Cut");

    auto refused = session->apply(R"(BYTES:{"error":{"code":"x","message":"Bad ~~ text."},"ok":false})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().core_error(), (CoreError{"x", "Bad \uFFFD\uFFFD text."}));
}

TEST_F(CoreSessionTest, NullAnswersAreNativeFailures) {
    auto session = open("NULL");
    ASSERT_TRUE(session);
    auto snapshot = session->snapshot();
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().message, "The edit could not be completed.");
    auto fork = open("NOCLONE").value().fork();
    ASSERT_FALSE(fork);
    EXPECT_EQ(fork.error().message, "The edit could not be prepared.");
    auto agent = session->agent("NULL");
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error().message, "The agent request could not be completed.");
}

TEST_F(CoreSessionTest, CreationFailuresUseTheLastError) {
    auto refused =
        open(std::string("FAIL:") +
             R"({"error":{"code":"invalid_json","message":"missing field `id` at line 1 column 2"},"ok":false})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ModelError::Kind::core);
    EXPECT_EQ(refused.error().code, "invalid_json");

    struct Case {
        const char* name;
        std::string project;
    };
    const Case cases[] = {
        {"no last error", "FAILNULL"},
        {"ok envelope as last error", "FAIL:" + ok_envelope()},
        {"not UTF-8", "{\"title\":\"\xff\"}"},
        {"NUL byte", std::string("{}\0{}", 5)},
        {"over 32 MiB", std::string(33'554'433, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = open(c.project);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().kind, ModelError::Kind::invalidProject);
        EXPECT_EQ(session.error().message, "This project could not be read.");
    }
    EXPECT_EQ(tessary_fake_counters.creates, 3);  // bad text never reaches the core
    // A project of exactly 32 MiB is handed to the core.
    EXPECT_TRUE(open(std::string(33'554'432, ' ')));
}

TEST_F(CoreSessionTest, RequestsAreCheckedBeforeTheCoreSeesThem) {
    auto session = open(std::nullopt);
    ASSERT_TRUE(session);
    std::string too_long(33'554'433, ' ');
    std::string nul("{}\0", 3);
    for (const std::string* request : {&too_long, &nul}) {
        auto applied = session->apply(*request);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message, "The edit request is not valid UTF-8 JSON within the size limit.");
        auto agent = session->agent(*request);
        ASSERT_FALSE(agent);
        EXPECT_EQ(agent.error().message, "The agent request is not valid UTF-8 JSON within the size limit.");
    }
    EXPECT_EQ(tessary_fake_counters.applies, 0);
    auto answer = session->agent(R"({"method":"view"})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, R"({"method":"view"})");  // the raw envelope, undecoded
}

TEST_F(CoreSessionTest, LibraryWithoutAgentSupport) {
    auto session = open(std::nullopt, "TESSARY_FAKE_CORE_NO_AGENT");
    ASSERT_TRUE(session);
    auto answer = session->agent(std::string(33'554'433, ' '));  // refused before the input check
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "This editing library has no agent support.");
    EXPECT_TRUE(session->snapshot());
}

}  // namespace
}  // namespace tessary::model
