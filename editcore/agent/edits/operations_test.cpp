// The pause, arrangement, clip, text and caption operations through the runner, each row on a fresh plan of
// one clip of five three-word sentences (0.3 s a word, 0.5 s of pause after each): 7 s in all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "editcore/agent/edits/clips.hpp"
#include "editcore/agent/plan/test_plan_projects.hpp"

namespace tessary::agent::plan {
namespace {

using testing::plan_from;
using testing::run_call;
using testing::talk_project;

// The sentence aliases of each clip of the plan's view, as "[s1 s2] [s3]".
std::string clips_of(Plan& plan) {
    // Refreshing here shows the plan after its latest commit. Sentences keep their aliases when
    // they move, so the printed order reveals the rearrangement: moving s5 after s2 gives "[s1 s2]
    // [s5] [s3 s4]", three clips cut from one.
    std::string out;
    for (const auto& clip : plan.refresh().clips) {
        out += out.empty() ? "[" : " [";
        for (std::size_t i = 0; i < clip.sentences.size(); ++i) out += (i > 0 ? " " : "") + clip.sentences[i].alias;
        out += clip.sound ? "]" : " muted]";
    }
    return out;
}

// Each row checks the message of its last call and, where the message can't prove the effect, the
// plan as well. Messages that begin with "failed: " are errors: the runner adds that prefix to the
// text an operation returns.
TEST(Operations, MessagesAndEffects) {
    struct Row {
        const char* name;
        std::vector<std::string> calls;  // run in order; the last one's message is checked
        std::string want;
        // Left empty where the message says enough. It runs on the same plan after the calls.
        std::function<void(Plan&)> check = nullptr;
    };
    // The times follow from the project: a sentence takes 3 x 0.3 + 0.5 = 1.4 s, so s2 starts at
    // 1.4 s and five sentences last 7.0 s. A 3 s text at 5.0 would end at 8.0, which makes 4.0 the
    // latest start. Counting commands() catches what a message hides: editing a text to the words
    // it already has answers "Updated t1." yet leaves just the one command of add_text.
    const Row rows[] = {
        {"move inside one clip",
         {R"(move("s5", "after", "s2"))"},
         "Moved.",
         [](Plan& plan) { EXPECT_EQ(clips_of(plan), "[s1 s2] [s5] [s3 s4]"); }},
        {"move relative to itself",
         {R"(move("s1", "before", "s1-s2"))"},
         "failed: A sentence cannot move relative to itself"},
        {"split at a clip's start", {R"(split("s1"))"}, "s1 already starts a clip."},
        {"split",
         {R"(split("s3"))"},
         "Split c1 into two clips.",
         [](Plan& plan) { EXPECT_EQ(clips_of(plan), "[s1 s2] [s3 s4 s5]"); }},
        {"mute sentences",
         {R"(mute("s3"))"},
         "Updated s3.",
         [](Plan& plan) { EXPECT_EQ(clips_of(plan), "[s1 s2] [s3 muted] [s4 s5]"); }},
        {"a text counted from the end",
         {R"(add_text("Hi", { start: -3 }))"},
         "Added text \"Hi\" at -3.0 s.",
         [](Plan& plan) {
             const auto texts = plan.refresh().texts;
             // Guards the texts[0] reads below. A failed ASSERT returns from this lambda only, so
             // the remaining rows still run.
             ASSERT_EQ(texts.size(), 1u);
             // A start of -3 counts back from the end: 7.0 - 3.0 = 4.0, and the 3 s text then ends
             // exactly with the video.
             EXPECT_NEAR(texts[0].start, 4.0, 1e-9);
             EXPECT_NEAR(texts[0].seconds, 3.0, 1e-9);
         }},
        {"a text past the end",
         {R"(add_text("Hi", { start: 5 }))"},
         "failed: a 3.0 s text at 5.0 s runs past the end of the video (7.0 s). Start at 4.0 or use start: -3.0."},
        {"a text at a sentence", {R"(add_text("Hi", { start: "s2" }))"}, "Added text \"Hi\" at 1.4 s."},
        {"the same words again",
         {R"(add_text("Hi"))", R"(edit_text("t1", { text: "Hi" }))"},
         "Updated t1.",
         [](Plan& plan) { EXPECT_EQ(plan.commands().size(), 1u); }},
        {"a text moved",
         {R"(add_text("Hi"))", R"(edit_text("t1", { start: 2, position: "top" }))"},
         "Updated t1.",
         [](Plan& plan) {
             const auto texts = plan.refresh().texts;
             // Still one text: the edit changes t1 in place instead of adding a second.
             ASSERT_EQ(texts.size(), 1u);
             EXPECT_NEAR(texts[0].start, 2.0, 1e-9);
             EXPECT_NEAR(texts[0].position_y, 0.2, 1e-9);
         }},
        {"a style out of range",
         {R"(add_text("Hi"))", R"(style_text("t1", { size: 90, x: 1.5 }))"},
         "failed: x is a fraction of the video (0 = left/top, 1 = right/bottom), not 1.5",
         [](Plan& plan) { EXPECT_EQ(plan.commands().size(), 1u); }},
        {"a style already there",
         {R"(add_text("Hi"))", R"(style_text("t1", { position: "center" }))"},
         "t1 already looks like that."},
        {"no text", {R"(edit_text("t4", { text: "x" }))"}, "failed: No text named t4"},
        {"remove a text", {R"(add_text("Hi"))", R"(remove("t1"))"}, "Removed t1. The video is now 7.0 s."},
        {"a caption where one starts",
         {R"(caption_break("s1"))"},
         "failed: A caption already starts at \"word\", so nothing changed. To start one later, name the sentence or "
         "the words it should begin with.",
         [](Plan& plan) { EXPECT_TRUE(plan.commands().empty()); }},
        {"captions on again",
         {R"(captions(true))"},
         "Captions are already on.",
         [](Plan& plan) { EXPECT_TRUE(plan.commands().empty()); }},
        {"captions off", {R"(captions(false))"}, "Captions off."},
        {"rename to the title it has",
         {R"(rename("Trip"))", R"(rename("Trip"))"},
         "The title is already \"Trip\".",
         [](Plan& plan) { EXPECT_EQ(plan.commands().size(), 1u); }},
        {"volume as a percentage",
         {R"(set_clip("c1", { volume: 50 }))"},
         "Updated c1.",
         [](Plan& plan) { EXPECT_EQ(plan.snapshot().project.main[0].volume, 0.5); }},
        {"volume that is no number",
         {R"(set_clip("c1", { volume: "nan" }))"},
         "failed: volume must be a number from 0 to 1, not nan",
         [](Plan& plan) { EXPECT_TRUE(plan.commands().empty()); }},
        // The runner sends "c1, c9" down the sentence path (not every piece is a clip); the clip planner itself
        // puts the plan back when one of its clips is unknown.
        {"mute of clips all or nothing",
         {R"(split("s3"))"},
         "Split c1 into two clips.",
         [](Plan& plan) {
             // Called directly, so the error comes without the runner's "failed: " prefix. c1 is
             // muted before c9 is looked up, which makes this a test of the restore and not just
             // of the lookup.
             const auto muted = mute_clips(plan, {"c1", "c9"});
             ASSERT_FALSE(muted.has_value());
             EXPECT_EQ(muted.error(), "No clip c9; clips are c1, c2");
             // No "muted" mark on the first clip shows that its sound is back on.
             EXPECT_EQ(clips_of(plan), "[s1 s2] [s3 s4 s5]");
             // The one command left is the split: the restore goes back to the state before
             // mute_clips, not to an empty plan.
             EXPECT_EQ(plan.commands().size(), 1u);
         }},
        {"mute of clips",
         {R"(split("s3"))", R"(mute("C2"))"},
         "Muted c2.",
         [](Plan& plan) { EXPECT_EQ(clips_of(plan), "[s1 s2] [s3 s4 s5 muted]"); }},
        {"move a clip",
         {R"(split("s3"))", R"(move_clip("c2", "first"))"},
         "Moved c2 to position 1.",
         [](Plan& plan) { EXPECT_EQ(clips_of(plan), "[s3 s4 s5] [s1 s2]"); }},
        {"fixed crop already", {R"(reframe("c1", false))"}, "c1 already uses its fixed crop."},
        {"remove what is not there",
         {R"(remove("c9"))"},
         "failed: No clip, text or overlay named c9. To cut speech use cut."},
        {"format already", {R"(format("9:16"))"}, "The format is already portrait 9:16 (1080x1920)."},
        {"rename",
         {R"(rename("Trip"))"},
         "Renamed to \"Trip\".",
         [](Plan& plan) { EXPECT_EQ(plan.snapshot().project.title, "Trip"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new plan for each row keeps aliases and command counts independent of the rows before
        // it.
        auto plan = plan_from(talk_project(5, 3));
        std::string message;
        // Each call overwrites the message, so a failure in an earlier call shows only through the
        // last message or the check.
        for (const auto& call : row.calls) message = run_call(plan, call);
        EXPECT_EQ(message, row.want);
        if (row.check) row.check(plan);
    }
}

// Two clips of the same recording in different occurrences, B first: a piece that an earlier split made of
// B holds source times of A too, and a later rearrangement of A must cut A, not that piece.
TEST(Operations, SplitsOnlyTheClipOfTheSentence) {
    auto project = talk_project(5, 3);
    // B reuses the source range of the existing clip, so each recorded sentence now occurs twice
    // in the video.
    project.main.insert(project.main.begin(), timeline::testing::clip("B", "a1", project.main.front().source));
    auto plan = plan_from(project);
    // Sentence aliases don't follow play order here: B plays first but holds s6 to s10. Clip
    // aliases do, so B is c1 in the next message.
    EXPECT_EQ(clips_of(plan), "[s6 s7 s8 s9 s10] [s1 s2 s3 s4 s5]");
    EXPECT_EQ(run_call(plan, R"(split("s8"))"), "Split c1 into two clips.");
    // s4 and s9 are the same recorded sentence, 3 x 1.4 = 4.2 s into their clips. By source time
    // alone, s4 would also match the piece [s8 s9 s10].
    EXPECT_EQ(run_call(plan, R"(move("s4", "after", "s1"))"), "Moved.");
    // Both pieces of B are untouched, while A is cut around s4 and after s1 into four clips.
    EXPECT_EQ(clips_of(plan), "[s6 s7] [s8 s9 s10] [s1] [s4] [s2 s3] [s5]");
}

}  // namespace
}  // namespace tessary::agent::plan
