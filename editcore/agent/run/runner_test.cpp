/*
 * Checks run_op and the argument readers by parsing short calls written as text and comparing the
 * exact sentences or values that come back. The Runner tests go through the whole path from name
 * to planner, mostly as tables of calls with their expected messages, while most OpArguments tests
 * bind a call and ask a reader directly. Projects are built in memory from a talk whose sentences
 * repeat the same few words, so occurrences, pauses and lengths can be counted by hand.
 */
#include "editcore/agent/run/runner.hpp"

#include <gtest/gtest.h>

#include <string>

#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/agent/run/op_arguments.hpp"

namespace tessary::agent::ops {
namespace {

using plan::testing::snapshot_of;
using plan::testing::talk_project;

// Three clips c1 to c3 over one talk of four sentences of three words.
timeline::Project three_clip_project() {
    // The talk's four sentences last 1.4 s each, 5.6 s in all, and the two added clips last 2 s
    // each. That makes the 9.6 s that fit_length reports below, and the 7.6 s left once c2 is
    // removed. Calls address the clips as c1 to c3, not by the ids "B" and "C" given here.
    auto project = talk_project(4, 3);
    project.main.push_back(timeline::testing::clip("B", "a1", timeline::testing::span(0, 20, 10)));
    project.main.push_back(timeline::testing::clip("C", "a1", timeline::testing::span(20, 40, 10)));
    return project;
}

// A project the plan refuses is recorded with its error text, and value() then throws, so no test
// goes on with a plan that was not made.
plan::Plan plan_of(timeline::Project project) {
    auto plan = plan::Plan::create(snapshot_of(std::move(project)));
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error());
    return std::move(plan).value();
}

// The text must hold exactly one statement and that must be a call; std::get throws for another
// kind. The call is returned by value because the parsed program ends with this function.
parse::Call call_of(std::string_view text) {
    auto program = parse::parse_program(text);
    EXPECT_TRUE(program && program->size() == 1) << text;
    return std::get<parse::Call>(program->front().data);
}

std::expected<std::string, std::string> run_text(plan::Plan& plan, std::string_view text) {
    const parse::Call call = call_of(text);
    return run_op(plan, call.name, call.args);
}

// The step message, or the failure marked as one.
std::string message_of(const std::expected<std::string, std::string>& outcome) {
    // The prefix lets one expected column cover both outcomes, and keeps a failure from passing as
    // a step message with the same words.
    return outcome ? *outcome : "failed: " + outcome.error();
}

// The binding of a call to its operation, for the argument readers.
Binding binding_of(std::string_view text) {
    // Follows the first steps of run_op but leaves out check_names and the planner, so a reader's
    // result can be looked at by itself. A failed binding is recorded and replaced by an empty
    // one, so the test carries on.
    const parse::Call call = call_of(text);
    const OpSpec* op = find_op(call.name);
    EXPECT_NE(op, nullptr);
    auto binding = bind_args(*op, call.args);
    EXPECT_TRUE(binding.has_value()) << text;
    return binding.value_or(Binding{});
}

// The full list is compared, so adding, renaming or reordering an operation in the table means
// changing this text too.
TEST(Runner, UnknownOperationListsEveryName) {
    auto plan = plan_of(talk_project(2, 3));
    EXPECT_EQ(run_text(plan, R"(cuts("s3"))").error(),
              "Unknown operation cuts. Available: cut, cut_fillers, keep_only, restore, fix, hide_caption, "
              "tighten_pauses, remove_dead_air, fit_length, make_rough_reel, set_pause, move, split, mute, set_clip, "
              "reframe, move_clip, add_text, edit_text, style_text, remove, caption_break, format, captions, rename");
    // A hyphen is not accepted between words, although the CutFillers spelling is accepted further
    // down. The first 35 characters are enough to show the name repeated as written.
    EXPECT_EQ(run_op(plan, "cut-fillers", {}).error().substr(0, 35), "Unknown operation cut-fillers. Avai");
}

// Calls each operation with no arguments. An operation without a branch would abort the test
// program instead of failing an expectation.
TEST(Runner, EveryOperationHasABranch) {
    for (const OpSpec& op : OPS) {
        SCOPED_TRACE(std::string(op.name));
        auto plan = plan_of(talk_project(2, 3));
        const auto outcome = run_op(plan, op.name, {});
        // Both a step message and a refusal are fine here: tighten_pauses runs on its default,
        // while remove answers "missing id". Only an unknown name counts as a failure.
        EXPECT_FALSE(!outcome && outcome.error().starts_with("Unknown operation"));
    }
}

// All cases share one plan, which works because a refusal must leave it as it was; the checks
// after the loop confirm that for the whole table.
TEST(Runner, RefusalsBeforeThePlanner) {
    auto plan = plan_of(three_clip_project());
    struct Case {
        std::string_view call;
        std::string_view want;
    };
    // Numbers and texts are held to different rules in move_clip: the number 2.5 is refused as not
    // whole, while the text "2.7" is cut to 2 in MoveClipPositions. The upper bound 3 in these
    // messages is the clip count of the project.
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
    const auto before = plan.snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call));
        const auto outcome = run_text(plan, c.call);
        // ASSERT ends the test at once, because reading error() from a successful outcome is
        // undefined.
        ASSERT_FALSE(outcome.has_value()) << *outcome;
        EXPECT_EQ(outcome.error(), c.want);
    }
    // The snapshot shows that the project is the same, and the empty command list that no step was
    // recorded either.
    EXPECT_EQ(plan.snapshot(), before);
    EXPECT_TRUE(plan.commands().empty());
}

