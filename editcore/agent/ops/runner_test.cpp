/*
 * Runs calls written as plan text against small talk projects and checks the resulting message,
 * the recorded commands or the arguments read. The Runner tests send text through parse_program
 * and run_op, while the OpArguments tests stop earlier: binding_of joins a call to its operation
 * and the read_ functions turn that binding into typed values. Failures are compared by their full
 * wording, so a changed message has to be changed here too. Several tests run many calls on one
 * plan, which makes the order of calls and checks matter.
 */
#include "editcore/agent/ops/runner.hpp"

#include <gtest/gtest.h>

#include <string>

#include "editcore/agent/ops/op_arguments.hpp"
#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/plan/test_plan_projects.hpp"

namespace tessary::ops {
namespace {

using plan::testing::snapshot_of;
using plan::testing::talk_project;

// Three clips c1 to c3 over one talk of four sentences of three words.
timeline::Project three_clip_project() {
    // The project already holds the clip that becomes c1; the two clips appended here follow it as
    // c2 and c3.
    auto project = talk_project(4, 3);
    project.main.push_back(timeline::testing::clip("B", "a1", timeline::testing::span(0, 20, 10)));
    project.main.push_back(timeline::testing::clip("C", "a1", timeline::testing::span(20, 40, 10)));
    return project;
}

// EXPECT is used in these helpers because a fatal ASSERT returns without a value, which does not
// compile in a function that returns one.
plan::Plan plan_of(timeline::Project project) {
    auto plan = plan::Plan::create(snapshot_of(std::move(project)));
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error());
    return std::move(plan).value();
}

// The text must hold exactly one statement, and that statement must be a call, since std::get asks
// for that alternative. The call is returned by value because the parsed program ends with this
// function.
parse::Call call_of(std::string_view text) {
    auto program = parse::parse_program(text);
    EXPECT_TRUE(program && program->size() == 1) << text;
    return std::get<parse::Call>(program->front().data);
}

// The name is passed on as written, not as the table spells it, which is why an unknown name comes
// back unchanged in its error.
std::expected<std::string, std::string> run_text(plan::Plan& plan, std::string_view text) {
    const parse::Call call = call_of(text);
    return run_op(plan, call.name, call.args);
}

// The step message, or the failure marked as one.
std::string message_of(const std::expected<std::string, std::string>& outcome) {
    return outcome ? *outcome : "failed: " + outcome.error();
}

// The binding of a call to its operation, for the argument readers.
Binding binding_of(std::string_view text) {
    const parse::Call call = call_of(text);
    // Going through find_op lets a test write any spelling the lookup accepts.
    const OpSpec* op = find_op(call.name);
    EXPECT_NE(op, nullptr);
    auto binding = bind_args(*op, call.args);
    EXPECT_TRUE(binding.has_value()) << text;
    // After a recorded bind failure an empty binding is returned, so the helper still has a value
    // to give.
    return binding.value_or(Binding{});
}

TEST(Runner, UnknownOperationListsEveryName) {
    auto plan = plan_of(talk_project(2, 3));
    EXPECT_EQ(run_text(plan, R"(cuts("s3"))").error(),
              "Unknown operation cuts. Available: cut, cut_fillers, keep_only, restore, fix, hide_caption, "
              "tighten_pauses, remove_dead_air, fit_length, make_rough_reel, set_pause, move, split, mute, set_clip, "
              "reframe, move_clip, add_text, edit_text, style_text, remove, caption_break, format, captions, rename");
    // run_op is called directly, so this name does not pass through the parser. The 35 characters
    // are "Unknown operation " (18), the name (11), ". " (2) and "Avai" (4), enough to show that
    // the list follows.
    EXPECT_EQ(run_op(plan, "cut-fillers", {}).error().substr(0, 35), "Unknown operation cut-fillers. Avai");
}

TEST(Runner, RefusalsBeforeThePlanner) {
    auto plan = plan_of(three_clip_project());
    struct Case {
        std::string_view call;
        std::string_view want;
    };
    // The refusals cover too many arguments, unknown parameter names, missing values, wrong kinds
    // and values out of range. An empty object and an empty call differ: cut({}) reports the kind
    // of target, keep_only() reports it missing. The upper bound 3 in the move_clip messages is
    // the number of clips in this project. Those messages also differ by kind: the numbers 2.5 and
    // 0 are told "a whole number", the text "second" is told "a number".
    const Case cases[] = {
        {R"(restore("s1", 2))", "restore takes at most 1 arguments"},
        {R"(cut({ target: "s3", phras: "um" }))", "cut has no parameter phras; it takes target, phrase, nth"},
        {R"(cut({}))", "target must be a string"},
        {R"(keep_only())", "missing target"},
        {R"(fix("all"))", "missing from"},
        {R"(captions({}))", "missing show"},
        {R"(captions("maybe"))", "show must be true or false"},
        {R"(fit_length())", "missing seconds"},
        {R"(reframe("c1"))", "missing on"},
        {R"(move_clip("c3"))", "missing position"},
        {R"(move_clip("c3", 2.5))", "position must be a whole number from 1 to 3, \"first\" or \"last\""},
        {R"(move_clip("c3", 0))", "position must be a whole number from 1 to 3, \"first\" or \"last\""},
        {R"(move_clip("c3", "second"))", "position must be a number from 1 to 3, \"first\" or \"last\""},
        {R"(move_clip({ position: "last" }))", "missing clip"},
        {R"(make_rough_reel({ sources: 3 }))", "sources must be a list of video names or ids"},
        {R"(format("4x5"))",
         "Unknown format \"4x5\"; the formats are portrait (9:16), vertical45 (4:5), square (1:1) and landscape "
         "(16:9)"},
        {R"(add_text("Hello", { seconds: 0 }))",
         "seconds must be more than 0, not 0; leave it out to keep the current length"},
        {R"(add_text({ seconds: 2 }))", "missing text"},
        {R"(edit_text("t1", { typewriter: "fast" }))", "typewriter must be a number"},
        {R"(style_text("t1", "big"))", "size must be a number"},
        {R"(set_clip("c1", { volume: "loud" }))", "volume must be a number"},
        {R"(set_clip("c1", "muted"))", "sound must be true or false"},
        {R"(tighten_pauses("short"))", "max must be a number"},
        {R"(remove())", "missing id"},
        {R"(rename({ title: true }))", "title must be a string"},
    };
    // Taken before the loop, because one plan serves all the cases: a refused call that changed
    // anything would show in the comparison after it.
    const auto before = plan.snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call));
        const auto outcome = run_text(plan, c.call);
        // If a call succeeds against expectation, its step message is printed and the test ends,
        // since error() may be read only on a failure.
        ASSERT_FALSE(outcome.has_value()) << *outcome;
        EXPECT_EQ(outcome.error(), c.want);
    }
    EXPECT_EQ(plan.snapshot(), before);
    EXPECT_TRUE(plan.commands().empty());
}

