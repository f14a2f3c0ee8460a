// Edits through the C interface: revisions, all-or-nothing requests, undo and redo, retried operation ids,
// deterministic snapshot text and independent handles on several threads.
#include "editcore/ffi/tessary_ffi.h"

#include "editcore/ffi/returned_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "editcore/core/request/request.hpp"
#include "editcore/ffi/envelope.hpp"
#include "editcore/ffi/session.hpp"

namespace {

std::string read_test_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), {}};
}

// A request against the one-clip test document.
std::string request(std::string_view operation, unsigned revision, std::string_view commands,
                    std::string_view extra = "") {
    return R"({"projectId":"5d0f7a52-8c1e-4b7e-9a51-3f2d9c4e1a07","expectedRevision":)" + std::to_string(revision) +
           R"(,"operationId":")" + std::string(operation) + R"(","commands":[)" + std::string(commands) + "]" +
           std::string(extra) + "}";
}

constexpr std::string_view kCutFirstWord = R"({"type":"cut_words","occurrenceId":"occurrence-1","atomIds":["w1"]})";
constexpr std::string_view kRename = R"({"type":"rename","title":"Renamed"})";
constexpr std::string_view kRegister =
    R"({"type":"register_asset","asset":{"id":"asset-2","name":"b.mov","kind":"video","locator":{"kind":"relative",)"
    R"("path":"media/b.mov"},"duration":{"value":5,"timescale":1},"width":640,"height":480,"hasAudio":false}})";
constexpr std::string_view kUndo = R"({"type":"undo"})";
constexpr std::string_view kRedo = R"({"type":"redo"})";

class Handle {
public:
    Handle() : m_session(tessary_session_new(read_test_file("testdata/one-clip-project.json").c_str())) {
        EXPECT_NE(m_session, nullptr);
    }
    explicit Handle(TessarySession* session) : m_session(session) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { tessary_session_free(m_session); }

    std::string apply(const std::string& text) { return take(tessary_apply(m_session, text.c_str())); }
    std::string snapshot() const { return take(tessary_snapshot(m_session)); }
    TessarySession* get() const { return m_session; }

private:
    TessarySession* m_session;
};

bool is_ok(const std::string& answer) {
    return answer.starts_with(R"({"ok":true,"value":{)") && answer.ends_with("}}");
}

// The project's revision as the snapshot states it (both the project's and the plan's must agree).
long revision_of(const std::string& answer) {
    static const std::regex revision(R"("revision":(\d+))");
    std::vector<long> found;
    for (auto it = std::sregex_iterator(answer.begin(), answer.end(), revision); it != std::sregex_iterator(); ++it)
        found.push_back(std::stol((*it)[1]));
    EXPECT_EQ(found.size(), 2u) << "the project's and the plan's revision";
    if (found.size() != 2 || found[0] != found[1]) return -1;
    return found[0];
}

std::string with_revision(std::string text, long revision) {
    static const std::regex pattern(R"("revision":\d+)");
    return std::regex_replace(text, pattern, "\"revision\":" + std::to_string(revision));
}

TEST(TessaryApply, EachAppliedRequestAdvancesTheRevisionByOne) {
    Handle session;
    EXPECT_EQ(revision_of(session.snapshot()), 3);
    struct Step {
        const char* name;
        std::string request;
        long revision_after;
    };
    const Step steps[] = {
        {"authored edit", request("cut", 3, kCutFirstWord), 4},
        {"undo", request("undo", 4, kUndo), 5},
        {"redo", request("redo", 5, kRedo), 6},
        {"metadata only", request("register", 6, kRegister), 7},
        {"a retry answers the first answer's revision", request("cut", 3, kCutFirstWord), 4},
        {"a request that changes nothing",
         request("same title", 7, R"({"type":"rename","title":"Interview – take 2"})"), 7},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string answer = session.apply(step.request);
        ASSERT_TRUE(is_ok(answer)) << answer.substr(0, 200);
        EXPECT_EQ(revision_of(answer), step.revision_after);
    }
    EXPECT_EQ(revision_of(session.snapshot()), 7);
}