// Every operation reaches its planner, each on a fresh plan of the same project.
TEST(Runner, EveryOperationReachesItsPlanner) {
    struct Case {
        std::string_view call;
        std::string_view want;  // the step message, or "failed: " and the failure
    };
    // A planner's own failure counts as reaching it. The project holds no texts, so "No text named
    // t1" shows that the id, and for edit_text the start s2, got through the reads. The blank
    // `keep` of fit_length means no sentences to keep. "last" becomes position 3, where c3 already
    // stands, and the move is still reported.
    const Case cases[] = {
        {R"(tighten_pauses())", "Shortened 6 pause(s) to 0.4 s."},
        {R"(ops.tightenPauses("0.3s"))", "Shortened 6 pause(s) to 0.3 s."},
        {R"(remove_dead_air())",
         "failed: The sound of these clips has not been measured yet, so silence can't be found. Try again once the "
         "library has finished analyzing, or use tighten_pauses."},
        {R"(fit_length(30, "  "))", "The video is already 9.6 s, within 30 s; nothing changed."},
        {R"(make_rough_reel(["a1"]))",
         "Added a 1.1 s rough reel from Asset a1 at the end of the reel: kept 1 sentence(s); dropped 3 earlier "
         "take(s): \u201Cword word end.\u201D (Asset a1), \u201Cword word end.\u201D (Asset a1), \u201Cword word "
         "end.\u201D (Asset a1); cut 0 filler word(s); dead air was left in, because the sound hasn't been measured "
         "yet."},
        {R"(mute("C2, c3"))", "Muted c2, c3."},
        {R"(set_clip("c1", { sound: false }))", "Updated c1."},
        {R"(reframe("c1", "on"))", "c1 now follows its subject."},
        {R"(move_clip("c3", "last"))", "Moved c3 to position 3."},
        {R"(add_text("Hello"))", "Added text \"Hello\" at 0.0 s."},
        {R"(edit_text("t1", { start: "s2" }))", "failed: No text named t1"},
        {R"(style_text("t1", 90))", "failed: No text named t1"},
        {R"(remove("c2"))", "Removed c2. The video is now 7.6 s."},
        {R"(format("Square"))", "The format is now square 1:1 (1080x1080)."},
        {R"(captions(false))", "Captions off."},
        {R"(rename("Trip"))", "Renamed to \"Trip\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call));
        // A new plan for each case keeps one edit from changing the next result: after
        // remove("c2") the lengths and clip names would differ.
        auto plan = plan_of(three_clip_project());
        EXPECT_EQ(message_of(run_text(plan, c.call)), c.want);
    }
}

TEST(Runner, WordOperationsReachTheirPlanners) {
    auto plan = plan_of(talk_project(2, 3));
    // The number 3 is neither text nor a list, so the planner gets no words. The call succeeds and
    // records no command, which lets the same plan serve the next call.
    EXPECT_EQ(message_of(run_text(plan, R"(cut_fillers({ words: 3 }))")), "No filler words found.");
    EXPECT_TRUE(plan.commands().empty());
    // The blank piece between the commas is dropped, leaving "word" and "end.". Each of the two
    // sentences reads "word word end.", so four and two matches make six.
    EXPECT_EQ(message_of(run_text(plan, R"(CutFillers("word, ,end."))")), "Cut 6 filler word(s).");
    // Six cut words make one command, not six.
    EXPECT_EQ(plan.commands().size(), 1u);
}

// The key of the sentence a view shows under the alias.
view::SentenceKey key_of(const view::ProjectView& view, std::string_view alias) {
    // The search runs through every clip, since an alias such as s4 does not tell which clip holds
    // the sentence. The qualified view::key_of is needed because this function hides that name
    // inside the namespace.
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences)
            if (sentence.alias == alias) return view::key_of(sentence);
    ADD_FAILURE() << "no sentence " << alias;
    // An empty key keeps the helper going after the recorded failure, so a comparison that uses it
    // may fail as well.
    return {};
}

