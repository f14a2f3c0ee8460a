/*
 * Pins what the agent tells a model about a project and how it reads the model's replies. The
 * outline, facts and locate tests build small projects with known timings, take a snapshot and
 * compare the answer, mostly as whole JSON text, so a changed key, order or rounding fails. The
 * prose tests go the other way: free text is split into tool calls and the words left for the
 * user. The last test compares two ways of reading a call with each other instead of with fixed
 * results.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/describe/facts.hpp"
#include "editcore/agent/describe/locate.hpp"
#include "editcore/agent/describe/outline.hpp"
#include "editcore/agent/lib/entry.hpp"
#include "editcore/agent/lib/json_text.hpp"
#include "editcore/agent/ops/op_table.hpp"
#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/agent/prose/prose.hpp"

namespace tessary::agent {
namespace {

using plan::testing::snapshot_of;
using plan::testing::talk_project;

// Runs a request through the agent's entry point and folds both outcomes into one string, so a
// test can expect an error by its "failed: " prefix. The request itself must be valid JSON: its
// parse result is unwrapped before the handler runs, and a parse error never becomes a "failed: "
// answer.
std::string ask(const edit::Snapshot& snapshot, std::string_view request) {
    auto value = lib::handle_request(snapshot, lib::parse_json(request).value());
    return value ? json::print(*value) : "failed: " + value.error();
}

TEST(Describe, Outline) {
    // Three sentences, each of two 0.3 s words and a 0.5 s pause, last 1.1 s apiece. That gives
    // the starts 0, 1.1 and 2.2 and the total of 3.3 s in the expected text.
    auto project = talk_project(3, 2);
    project.title = "Walk";
    EXPECT_EQ(
        ask(snapshot_of(project), R"({"method":"outline"})"),
        R"j({"text":"Project \"Walk\" · 3.3 s · captions on · 3 sentences in the video\nc1 \"Asset a1\" 0–3.3 s\n  s1 [0] word end. (0.5s)\n  s2 [1.1] word end. (0.5s)\n  s3 [2.2] word end. (0.5s)\nNotation: [12.5] is when a sentence starts, in seconds of the edited video; [cut] is a sentence already cut from the video; [40-42.5] is when a pause plays. ~~cut words~~, {hidden from captions}, (0.8s) pause, | caption break.\n"})j");
}

// Measured silences keep the twelve longest in time order; shots show their scores and a count past twenty.
TEST(Describe, OutlineHints) {
    const auto snapshot = snapshot_of(talk_project(1, 2));
    // The variable may share its name with the namespace: before :: the compiler considers only
    // namespaces and types, so view::outline below still finds the function.
    const view::ProjectView view = view::build(snapshot.project, snapshot.render_plan);
    std::vector<lib::SilenceSpan> silences;
    // These thirteen and the one added next compete for twelve places. The span at 5 lasts 0.05 s,
    // half as long as the others, so it has to be among those dropped.
    for (int i = 0; i < 13; ++i) silences.push_back({"A", i * 1.0, i * 1.0 + 0.1 * (i == 5 ? 0.5 : 1.0)});
    // No clip has this id, so the outline prints "?" for the place. As the longest span it is
    // kept, and its late start puts it at the end of the list.
    silences.push_back({"nowhere", 20, 22});
    std::vector<lib::ShotSpan> shots;
    // One shot more than the outline lists: spans 0 to 19 are printed and the last becomes "1
    // more". They run far past the 1.1 s project and still print as given.
    for (std::size_t i = 0; i < 21; ++i) shots.push_back({std::nullopt, "A", i, i * 1.0, i * 1.0 + 1});
    // Only measured scores are shown: 0.854 is rounded to 0.85, 1.0 prints as 1, and the two empty
    // scores leave no trace in the text.
    shots[0].quality = signals::ShotQuality{0.854, std::nullopt, std::nullopt, 1.0};
    const std::string text = view::outline(view, silences, shots);
    EXPECT_TRUE(text.contains("Silent stretches (measured sound, not the transcript): 0.1s at [0-0.1] in c1; "))
        << text;
    EXPECT_TRUE(text.contains("; 2s at [20-22] in ?\n")) << text;
    EXPECT_FALSE(text.contains("[5-5.1]")) << text;  // the shortest of the thirteen is left out
    EXPECT_TRUE(
        text.contains("Shots (measured picture; quality 0-1, higher is better): 21 in the video; [0-1] in c1 "
                      "(sharpness 0.85, stability 1); [1-2] in c1;"))
        << text;
    EXPECT_TRUE(text.contains("[19-20] in c1; 1 more\n")) << text;
}

// The whole answer is compared, so adding a fact means changing this text. Times follow from the
// project: words at 0 and 0.3, then a pause from 0.6 to the end at 1.1. The pause is listed apart
// from the words, each with the atom ids it covers.
TEST(Describe, Facts) {
    EXPECT_EQ(
        ask(snapshot_of(talk_project(1, 2)), R"({"method":"facts"})"),
        R"j({"captions":true,"clips":[{"assetId":"a1","end":1.1,"image":false,"name":"Asset a1","picture":true,"sentences":1,"sound":true,"start":0.0,"volume":1.0}],"cues":["word end."],"duration":1.1,"format":"portrait","media":[],"pauses":[{"atoms":["p1"],"seconds":0.5,"start":0.6}],"revision":3,"texts":[],"title":"Untitled","words":[{"atoms":["w1_1"],"caption":"word","end":0.3,"original":"word","partial":false,"picture":true,"sound":true,"start":0.0,"volume":1.0},{"atoms":["w1_2"],"caption":"end.","end":0.6,"original":"end.","partial":false,"picture":true,"sound":true,"start":0.3,"volume":1.0}]})j");
}

// Transcripts number their atoms on their own (w1, w2, ... in each), so two recordings share atom ids: each
// word's original text comes from its own recording.
TEST(Describe, FactsOfTwoRecordings) {
    using namespace timeline::testing;
    // Both recordings use the ids w1 and w2 for different words. A lookup by atom id alone would
    // return the same pair for both clips.
    auto project = empty_project();
    project.assets.push_back(video_asset("a1", 2));
    project.assets.push_back(video_asset("a2", 2));
    project.transcripts.push_back(
        transcript("t1", "a1", 1, {word("w1", span(0, 5, 10), "first"), word("w2", span(5, 10, 10), "take.")}));
    project.transcripts.push_back(
        transcript("t2", "a2", 1, {word("w1", span(0, 5, 10), "second"), word("w2", span(5, 10, 10), "one.")}));
    project.main.push_back(clip("A", "a1", span(0, 10, 10)));
    project.main.push_back(clip("B", "a2", span(0, 10, 10)));
    const std::string answer = ask(snapshot_of(project), R"({"method":"facts"})");
    std::vector<std::string> originals;
    for (auto at = answer.find(R"("original":")"); at != std::string::npos;
         at = answer.find(R"("original":")", at + 1)) {
        // Skips the 12 characters of the key, colon and opening quote. The value is taken up to
        // the next quote, so the words used in this test must not contain one.
        const auto begin = at + 12;
        originals.push_back(answer.substr(begin, answer.find('"', begin) - begin));
    }
    // Order matters as well as content: the words come in the order of the clips on the main
    // track, A before B.
    EXPECT_EQ(originals, (std::vector<std::string>{"first", "take.", "second", "one."})) << answer;
}

// Covers time ranges and sentence ids. A time range may run past the end and is cut to 3.3 s, but
// one that starts past it fails. Sentence ids ignore case and may come in reverse, as s3-s2 does.
// A sentence ends with its last word, not its pause: s3 starts at 2.2 and ends at 2.8. The list
// "s1, s3" yields one span from 0 to 2.8, though s2 inside it is not named.
TEST(Describe, Locate) {
    struct Case {
        std::string_view target;
        std::string_view want;
    };
    // Three sentences of two 0.3 s words and a 0.5 s pause: 3.3 s.
    const Case cases[] = {
        {"1-2", R"j({"end":2.0,"sentences":[],"start":1.0})j"},
        {"1-60", R"j({"end":3.3,"sentences":[],"start":1.0})j"},
        {"1\u20132", R"j({"end":2.0,"sentences":[],"start":1.0})j"},
        {"5-6", "failed: The video is 3.30 s long; 5 s is past its end"},
        {"2-1", "failed: A time range needs an end after its start"},
        {"s3-s2", R"j({"end":2.8,"sentences":["s2","s3"],"start":1.1})j"},
        {"S2", R"j({"end":1.7,"sentences":["s2"],"start":1.1})j"},
        {"s1, s3", R"j({"end":2.8,"sentences":["s1","s3"],"start":0.0})j"},
        {"s9", "failed: No sentence s9. Sentences are s1 to s3."},
    };
    const auto snapshot = snapshot_of(talk_project(3, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target));
        auto got = locate::locate(snapshot, c.target);
        EXPECT_EQ(got ? json::print(*got) : "failed: " + got.error(), c.want);
    }
}

// Each result holds the calls that could be read, the number of fragments taken out, and the
// remaining text. The count can exceed the calls: a call with an unknown parameter or an unclosed
// brace is removed from the text and counted, but not returned for running.
TEST(Describe, Prose) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view want;
    };
    // A fenced block counts as calls only if all its non-blank lines are calls; one line of prose
    // keeps the whole block as text. Bare calls need a line of their own, while backticks mark one
    // inside a sentence. For a repeated argument the first value wins, so target "s1" then "s2"
    // gives s1. Removing a call also closes the gap around it: "Now  **`cut("s1")`**  , then stop
    // !" becomes "Now, then stop!", whereas "OK ." on a line without a call keeps its space.
    const Case cases[] = {
        {"template markup", "<|tool_call>call:cut{target:<|\"|>s3<|\"|>}<tool_call|>",
         R"j({"calls":[{"arguments":{"target":"s3"},"name":"cut"}],"fragments":1,"text":""})j"},
        {"a bullet and a semicolon", "- cut(\"s3\");",
         R"j({"calls":[{"arguments":{"target":"s3"},"name":"cut"}],"fragments":1,"text":""})j"},
        {"strict names on their own line", "cutFillers()", R"j({"calls":[],"fragments":0,"text":"cutFillers()"})j"},
        {"an inline call", "I cut the intro `cut(\"s1\")` for you.",
         R"j({"calls":[{"arguments":{"target":"s1"},"name":"cut"}],"fragments":1,"text":"I cut the intro for you."})j"},
        {"an unknown parameter", "Done `cut({ target: \"s1\", bogus: 2 })` there.",
         R"j({"calls":[],"fragments":1,"text":"Done there."})j"},
        {"an unknown named argument after a positional one", "Done `cut(\"s1\", bogus: 3)` there.",
         R"j({"calls":[],"fragments":1,"text":"Done there."})j"},
        {"an unclosed markup call", "call:cut{target: \"s1\"", R"j({"calls":[],"fragments":1,"text":""})j"},
        {"a fenced block of calls", "```\ncut(\"s1\")\ntighten_pauses(0.3)\n```",
         R"j({"calls":[{"arguments":{"target":"s1"},"name":"cut"},{"arguments":{"max":0.3},"name":"tighten_pauses"}],"fragments":2,"text":""})j"},
        {"a fenced block with prose", "```\ncut(\"s1\")\nhello there\n```",
         R"j({"calls":[],"fragments":0,"text":"```\ncut(\"s1\")\nhello there\n```"})j"},
        {"letters before call:", "recall:cut{target: \"s1\"}",
         R"j({"calls":[],"fragments":0,"text":"recall:cut{target: \"s1\"}"})j"},
        {"blank lines", "\n\nOne.\n\n\n\nTwo.\n\n", R"j({"calls":[],"fragments":0,"text":"One.\n\nTwo."})j"},
        {"pairs", "cut target: s3, nth = 2",
         R"j({"calls":[{"arguments":{"nth":2.0,"target":"s3"},"name":"cut"}],"fragments":1,"text":""})j"},
        {"a digit first", "3cut(\"s1\")", R"j({"calls":[],"fragments":0,"text":"3cut(\"s1\")"})j"},
        // Characters of several bytes before, around and inside calls.
        {"non-ASCII prose and quotes",
         "Voil\xC3\xA0 \xE2\x80\x94 I cut `cut(\"s1\")` and `cut target: \xE2\x80\x9Cs2\xE2\x80\x9D`.",
         "{\"calls\":[{\"arguments\":{\"target\":\"s1\"},\"name\":\"cut\"},{\"arguments\":{\"target\":\"s2\"},"
         "\"name\":\"cut\"}],\"fragments\":2,\"text\":\"Voil\xC3\xA0 \xE2\x80\x94 I cut and.\"}"},
        {"wide spaces and carriage returns", "\xE3\x80\x80- cut(\"s1\");\xC2\xA0\r\nDone.\r\n",
         R"j({"calls":[{"arguments":{"target":"s1"},"name":"cut"}],"fragments":1,"text":"Done."})j"},
        {"ill-formed bytes read as U+FFFD", "\xff cut(\"s1\")\ncut(\"s\xC3\")",
         "{\"calls\":[{\"arguments\":{\"target\":\"s\xEF\xBF\xBD\"},\"name\":\"cut\"}],\"fragments\":1,"
         "\"text\":\"\xEF\xBF\xBD cut(\\\"s1\\\")\"}"},
        {"escapes in an argument", R"j(cut("a\"b\\c\u0001"))j",
         R"j({"calls":[{"arguments":{"target":"a\"b\\c\u0001"},"name":"cut"}],"fragments":1,"text":""})j"},
        {"calls at both ends of a line", "`cut(\"s1\")` first, then last `cut(\"s2\")`",
         R"j({"calls":[{"arguments":{"target":"s1"},"name":"cut"},{"arguments":{"target":"s2"},"name":"cut"}],"fragments":2,"text":"first, then last"})j"},
        {"markup calls side by side",
         R"j(call:cut{target:<|"|>s1<|"|>}call:cut{target:<|"|>s2<|"|>} and xcall:cut{target: "s3"})j",
         R"j({"calls":[{"arguments":{"target":"s1"},"name":"cut"},{"arguments":{"target":"s2"},"name":"cut"}],"fragments":2,"text":"and xcall:cut{target: \"s3\"}"})j"},
        {"a block whose last line is prose", "```\ncut(\"s1\")\n\ncut(\"s2\")\nNot a call.\n```",
         R"j({"calls":[],"fragments":0,"text":"```\ncut(\"s1\")\n\ncut(\"s2\")\nNot a call.\n```"})j"},
        {"an unclosed block of calls to the end", "```\ncut(\"s1\")\n\ntighten_pauses(0.3)",
         R"j({"calls":[{"arguments":{"target":"s1"},"name":"cut"},{"arguments":{"max":0.3},"name":"tighten_pauses"}],"fragments":2,"text":""})j"},
        {"a repeated name", R"j(cut({target: "s1", target: "s2"}))j",
         R"j({"calls":[{"arguments":{"target":"s1"},"name":"cut"}],"fragments":1,"text":""})j"},
        {"markers inside markers", R"j(<|tool_<|tool_call>call>call:cut{target:<|"|>s1<|"|>}<tool_<tool_call|>call|>)j",
         R"j({"calls":[{"arguments":{"target":"s1"},"name":"cut"}],"fragments":1,"text":"<|toolcall><toolcall|>"})j"},
        {"a list item of a call", "Plan:\n\n- `cut(\"s1\")`\n\nOK .",
         R"j({"calls":[{"arguments":{"target":"s1"},"name":"cut"}],"fragments":1,"text":"Plan:\n\nOK ."})j"},
        {"several arguments, out of order and repeated",
         "Fixed `fix({to: 'b', from: 'a', target: 's2', to: 'c'})`, styled:\nstyle_text(\"t1\", 40, 0.5, \"top\", 1, "
         "2, 3)",
         R"j({"calls":[{"arguments":{"from":"a","target":"s2","to":"b"},"name":"fix"},{"arguments":{"id":"t1","position":"top","scale":3.0,"size":40.0,"width":0.5,"x":1.0,"y":2.0},"name":"style_text"}],"fragments":2,"text":""})j"},
        {"emphasis and spaced punctuation", "Now  **`cut(\"s1\")`**  , then stop !",
         R"j({"calls":[{"arguments":{"target":"s1"},"name":"cut"}],"fragments":1,"text":"Now, then stop!"})j"},
    };
    for (const Case& c : cases) {
        // Names the failing case, which the compared JSON alone would not identify.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::print(prose::prose(prose::read_tool_calls(c.text))), c.want);
    }
}

// A call of one quoted plain argument is read without the program reader; it reads as the reader reads the
// same call spaced out (which the reader alone takes), for every quote and on both sides of plainness.
TEST(ProseCalls, OneQuotedArgumentReadsAsTheReaderReadsIt) {
    // The first entries are plain quoted strings, including empty ones and ones holding the other
    // kind of quote. Then come characters that test the limits of plainness: dollar, backtick,
    // escapes, a tab, a control byte and a non-ASCII letter. The last row is not one quoted
    // argument at all, or is malformed.
    const char* const arguments[] = {
        "('s1')",    "(\"s1\")", "('')",      "(\"\")",    "('a b.c-d')", "('a\"b')",  "(\"a'b\")",
        "('$x')",    "('`x`')",  "('a\\'b')", "('a\\nb')", "('a\tb')",    "('a\x7f')", "('caf\xC3\xA9')",
        "('s1', 2)", "('s1'",    "(s1)",      "('s1\")",   "(')",         "('''')",    "('a'+'b')",
    };
    // The names expect different things: cut takes a text target, tighten_pauses a number and fix
    // several texts. The same quoted argument can therefore be right for one and wrong for
    // another, and both readings must agree on that too.
    const char* const names[] = {"cut", "tighten_pauses", "fix", "undo"};
    // Reduces an outcome to comparable text. A broken call and no call stay distinct, so the two
    // readings must also agree on how they fail.
    const auto shown = [](const prose::CallOutcome& outcome) -> std::string {
        if (const auto* call = std::get_if<prose::FoundCall>(&outcome))
            return std::string(call->op->name) + call->arguments();
        return std::holds_alternative<prose::BrokenCall>(outcome) ? "broken" : "none";
    };
    for (const char* name : names) {
        for (const std::string_view given : arguments) {
            const std::string call = name + std::string(given);
            SCOPED_TRACE(call);
            // "( x )": the same arguments, spaced so that only the reader reads them.
            const bool closed = given.ends_with(')');
            // Drops the outer parentheses and puts them back with spaces inside: "('s1')" becomes
            // "( 's1' )". An unclosed "('s1'" becomes "( 's1'" and stays unclosed, so the spacing
            // does not repair a malformed call.
            const std::string spaced = std::string(name) + "( " +
                                       std::string(given.substr(1, given.size() - (closed ? 2 : 1))) +
                                       (closed ? " )" : "");
            // Neither side is a fixed expectation, so this shows only that the two readings match;
            // the cases in the Prose test pin what a call should read as.
            EXPECT_EQ(shown(prose::parse_call(call, true)), shown(prose::parse_call(spaced, true)));
        }
    }
}

}  // namespace
}  // namespace tessary::agent