TEST(TessaryApply, FailingRequestsLeaveTheSessionByteForByte) {
    Handle session;
    ASSERT_TRUE(is_ok(session.apply(request("cut", 3, kCutFirstWord))));
    const std::string before = session.snapshot();
    struct Case {
        const char* name;
        std::string request;
        std::string code;
    };
    const Case cases[] = {
        {"unreadable", request("x", 4, R"({"type":"cut_words"})"), "invalid_json"},
        {"trailing text", request("x", 4, kRename) + " x", "invalid_json"},
        {"wrong project",
         R"({"projectId":"other","expectedRevision":4,"operationId":"x","commands":[{"type":"undo"}]})",
         "wrong_project"},
        {"stale revision", request("x", 3, kRename), "stale_revision"},
        {"first command fails", request("x", 4, R"({"type":"remove","id":"nope"})"), "unknown_placement"},
        {"last of several fails", request("x", 4, std::string(kRename) + "," + R"({"type":"remove","id":"nope"})"),
         "unknown_placement"},
        {"reused operation id", request("cut", 4, kRename), "operation_conflict"},
        {"mixed metadata", request("x", 4, std::string(kRename) + "," + std::string(kRegister)), "invalid_request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = session.apply(c.request);
        EXPECT_TRUE(answer.starts_with(R"({"error":{"code":")" + c.code + "\"")) << answer;
        EXPECT_EQ(session.snapshot(), before);
    }
}

TEST(TessaryApply, UndoThenRedoGivesTheSameSnapshot) {
    Handle session;
    const std::string edited = session.apply(request("cut", 3, kCutFirstWord));
    ASSERT_TRUE(is_ok(edited));
    const std::string undone = session.apply(request("undo", 4, kUndo));
    ASSERT_TRUE(is_ok(undone));
    EXPECT_NE(with_revision(undone, 4), edited);
    const std::string redone = session.apply(request("redo", 5, kRedo));
    ASSERT_TRUE(is_ok(redone));
    EXPECT_EQ(with_revision(redone, 4), edited);  // only the revision moved on
}

TEST(TessaryApply, RepeatedOperationIdAnswersTheFirstText) {
    Handle session;
    const std::string first = session.apply(request("cut", 3, kCutFirstWord));
    ASSERT_TRUE(is_ok(first));
    ASSERT_TRUE(is_ok(session.apply(request("rename", 4, kRename))));
    // Key order, spacing and number notation are not part of the request's identity.
    const std::string respelled =
        R"({ "commands" : [ {"atomIds":["w1"],"occurrenceId":"occurrence-1","type":"cut_words"} ], "operationId":"cut",)"
        R"( "expectedRevision":3, "projectId":"5d0f7a52-8c1e-4b7e-9a51-3f2d9c4e1a07" })";
    EXPECT_EQ(session.apply(respelled), first);
    EXPECT_EQ(
        session.apply(request("cut", 3, kCutFirstWord, R"(,"actionName":"Cut")")),
        R"({"error":{"code":"operation_conflict","message":"Operation ID was already used for a different request"},"ok":false})");
}

// The same document and requests give the same text on every run; ids made by edits included.
std::vector<std::string> run_script(TessarySession* handle) {
    Handle session(handle);
    std::vector<std::string> answers;
    answers.push_back(session.apply(request("cut", 3, kCutFirstWord)));
    answers.push_back(session.apply(request(
        "text", 4,
        R"({"type":"add_text","id":"title","timeline":{"start":{"value":0,"timescale":1},"end":{"value":1,"timescale":1}},"content":{"kind":"text","text":"Hi","fontSize":64.0,"maxWidth":0.8,"elapsed":{"value":0,"timescale":1}},"transform":{"x":0.5,"y":0.5,"scale":1.0,"fit":"fit"}})")));
    answers.push_back(session.apply(request("undo", 5, kUndo)));
    answers.push_back(session.apply(request("rename", 6, kRename)));
    answers.push_back(session.snapshot());
    return answers;
}

