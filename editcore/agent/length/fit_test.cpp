/*
 * Runs fit_length as text calls on small generated talks and compares the answers with sums that
 * can be done by hand. distinct_talk builds the main project, plan_from turns a project into a
 * plan, and run_call returns the answer, with "failed: " before an error. The last test calls the
 * word-matching helpers of takes and selects directly, without a plan.
 */
#include "editcore/agent/length/fit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/agent/selects/similar_words.hpp"

namespace tessary::agent::length {
namespace {

using plan::testing::plan_from;
using plan::testing::run_call;
using plan::testing::talk_project;

// Sentences of different words, so that none is a take of another.
timeline::Project distinct_talk() {
    using namespace timeline::testing;
    auto project = empty_project();
    // s2 lasts 1.5 s like s1 and s4, so a choice among them rests on content, and three times
    // "the" makes it the first to go.
    const std::vector<std::vector<std::string>> sentences = {{"tripod", "legs", "fold."},
                                                             {"the", "the", "the."},
                                                             {"camera", "battery", "charges", "overnight."},
                                                             {"lens", "caps", "matter."}};
    std::vector<timeline::Atom> atoms;
    std::int64_t tenths = 0;
    int number = 0;
    for (const auto& words : sentences) {
        for (const auto& text : words) {
            atoms.push_back(word("w" + std::to_string(++number), span(tenths, tenths + 5, 10), text));
            tenths += 5;
        }
        // A pause takes the number of the word before it: p3, p6, p10, p13. Shortened to 0.4 s,
        // each saves 0.6 s.
        atoms.push_back(pause("p" + std::to_string(number), span(tenths, tenths + 10, 10)));
        tenths += 10;
    }
    // tenths is 105 here: integer division gives 10 and the added 1 makes 11, so the asset
    // outlasts the 10.5 s its clip uses.
    project.assets.push_back(video_asset("a1", tenths / 10 + 1));
    project.transcripts.push_back(transcript("t1", "a1", 1, std::move(atoms)));
    project.main.push_back(clip("A", "a1", span(0, tenths, 10)));
    return project;
}

TEST(FitLength, Messages) {
    struct Case {
        const char* name;
        std::string_view call;
        std::string_view want;
    };
    // The distinct talk: 3 + 3 + 4 + 3 words of 0.5 s, each sentence followed by a 1 s pause: 10.5 s.
    const Case cases[] = {
        {"already within", "fit_length(10.5)", "The video is already 10.5 s, within 10.5 s; nothing changed."},
        {"zero", "fit_length(0)", "failed: seconds must be a length of more than 0 seconds"},
        {"negative", "fit_length(-5)", "failed: seconds must be a length of more than 0 seconds"},
        {"infinite", "fit_length(\"inf\")", "failed: seconds must be a length of more than 0 seconds"},
        {"pauses only as far as needed", "fit_length(10)",
         "The video is now 10.0 s (was 10.5 s, target 10 s): shortened 1 long pause(s) just enough to fit."},
        {"pauses then the least content", "fit_length(7)",
         "The video is now 6.2 s (was 10.5 s, target 7 s): shortened 4 long pause(s) to 0.4 s; cut the sentence(s) "
         "s2."},
        {"out of reach", "fit_length(1)",
         "failed: The video can't be made 1 s or shorter without cutting every sentence: the shortest it can be is 1.9 "
         "s (now 10.5 s). Nothing was changed; ask for 2 s or more, or keep fewer sentences."},
        {"the length a refusal names is reached", "fit_length(2)",
         "The video is now 1.9 s (was 10.5 s, target 2 s): shortened 4 long pause(s) to 0.4 s; cut the sentence(s) "
         "s1, s2, s3."},
        {"kept sentences", "fit_length(3, [\"s1\", \"s3-s4\"])",
         "failed: The video can't be made 3 s or shorter without cutting the kept sentence(s) s1, s3, s4: the shortest "
         "it "
         "can be is 6.2 s (now 10.5 s). Nothing was changed; ask for 7 s or more, or keep fewer sentences."},
    };
    // With nothing kept, one sentence must still stay: 8.1 s can fall to 1.9 s, which rounds up to
    // the suggested 2 s. With s1, s3 and s4 kept only s2 can go, so 6.2 s suggests 7 s.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = plan_from(distinct_talk());
        const auto before = plan.snapshot();
        const std::string got = run_call(plan, c.call);
        EXPECT_EQ(got, c.want);
        if (got.starts_with("failed: ")) {
            EXPECT_EQ(plan.snapshot(), before);  // a refusal leaves the plan as it found it
            // fit_length(1) commits pause and sentence cuts before it finds the target out of
            // reach, so restoring must take back the commands too.
            EXPECT_TRUE(plan.commands().empty());
        }
    }
}

// A text lives on the clip under it: the answer says which texts the cut speech and pauses shortened or took
// away.
TEST(FitLength, AnswerNamesTheTextsItShortened) {
    using namespace timeline::testing;
    auto project = distinct_talk();
    // x1 runs from 0.5 to 2.8 s. It loses 0.6 s of s1's pause and the 0.3 s that reach into s2:
    // 2.3 s become 1.4 s.
    project.overlays.push_back(text_overlay("x1", "A", span(5, 28, 10), "Tripods"));   // over s1's pause and s2
    project.overlays.push_back(text_overlay("x2", "A", span(30, 40, 10), "The end"));  // inside s2 alone
    // x3 ends halfway through s3's pause, so it loses half of the 0.6 s cut there: 1.5 s become
    // 1.2 s.
    project.overlays.push_back(text_overlay("x3", "A", span(60, 75, 10), "Lens"));     // over s3, which stays
    auto plan = plan_from(std::move(project));
    EXPECT_EQ(run_call(plan, "fit_length(7)"),
              "The video is now 6.2 s (was 10.5 s, target 7 s): shortened 4 long pause(s) to 0.4 s; cut the "
              "sentence(s) s2. t1 (\"Tripods\") now shows 1.4 s, not 2.3 s: part of what plays under it was cut. t2 "
              "(\"The end\", 1.0 s) is gone: what played under it was cut. t3 (\"Lens\") now shows 1.2 s, not 1.5 "
              "s: part of what plays under it was cut.");
}

TEST(FitLength, SuggestedLengthIsReachable) {
    auto plan = plan_from(distinct_talk());
    // Both calls share one plan: had the refusal left its cuts in place, the second would answer
    // "already" from 1.9 s.
    const std::string refusal = run_call(plan, "fit_length(1)");
    const auto ask = refusal.find("ask for ");
    ASSERT_NE(ask, std::string::npos) << refusal;
    // "ask for " has 8 characters, so the number runs from ask + 8 to the next space.
    const std::string seconds = refusal.substr(ask + 8, refusal.find(' ', ask + 8) - ask - 8);
    EXPECT_TRUE(run_call(plan, "fit_length(" + seconds + ")").starts_with("The video is now")) << seconds;
}

TEST(FitLength, OneSentenceIsNeverCutUnlessAnotherIsKept) {
    auto plan = plan_from(talk_project(1, 4));
    // by_sets cuts nothing when fewer than two sentences speak.
    EXPECT_TRUE(run_call(plan, "fit_length(0.5)")
                    .starts_with("failed: The video can't be made 0.5 s or shorter without "
                                 "cutting every sentence"));
}

TEST(FitLength, RepeatedTakesGoFirst) {
    // Three equal sentences: the first two are earlier takes of the third.
    auto plan = plan_from(talk_project(3, 3));
    // Each sentence takes 1.4 s. The fit needs 1.3 s, which one take meets inside the 0.5 s
    // tolerance, so s2 stays although it is an earlier take too.
    EXPECT_EQ(run_call(plan, "fit_length(2.9)"),
              "The video is now 2.8 s (was 4.2 s, target 2.9 s): cut the earlier take(s) s1.");
}

TEST(Takes, NearSpellings) {
    struct Case {
        std::string_view a, b;
        bool near;
    };
    const Case cases[] = {{"going", "goin", true},       {"walk", "walking", true},     {"recipe", "recape", true},
                          {"filming", "filmming", true}, {"receive", "recieve", false}, {"cat", "cut", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + std::string(c.b));
        EXPECT_EQ(takes::near_match(c.a, c.b), c.near);
        EXPECT_EQ(takes::words_match({std::string(c.a)}, {std::string(c.b)}), c.near);
    }
    // Every word needs a near match; no words always match.
    EXPECT_FALSE(takes::words_match({"going", "receive"}, {"goin", "recieve"}));
    EXPECT_TRUE(takes::words_match({}, {"anything"}));
    // similar_words asks for near spellings of the words only one sentence says.
    EXPECT_TRUE(
        selects::similar_words({"we", "are", "filming", "today", "ok"}, {"we", "are", "filmming", "today", "ok"}, 0.6));
    EXPECT_FALSE(selects::similar_words({"we", "receive", "the", "box"}, {"we", "recieve", "the", "box"}, 0.6));
    // A take broken off early, and two lines that differ by one counting word.
    EXPECT_TRUE(selects::same_line({"hello", "everyone"}, {"hello", "everyone", "welcome", "to", "the", "show"}));
    // The order of arguments matters: the line broken off early has to come first.
    EXPECT_FALSE(selects::same_line({"hello", "everyone", "welcome", "to", "the", "show"}, {"hello", "everyone"}));
    EXPECT_FALSE(selects::same_line({"the", "first", "point"}, {"the", "second", "point"}));
    for (const std::string_view number : {"second", "last", "2024", ""}) EXPECT_TRUE(selects::is_number_word(number));
    for (const std::string_view other : {"Second", "3rd", "bread"}) EXPECT_FALSE(selects::is_number_word(other));
}

}  // namespace
}  // namespace tessary::agent::length
