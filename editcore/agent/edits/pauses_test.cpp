#include "editcore/agent/edits/pauses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/agent/signals/pause_keep_range.hpp"

namespace tessary::agent::pauses {
namespace {

using plan::testing::plan_from;
using plan::testing::run_call;

// One clip of `count` one-word sentences, each followed by a pause of `pause_tenths` tenths of a second.
timeline::Project paused_talk(int count, std::int64_t pause_tenths) {
    using namespace timeline::testing;
    auto project = empty_project();
    std::vector<timeline::Atom> atoms;
    std::int64_t tenths = 0;
    for (int i = 1; i <= count; ++i) {
        atoms.push_back(word("w" + std::to_string(i), span(tenths, tenths + 3, 10), "word."));
        tenths += 3;
        atoms.push_back(pause("p" + std::to_string(i), span(tenths, tenths + pause_tenths, 10)));
        tenths += pause_tenths;
    }
    project.assets.push_back(video_asset("a1", tenths / 10 + 1));
    project.transcripts.push_back(transcript("t1", "a1", 1, std::move(atoms)));
    project.main.push_back(clip("A", "a1", span(0, tenths, 10)));
    return project;
}

TEST(Pauses, TightenAndSet) {
    struct Case {
        const char* name;
        std::int64_t pause_tenths;
        std::string_view call;
        std::string_view want;
        double length;  // of the video afterwards
    };
    // Three one-word sentences of 0.3 s, each followed by the pause.
    const Case cases[] = {
        {"a pause within the slack stays", 4, "tighten_pauses(0.38)", "No pause is longer than 0.38 s.", 2.1},
        {"longer pauses shorten", 5, "tighten_pauses(0.4)", "Shortened 3 pause(s) to 0.4 s.", 2.1},
        {"max 0 removes them", 5, "tighten_pauses(0)", "Shortened 3 pause(s) to 0 s.", 0.9},
        {"max above 5", 5, "tighten_pauses(5.5)", "failed: max must be between 0 and 5 seconds", 2.4},
        {"set to 0 removes", 5, "set_pause(\"s1-s2\", 0)", "Set 2 pause(s) to 0 s.", 1.4},
        {"set past the full length restores", 5, "set_pause(\"s1\", 9)", "Set 1 pause(s) to 9 s.", 2.4},
        {"no pauses named", 5, "set_pause(\"s9\", 1)", "failed: No sentence s9. Sentences are s1 to s3.", 2.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = plan_from(paused_talk(3, c.pause_tenths));
        EXPECT_EQ(run_call(plan, c.call), c.want);
        EXPECT_NEAR(plan.length(), c.length, 1e-9);
    }
}

// 70 one-second pauses need 140 edge moves, more than one request holds: the step succeeds, and the plan answers
// with two requests in one undo group, which applied in turn shorten every pause and are undone as one step.
TEST(Pauses, MoreEdgesThanOneRequestHoldsComeAsSeveralRequests) {
    const auto project = paused_talk(70, 10);
    auto plan = plan_from(project);
    EXPECT_EQ(run_call(plan, "tighten_pauses(0.4)"), "Shortened 70 pause(s) to 0.4 s.");
    EXPECT_EQ(plan.commands().size(), 140u);
    const auto requests = plan.final_requests("tighten");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].commands.size(), 128u);
    EXPECT_EQ(requests[1].commands.size(), 12u);

    auto session = edit::Session::create(project);
    ASSERT_TRUE(session.has_value());
    for (const auto& request : requests) ASSERT_TRUE(session->apply(request).has_value());
    auto after = plan_from(session->project());
    EXPECT_EQ(run_call(after, "tighten_pauses(0.4)"), "No pause is longer than 0.4 s.");
    EXPECT_EQ(session->undo_stack().size(), 1u) << "one step for the user";
}

// Silence measured from the start of each of two 1 s pauses, ending 0.74 s and 2.13 s into the recording:
// with a pad of 0.1 s the pauses lose 0.24 s and 0.33 s.
TEST(Pauses, RemoveDeadAir) {
    using timeline::testing::span;
    signals::Signals measured;
    measured.assets["a1"].silences = {span(300, 740, 1000), span(1600, 2130, 1000)};
    auto plan = plan_from(paused_talk(2, 10));
    EXPECT_EQ(run_call(plan, "remove_dead_air()"),
              "failed: The sound of these clips has not been measured yet, so silence can't be found. Try again once "
              "the library has finished analyzing, or use tighten_pauses.");
    plan.set_signals(measured);
    EXPECT_EQ(run_call(plan, "remove_dead_air(1.5)"), "failed: pad must be between 0 and 1 second");
    EXPECT_EQ(run_call(plan, "remove_dead_air()"),
              "Removed 0.6 s of silence from 2 pause(s), keeping 0.1 s of quiet next to speech.");
    EXPECT_NEAR(plan.length(), 2.6 - 0.57, 1e-9);
    EXPECT_EQ(run_call(plan, "remove_dead_air()"), "No measured silence is left to remove between words.");
    // Muted clips are not heard, so nothing of them counts as measured.
    auto muted = plan_from(paused_talk(2, 10));
    muted.set_signals(measured);
    EXPECT_EQ(run_call(muted, R"(set_clip("c1", { sound: false }))"), "Updated c1.");
    EXPECT_TRUE(run_call(muted, "remove_dead_air()").starts_with("failed: The sound of these clips has not been"));
}

TEST(Pauses, KeepRangeAgainstSilences) {
    using Range = std::optional<signals::SecondsRange>;
    struct Case {
        const char* name;
        std::vector<signals::SecondsRange> silences;
        double b, c, pad;
        Range want;
    };
    const Case cases[] = {
        {"too short to touch", {{0, 1}}, 0.5, 0.54, 0.1, std::nullopt},
        {"one silence over the whole pause", {{9.9, 12.2}}, 10, 12, 0.25, signals::SecondsRange{10, 10.2}},
        {"sound on both sides", {{10.5, 11.5}}, 10, 12, 0.1, std::nullopt},
        {"silence reaches the end", {{10.1, 12}}, 10, 12, 0.1, signals::SecondsRange{10, 10.3}},
        {"unordered and overlapping", {{11, 12}, {10.1, 11.5}}, 10, 12, 0.1, signals::SecondsRange{10, 10.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Range got = signals::pause_keep_range(c.silences, c.b, c.c, c.pad);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_NEAR(got->first, c.want->first, 1e-9);
            EXPECT_NEAR(got->second, c.want->second, 1e-9);
        }
    }
}

}  // namespace
}  // namespace tessary::agent::pauses