TEST(TessaryApply, SnapshotTextIsDeterministicAndHandlesRunOnThreads) {
    const std::string document = read_test_file("testdata/one-clip-project.json");
    const std::vector<std::string> expected = run_script(tessary_session_new(document.c_str()));
    for (const std::string& answer : expected) ASSERT_TRUE(is_ok(answer)) << answer.substr(0, 300);

    constexpr int kThreads = 4;
    std::vector<std::vector<std::string>> results(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < 5; ++round) results[i] = run_script(tessary_session_new(document.c_str()));
            });
    }
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

std::string whole_seconds(int value) { return R"({"value":)" + std::to_string(value) + R"(,"timescale":1})"; }
std::string seconds_range(int start, int end) {
    return R"({"start":)" + whole_seconds(start) + R"(,"end":)" + whole_seconds(end) + "}";
}

// The atoms of `words` one-second words "w0", "w1", … that all say `text`.
std::string long_atoms(int words, std::string_view text = "word") {
    std::string atoms;
    for (int w = 0; w < words; ++w) {
        if (w > 0) atoms += ",";
        atoms += R"({"id":"w)" + std::to_string(w) + R"(","text":")" + std::string(text) +
                 R"(","kind":"word","range":)" + seconds_range(w, w + 1) + "}";
    }
    return atoms;
}

// `clips` clips (in source order, one after another) of `words` one-second words: its snapshot answers run to
// megabytes, as a long project's do.
std::string long_document(int words, int clips = 1) {
    const std::string atoms = long_atoms(words);
    std::string main;
    for (int clip = 1; clip <= clips; ++clip) {
        const int end = words / clips * clip;
        const std::string source = seconds_range(words / clips * (clip - 1), clip == clips ? words : end);
        if (clip > 1) main += ",";
        main += R"({"id":"clip-)" + std::to_string(clip) + R"(","occurrenceId":"occurrence-)" + std::to_string(clip) +
                R"(","assetId":"asset-1","source":)" + source + R"(,"originalSource":)" + source +
                R"(,"omissions":[],"pauses":[],"showVideo":true,"playAudio":true,"volume":1.0,)"
                R"("transform":{"x":0.5,"y":0.5,"scale":1.0,"fit":"fill"}})";
    }
    return R"({"schemaVersion":6,"id":"5d0f7a52-8c1e-4b7e-9a51-3f2d9c4e1a07","title":"Long","revision":3,)"
           R"("assets":[{"id":"asset-1","name":"a.mov","kind":"video","locator":{"kind":"relative","path":"a.mov"},)"
           R"("duration":)" +
           whole_seconds(words) + R"(,"width":640,"height":480,"hasAudio":true}],"main":[)" + main +
           R"(],"overlays":[],)"
           R"("transcripts":[{"id":"transcript-1","assetId":"asset-1","generation":1,"engine":"e","model":"m",)"
           R"("boundaryPolicy":"word","language":"en","atoms":[)" +
           atoms +
           R"(]}],"corrections":[],)"
           R"("captionSettings":{"enabled":true,"fontSize":64,"x":0.5,"y":0.82,"maxWidth":0.84},"captionOverrides":[],)"
           R"("output":{"width":1080,"height":1920,"fps":30,"audioSampleRate":48000}})";
}