TEST(Runner, SentenceTargets) {
    struct Case {
        std::string_view call;
        std::string_view want;  // the step message, or "failed: " and the failure
    };
    // Three sentences of "word word end." give six "word", hence the refusal that asks for nth.
    // With s2 named, 2.9 becomes 2 and is counted inside s2; with "all", the third "end." lies in
    // s3. keep_only takes its two separate arguments as one target. A list that mixes a clip with
    // sentences is refused for the clip. In move, "above" is refused though the anchor is good.
    // The length 4.2 s is three times 1.4 s.
    const Case cases[] = {
        {R"(Cut("s2"))", "Cut s2."},
        {R"(ops.cut("s2"))", "Cut s2."},
        {R"(cut("all"))", "Cut s1, s2, s3."},
        {R"(cut("s9"))", "failed: No sentence s9. Sentences are s1 to s3."},
        {R"(cut("ALL", { phrase: "word" }))",
         "failed: \"word\" occurs 6 times in the transcript, in s1, s2, s3. To cut the sentences that say it, cut "
         "target \"s1,s2,s3\" with no phrase; to cut only these words, name the sentence, add nearby words, or pass "
         "nth."},
        {R"(cut("s2", "word", 2.9))", "Cut \"word\" in s2."},
        {R"(cut("all", { phrase: "end.", nth: 3 }))", "Cut \"end.\" in s3."},
        {R"(keep_only("s1", "s3"))", "Cut every other sentence."},
        {R"(restore("s1"))", "Nothing was cut there."},
        {R"(hide_caption("s2", "end."))", "\"end.\" is hidden from captions and still plays."},
        {R"(hide_caption("s2"))", "failed: missing phrase"},
        {R"(hide_caption("all", "end."))", "\"end.\" is hidden from captions and still plays."},
        {R"(mute("c1,s4"))",
         "failed: c1 is a clip, not a sentence. For a whole clip use set_clip(\"c1\", { sound: false }) to mute it, "
         "set_clip(\"c1\", { picture: false }) to hide its video, move_clip to move it or remove to delete it."},
        {R"(mute("s1"))", "Updated s1."},
        {R"(set_pause("s1-s2", 0.2))", "Set 2 pause(s) to 0.2 s."},
        {R"(move("s3", "above", "s1"))", "failed: where must be before or after, not above"},
        {R"(move("s3", "before"))", "failed: missing anchor"},
        {R"(split("s2", { phrase: "end." }))", "Split c1 into two clips."},
        {R"(caption_break("s2"))",
         "failed: A caption already starts at \"word\", so nothing changed. To start one later, name the sentence "
         "or the words it should begin with."},
        {R"(fit_length(30, ["s1", "s2-s3"]))", "The video is already 4.2 s, within 30 s; nothing changed."},
        {R"(fit_length(30, "s7"))", "failed: No sentence s7. Sentences are s1 to s3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call));
        // restore("s1") can answer "Nothing was cut there." only on a plan that the earlier cuts
        // did not touch.
        auto plan = plan_of(talk_project(3, 3));
        EXPECT_EQ(message_of(run_text(plan, c.call)), c.want);
    }
}

// Two equal plans get the same edit through different operations, so their commands can be
// compared directly.
TEST(Runner, FixAndHideCaptionShareThePlanner) {
    auto fixed = plan_of(talk_project(2, 3));
    auto hidden = plan_of(talk_project(2, 3));
    EXPECT_EQ(message_of(run_text(fixed, R"(fix("s2", "end."))")),
              "Captions now read \"\" in s2 (the audio is unchanged).");
    EXPECT_TRUE(run_text(hidden, R"(hide_caption("s2", "end."))"));
    // Hiding a phrase has to record just what fix records when `to` is left out. The count that
    // follows makes sure the two lists are not equal merely by being empty.
    EXPECT_EQ(fixed.commands(), hidden.commands());
    ASSERT_EQ(fixed.commands().size(), 1u);

    // Upper-case "ALL" counts as all, and each of the two sentences holds one "end.", so both are
    // named in the message.
    auto everywhere = plan_of(talk_project(2, 3));
    EXPECT_EQ(message_of(run_text(everywhere, R"(fix("ALL", "end.", "stop."))")),
              "Captions now read \"stop.\" in s1, s2 (the audio is unchanged).");
}

TEST(OpArguments, SentenceReads) {
    auto plan = plan_of(talk_project(6, 2));
    // The readers and key_of work from this one view, so the expected keys and the keys read are
    // taken from the same state of the plan.
    const auto view = plan.refresh();

    // `where` is read without regard to case. With a single anchor sentence the first and the last
    // are the same, so the range in the next call is what tells the two apart.
    const auto before = read_move(plan, view, binding_of(R"(move("s4", "BEFORE", "s1"))"));
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE(before->after);
    EXPECT_EQ(before->anchor, key_of(view, "s1"));
    EXPECT_EQ(before->sentences, (Sentences{key_of(view, "s4")}));
    const auto after = read_move(plan, view, binding_of(R"(move("s4", "after", "s1-s3"))"));
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->after);
    EXPECT_EQ(after->anchor, key_of(view, "s3"));

    // A list entry may itself be a range: "s1" and "s4-s6" open into four keys, kept in order.
    const auto kept = read_fit_length(plan, view, binding_of(R"(fit_length(30, ["s1", "s4-s6"]))"));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->seconds, 30);
    EXPECT_EQ(kept->keep, (Sentences{key_of(view, "s1"), key_of(view, "s4"), key_of(view, "s5"), key_of(view, "s6")}));
    // A text of blanks counts as no `keep` at all, so it gives an empty list and not a refusal.
    EXPECT_TRUE(read_fit_length(plan, view, binding_of(R"(fit_length(30, "  "))"))->keep.empty());

    const auto paused = read_set_pause(plan, view, binding_of(R"(set_pause("s1-s3", 0.2))"));
    ASSERT_TRUE(paused) << paused.error();
    // The talk has one pause for each sentence, so the range s1-s3 gives three.
    EXPECT_EQ(paused->pauses.size(), 3u);
    EXPECT_EQ(paused->seconds, 0.2);

    EXPECT_EQ(std::get<Sentences>(*read_mute(plan, view, binding_of(R"(mute("s2"))"))),
              (Sentences{key_of(view, "s2")}));
}