// Operations whose planners come later read their arguments completely, then say so.
TEST(Runner, LaterOperationsReadThenSayNotAvailable) {
    auto plan = plan_of(three_clip_project());
    // The arguments are valid but written in varied ways, such as a blank keep list, an upper-case
    // clip id, a duration with a unit and "on" for true. An argument that could not be read would
    // give another message and fail its line. So would an operation that starts to do its work,
    // and its call then has to leave this list.
    const std::string_view calls[] = {
        R"(tighten_pauses())",          R"(ops.tightenPauses("0.3s"))", R"(remove_dead_air())",
        R"(fit_length(30, "  "))",      R"(make_rough_reel(["a1"]))",   R"(mute("C2, c3"))",
        R"(set_clip("c1", { sound: false }))", R"(reframe("c1", "on"))", R"(move_clip("c3", "last"))",
        R"(add_text("Hello"))",         R"(edit_text("t1", { start: "s2" }))", R"(style_text("t1", 90))",
        R"(remove("c2"))",              R"(format("Square"))",          R"(captions(false))",
        R"(rename("Trip"))",
    };
    for (std::string_view text : calls) {
        SCOPED_TRACE(std::string(text));
        const auto outcome = run_text(plan, text);
        ASSERT_FALSE(outcome.has_value());
        // The expected name comes from the table, so "ops.tightenPauses" must be reported as
        // tighten_pauses.
        const std::string name(find_op(call_of(text).name)->name);
        EXPECT_EQ(outcome.error(), name + " is not available yet");
    }
}

TEST(Runner, WordOperationsReachTheirPlanners) {
    auto plan = plan_of(talk_project(2, 3));
    // A number given for words is not refused: the call succeeds, finds nothing and records no
    // command. That has to be checked before the next call, which adds one to the same plan.
    EXPECT_EQ(message_of(run_text(plan, R"(cut_fillers({ words: 3 }))")), "No filler words found.");
    EXPECT_TRUE(plan.commands().empty());
    // Two sentences of three words make six, and the comma-separated list takes them all, its
    // blank middle piece doing no harm. The six cuts are recorded as a single command.
    EXPECT_EQ(message_of(run_text(plan, R"(CutFillers("word, ,end."))")), "Cut 6 filler word(s).");
    EXPECT_EQ(plan.commands().size(), 1u);
}