// Each long answer copies from the last one given back the words and elements of the clips it places alike, and the
// atoms of the transcripts it holds alike. Edits that leave clips where they were, move them, change them or bring
// back earlier ones, or add a transcript, on a handle and on its clone, answer the text a session printing every
// answer afresh gives; so do they after the caller wrote into the answer it gave back (into a clip's words or a
// transcript's atoms), or gave back one of another project.
TEST(TessaryApply, AnswersCopiedFromTheLastOneGivenBackAreAsPrintedAfresh) {
    const std::string document = long_document(6000, 6);
    const std::string other_document = long_document(6000, 3);
    Handle handle(tessary_session_new(document.c_str()));
    auto mirror = tessary::ffi::create_session(document);
    ASSERT_TRUE(mirror);
    const auto cut = [](int word) {
        return R"({"type":"cut_words","occurrenceId":"occurrence-)" + std::to_string(word / 1000 + 1) +
               R"(","atomIds":["w)" + std::to_string(word) + R"("]})";
    };
    // A newer transcript of the asset, its words spoken otherwise: every clip changes, the first transcript stays.
    const std::string attach = R"({"type":"attach_transcript","transcript":{"id":"transcript-2","assetId":"asset-1",)"
                               R"("generation":2,"engine":"e","model":"m","boundaryPolicy":"word","language":"en",)"
                               R"("atoms":[)" +
                               long_atoms(6000, "spoken") + "]}}";
    struct Step {
        std::string commands;
        enum class Then { give_back, write_into, write_into_atoms, other_project } then = Then::give_back;
        // When not 0, the commands are a cut of the plan's n-th word by its unit id, as the window sends a
        // Delete: finding the unit reads every clip.
        std::size_t unit = 0;
        // When set, the commands restore the plan's first cut.
        bool restore = false;
    };
    // Every word of the last clip that is still shown (its last is cut first): a clip with no words left to show.
    std::string whole_clip = R"({"type":"cut_words","occurrenceId":"occurrence-6","atomIds":[)";
    for (int word = 5000; word < 5999; ++word)
        whole_clip += (word > 5000 ? ",\"w" : "\"w") + std::to_string(word) + "\"";
    whole_clip += "]}";
    const auto captions = [](bool enabled) {
        return R"({"type":"set_captions","settings":{"enabled":)" + std::string(enabled ? "true" : "false") +
               R"(,"fontSize":64,"x":0.5,"y":0.82,"maxWidth":0.84}})";
    };
    // The first clip from a third of a second in: every clip after it moves by a time of another timescale.
    const std::string trim = R"({"type":"trim","segmentId":"clip-1","source":{"start":{"value":1,"timescale":3},)"
                             R"("end":{"value":1000,"timescale":1}}})";
    using enum Step::Then;
    const std::vector<Step> steps = {
        {attach},
        {cut(3500)},                               // the clips before it stay, those after it move
        {cut(200)},                                // every clip moves or changes
        {std::string(kRename), write_into_atoms},  // every clip stays
        {cut(5999), write_into},
        {cut(4100)},
        {{}, give_back, 1800},
        {{}, give_back, 4500},
        {std::string(kUndo)},
        {std::string(kRedo), other_project},
        {cut(2500)},
        {trim},
        {cut(4700), write_into},
        {{}, give_back, 0, true},  // a cut restored
        {captions(false)},
        {cut(1200)},
        {captions(true)},
        {whole_clip},
        {cut(300)},
    };
    // The mirror compiles every plan afresh and prints it from its records.
    mirror->set_plan_keeping(tessary::edit::Session::PlanKeeping::forget);
    std::optional<tessary::edit::Snapshot> last = mirror->snapshot().value();
    ASSERT_TRUE(is_ok(handle.snapshot()));
    unsigned revision = 3;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        std::string commands = steps[n].commands;
        if (steps[n].unit != 0) {
            std::size_t seen = 0;
            for (const auto word : last->render_plan.words())
                if (++seen == steps[n].unit) commands = R"({"type":"cut_units","unitIds":[")" + (*word).id + R"("]})";
            ASSERT_FALSE(commands.empty());
        }
        if (steps[n].restore) {
            for (const auto element : last->render_plan.elements()) {
                if (!(*element).cut_id) continue;
                commands = R"({"type":"restore_cut","segmentId":")" + (*element).segment_id + R"(","cutId":")" +
                           *(*element).cut_id + R"("})";
                break;
            }
            ASSERT_FALSE(commands.empty());
        }
        const std::string text = request("step-" + std::to_string(n), revision++, commands);
        char* answer = tessary_apply(handle.get(), text.c_str());
        ASSERT_NE(answer, nullptr);
        const std::string applied(answer);
        auto fresh = mirror->apply(tessary::edit::read_request(text).value());
        ASSERT_TRUE(fresh) << applied.substr(0, 300);
        ASSERT_GT(applied.size(), std::size_t{4} << 20);  // long enough to be lent and kept
        EXPECT_TRUE(applied == tessary::ffi::snapshot_envelope(*fresh)) << applied.substr(0, 300);
        last = *fresh;
        if (steps[n].then == write_into) {
            // A caller may write into its answer: one byte in the middle of the words, the rest as it was.
            const std::size_t word =
                applied.find(R"("text":"spoken")", applied.find(R"("words":[)") + applied.size() / 8);
            ASSERT_NE(word, std::string::npos);
            answer[word + 9] = 'a';
        }
        if (steps[n].then == write_into_atoms) {
            // Or into the first transcript's atoms.
            const std::size_t word = applied.find(R"("text":"word")", applied.find(R"("atoms":[)") + 1000);
            ASSERT_LT(word, applied.find(R"("renderPlan":)"));
            answer[word + 9] = 'a';
        }
        tessary_buffer_free(answer);
        if (steps[n].then == other_project) {
            Handle other(tessary_session_new(other_document.c_str()));
            ASSERT_TRUE(is_ok(other.snapshot()));
        }
        if (n == 3) {
            // A clone's edit copies from its source's answer; the source's next one from the clone's.
            Handle clone(tessary_session_clone(handle.get()));
            auto forked = *mirror;
            const std::string fork_text = request("fork", revision, cut(1500));
            const std::string fork_applied = clone.apply(fork_text);
            auto fork_fresh = forked.apply(tessary::edit::read_request(fork_text).value());
            ASSERT_TRUE(fork_fresh);
            EXPECT_TRUE(fork_applied == tessary::ffi::snapshot_envelope(*fork_fresh));
        }
    }
}