// In an empty project "all" resolves to an empty list without being refused, for the target as
// well as the anchor. The anchor is the one that must give a sentence, so the message names it.
TEST(OpArguments, MoveAnchorWithoutSentences) {
    auto plan = plan_of(timeline::testing::empty_project());
    EXPECT_EQ(message_of(run_text(plan, R"(move("all", "after", "all"))")), "failed: The anchor all names no sentence");
}

TEST(OpArguments, SetPauseWithoutPauses) {
    auto project = talk_project(2, 3);
    // Pauses are removed from the transcript before the plan is made. The words stay, so s1-s2
    // still resolves and the call fails for its pauses, not for its target.
    std::erase_if(project.transcripts.front().atoms.edit(),
                  [](const timeline::Atom& atom) { return atom.kind == timeline::AtomKind::pause; });
    auto plan = plan_of(std::move(project));
    EXPECT_EQ(message_of(run_text(plan, R"(set_pause("s1-s2", 0.2))")), "failed: Those sentences have no pauses");
}

// The same argument gives clips or sentences depending on what it names. Clip ids come back
// lower-cased and without quotes, as "C2, 'c3'" shows, while one sentence in the list sends all of
// it to sentence resolution, which refuses c2.
TEST(OpArguments, MuteChoosesClipsOrSentences) {
    auto plan = plan_of(three_clip_project());
    const auto view = plan.refresh();
    EXPECT_EQ(std::get<std::vector<std::string>>(*read_mute(plan, view, binding_of(R"(mute("c2"))"))),
              (std::vector<std::string>{"c2"}));
    EXPECT_EQ(std::get<std::vector<std::string>>(*read_mute(plan, view, binding_of(R"(mute("C2, 'c3'"))"))),
              (std::vector<std::string>{"c2", "c3"}));
    EXPECT_EQ(read_mute(plan, view, binding_of(R"(mute("c2,s4"))")).error().substr(0, 24), "c2 is a clip, not a sent");
}