TEST(OpArguments, Defaults) {
    // An empty binding stands for a call without arguments, so the value read is the default.
    EXPECT_EQ(read_tighten_pauses({})->max, 0.4);
    // A number may come as text with a unit: "0.3s" reads as 0.3.
    EXPECT_EQ(read_tighten_pauses(binding_of(R"(tighten_pauses("0.3s"))"))->max, 0.3);
    EXPECT_EQ(read_remove_dead_air({})->pad, 0.1);
    EXPECT_EQ(read_remove_dead_air(binding_of("remove_dead_air({ pad: 0.25 })"))->pad, 0.25);

    const auto added = read_add_text(binding_of(R"(add_text("Hello"))"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->start, std::nullopt);
    EXPECT_EQ(added->text, "Hello");
    EXPECT_EQ(added->seconds, 3);
    EXPECT_EQ(added->typewriter, Typewriter{});
    EXPECT_EQ(added->position, std::nullopt);
    const auto typed = read_add_text(binding_of(R"(add_text("Hi", { start: -3, typewriter: true, position: "top" }))"));
    ASSERT_TRUE(typed);
    // The start is kept as the value that was written, and a negative one is not refused at this
    // stage.
    EXPECT_EQ(typed->start, parse::Value{-3.0});
    // A plain true carries no number of its own, so 15 is filled in.
    EXPECT_EQ(typed->typewriter, (Typewriter{true, 15}));
    EXPECT_EQ(typed->position, "top");

    const auto edited = read_edit_text(binding_of(R"(edit_text("t1"))"));
    ASSERT_TRUE(edited);
    // Here an absent argument stays empty, where add_text fills in 3 seconds and a default
    // Typewriter. An edit can thus tell a setting that was not mentioned from one that was given.
    EXPECT_EQ(edited->typewriter, std::nullopt);
    EXPECT_EQ(edited->seconds, std::nullopt);
    EXPECT_EQ(read_format(binding_of(R"(format("Square"))")), timeline::OutputPreset::square);
    // The text is split at commas and trimmed, the trailing comma adds no empty name, and letter
    // case is kept.
    EXPECT_EQ(read_make_rough_reel(binding_of(R"(make_rough_reel(" a1 , Bees.mov,"))"))->sources,
              (std::vector<std::string>{"a1", "Bees.mov"}));
    // Items that are not strings are dropped without an error: the number 2 and the bare word c2
    // go, "a1" stays.
    EXPECT_EQ(read_make_rough_reel(binding_of(R"(make_rough_reel(["a1", 2, c2]))"))->sources,
              (std::vector<std::string>{"a1"}));
}

TEST(OpArguments, MoveClipPositions) {
    auto plan = plan_of(three_clip_project());
    // The reader takes the current view because the allowed range in its message depends on the
    // number of clips.
    const auto view = plan.refresh();
    ASSERT_EQ(view.clips.size(), 3u);
    struct Case {
        std::string_view call;
        std::uint64_t want;
    };
    // Numbers written as text are read more loosely than plain ones: "2.7" becomes 2, while the
    // number 2.5 is refused in the Runner cases. "9" passes through as 9 although there are three
    // clips, so the reader does not cap a position at the clip count.
    const Case cases[] = {
        {R"(move_clip("c3", "last"))", 3},    {R"(move_clip("c3", " END "))", 3}, {R"(move_clip("c1", first))", 1},
        {R"(move_clip("c3", "Beginning"))", 1}, {R"(move_clip("c3", "2.7"))", 2},  {R"(move_clip("c3", "-2"))", 0},
        {R"(move_clip("c3", "9"))", 9},       {R"(move_clip("c3", 2))", 2},      {R"(move_clip("c3", "2s"))", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call));
        const auto args = read_move_clip(view, binding_of(c.call));
        // A want of 0 is met either by a refusal with exactly this message or by a position read
        // as 0; any other want needs a successful read.
        if (c.want == 0 && !args) {
            EXPECT_EQ(args.error(), "position must be a number from 1 to 3, \"first\" or \"last\"");
            continue;
        }
        ASSERT_TRUE(args) << args.error();
        EXPECT_EQ(args->position, c.want);
    }
}

}  // namespace
}  // namespace tessary::ops