// Long answers are handed out in memory the library keeps and reuses. Answers held at once, more of them than it
// lends, given back in any order and on several threads, each keep their own text, the text a lone call gives.
TEST(TessaryApply, LongAnswersHeldTogetherKeepTheirTextWhateverTheOrder) {
    const std::string document = long_document(6000);
    const auto rename = [](int n) {
        return request("rename-" + std::to_string(n), 3,
                       R"({"type":"rename","title":"Take )" + std::to_string(n) + R"("})");
    };
    constexpr int kAnswers = 6;
    // Each answer alone, given back before the next is asked for.
    std::vector<std::string> expected;
    {
        Handle source(tessary_session_new(document.c_str()));
        expected.push_back(source.snapshot());
        ASSERT_TRUE(is_ok(expected.front())) << expected.front().substr(0, 300);
        ASSERT_GT(expected.front().size(), std::size_t{4} << 20);  // long enough to be lent
        for (int n = 1; n < kAnswers; ++n) {
            Handle fork(tessary_session_clone(source.get()));
            expected.push_back(fork.apply(rename(n)));
        }
    }
    // The texts are compared where they are held: copies of megabytes each would cost more than the answers.
    const auto held_together = [&](bool reversed) {
        Handle source(tessary_session_new(document.c_str()));
        std::vector<char*> held{tessary_snapshot(source.get())};
        for (int n = 1; n < kAnswers; ++n) {
            Handle fork(tessary_session_clone(source.get()));
            held.push_back(tessary_apply(fork.get(), rename(n).c_str()));
        }
        for (std::size_t n = 0; n < held.size(); ++n)
            EXPECT_TRUE(held[n] && std::string_view(held[n]) == expected[n]) << "answer " << n;
        if (reversed) std::reverse(held.begin(), held.end());
        for (char* text : held) tessary_buffer_free(text);
        // Given back, their memory answers the next calls.
        EXPECT_TRUE(source.snapshot() == expected.front()) << "snapshot after the answers were given back";
    };
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "given back last first" : "given back first first");
        held_together(reversed);
    }
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { held_together(i % 2 == 1); });
    }
}

TEST(TessaryApply, CloneKeepsItsOwnHistoryAndOperations) {
    Handle source;
    ASSERT_TRUE(is_ok(source.apply(request("cut", 3, kCutFirstWord))));
    Handle copy(tessary_session_clone(source.get()));
    const std::string copy_before = copy.snapshot();
    ASSERT_TRUE(is_ok(source.apply(request("rename", 4, kRename))));
    EXPECT_EQ(copy.snapshot(), copy_before);
    // The copy remembers the operation ids applied before it was made, and its own are its own.
    EXPECT_EQ(revision_of(copy.apply(request("cut", 3, kCutFirstWord))), 4);
    ASSERT_TRUE(is_ok(copy.apply(request("undo", 4, kUndo))));
    EXPECT_EQ(revision_of(source.snapshot()), 5);
}

}  // namespace