TEST(OpArguments, Defaults) {
    EXPECT_EQ(read_tighten_pauses({})->max, 0.4);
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
    // The reader passes -3 on as it stands, since placing a start is the text planner's work. A
    // bare true for the typewriter turns it on with the value 15.
    const auto typed = read_add_text(binding_of(R"(add_text("Hi", { start: -3, typewriter: true, position: "top" }))"));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->start, parse::Value{-3.0});
    EXPECT_EQ(typed->typewriter, (Typewriter{true, 15}));
    EXPECT_EQ(typed->position, "top");

    // Unlike add_text, which fills in 3 seconds, an edit leaves absent fields empty so that the
    // text's present values can be kept.
    const auto edited = read_edit_text(binding_of(R"(edit_text("t1"))"));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->typewriter, std::nullopt);
    EXPECT_EQ(edited->seconds, std::nullopt);
    EXPECT_EQ(read_format(binding_of(R"(format("Square"))")), timeline::OutputPreset::square);
    // Spaces around a name and the piece after the last comma are dropped, but the case of
    // "Bees.mov" is kept, unlike that of clip ids in mute.
    EXPECT_EQ(read_make_rough_reel(binding_of(R"(make_rough_reel(" a1 , Bees.mov,"))"))->sources,
              (std::vector<std::string>{"a1", "Bees.mov"}));
    // Only quoted entries count as names: the number 2 and the bare word c2 are passed over
    // without a refusal.
    EXPECT_EQ(read_make_rough_reel(binding_of(R"(make_rough_reel(["a1", 2, c2]))"))->sources,
              (std::vector<std::string>{"a1"}));
}

TEST(OpArguments, MoveClipPositions) {
    auto plan = plan_of(three_clip_project());
    const auto view = plan.refresh();
    // "last" and "end" are read as the number of clips, so the expected 3 below depends on this; a
    // different count ends the test here.
    ASSERT_EQ(view.clips.size(), 3u);
    struct Case {
        std::string_view call;
        std::uint64_t want;
    };
    // "2.7" is truncated to 2. "9" comes back as 9 although there are three clips, because the
    // reader leaves the upper bound to the planner. The bare word first works like a quoted one,
    // and "2s" is not a number.
    const Case cases[] = {
        {R"(move_clip("c3", "last"))", 3},      {R"(move_clip("c3", " END "))", 3}, {R"(move_clip("c1", first))", 1},
        {R"(move_clip("c3", "Beginning"))", 1}, {R"(move_clip("c3", "2.7"))", 2},   {R"(move_clip("c3", "-2"))", 0},
        {R"(move_clip("c3", "9"))", 9},         {R"(move_clip("c3", 2))", 2},       {R"(move_clip("c3", "2s"))", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call));
        const auto args = read_move_clip(view, binding_of(c.call));
        // An expected 0 is met in two ways: by a refusal with this message, or by a position of 0
        // that falls through to the comparison below.
        if (c.want == 0 && !args) {
            EXPECT_EQ(args.error(), "position must be a number from 1 to 3, \"first\" or \"last\"");
            continue;
        }
        ASSERT_TRUE(args) << args.error();
        EXPECT_EQ(args->position, c.want);
    }
}

}  // namespace
}  // namespace tessary::agent::ops
