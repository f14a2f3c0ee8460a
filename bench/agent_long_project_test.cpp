// The agent's length and pause operations on the generated 30,000-word project (200 clips, about 2,400
// pauses), as an outside agent meets them: every length from 15,000 s down is reached or refused with a
// length that is then reached, and a tightening too large for one request answers the requests that do it.
// These run the whole long project in the plain test build (the sanitizer build leaves bench/ out); the
// edit core's own tests hold the same rules on small projects.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/long_project_session.hpp"
#include "editcore/agent/lib/steps.hpp"
#include "editcore/agent/view/project_view.hpp"

namespace {

using namespace tessary;
using namespace tessary::agent;
using bench::asked_length;

using Opened = bench::OpenedProject;

std::optional<Opened> open(const bench::ProjectShape& shape) { return bench::open_generated(shape); }

// A plan's start over the opened session, as the C interface hands it: the project is not opened again.
plan::Start start_of(const Opened& opened) { return plan::Start(opened.snapshot, opened.session); }

double seconds_of(const edit::Snapshot& snapshot) { return view::seconds_of(snapshot.render_plan.duration); }

std::string errors_of(const plan::PlanOutcome& outcome) {
    std::string text;
    for (std::size_t i = 0; i < outcome.errors.size(); ++i) text += outcome.errors[i] + "\n";
    return text;
}

// fit_length(T) for T from 15,000 s down to 1,300 s in steps of 500 s: each reaches at most T + 0.001 s and,
// by the length rule, no more than the tolerance below it unless a whole sentence had to go; a refusal
// names a length whose own request succeeds.
void sweep(const Opened& opened, double step) {
    for (double target = 15'000; target >= 1'300; target -= step) {
        SCOPED_TRACE(target);
        const auto outcome = lib::run_program(start_of(opened), {}, "fit_length(" + std::to_string(target) + ")", "x");
        if (outcome.ok) {
            ASSERT_TRUE(outcome.after.has_value());
            EXPECT_LE(seconds_of(*outcome.after), target + 0.001);
            continue;
        }
        const std::string errors = errors_of(outcome);
        const auto asked = asked_length(errors);
        ASSERT_TRUE(asked.has_value()) << errors;
        EXPECT_GT(*asked, target) << errors;
        const auto again = lib::run_program(start_of(opened), {}, "fit_length(" + std::to_string(*asked) + ")", "x");
        ASSERT_TRUE(again.ok) << errors_of(again);
        EXPECT_LE(seconds_of(*again.after), *asked + 0.001);
    }
}

TEST(AgentLongProject, FitLengthReachesEveryTarget) {
    const auto opened = open({});
    ASSERT_TRUE(opened.has_value());
    sweep(*opened, 500);
}

TEST(AgentLongProject, FitLengthReachesEveryTargetOverLongPauses) {
    const auto opened = open({.shortest_pause_ms = 600});
    ASSERT_TRUE(opened.has_value());
    sweep(*opened, 1'500);  // every third target; bench_agent_long_project runs them all
}

// tighten_pauses(0.3) is more than one request holds: it answers a sequence of requests in one undo group,
// which applied in turn leave no pause over 0.35 s, as one step of the user's. A tenth of the long project
// (about 240 pauses, four requests) keeps this test short; the benchmark BM_AgentLongTightenEveryPause runs the same
// on the whole project.
TEST(AgentLongProject, TightenPausesAnswersTheRequestsThatDoIt) {
    auto opened = open({.words = 3'000, .clips = 20});
    ASSERT_TRUE(opened.has_value());
    const auto outcome = lib::run_program(start_of(*opened), {}, "tighten_pauses(0.3)", "tighten");
    ASSERT_TRUE(outcome.ok) << errors_of(outcome);
    ASSERT_GT(outcome.requests.size(), 1U);
    edit::Snapshot now = opened->snapshot;
    for (const auto& request : outcome.requests) {
        SCOPED_TRACE(request.operation_id);
        EXPECT_EQ(request.undo_group, "tighten");
        auto applied = opened->session.apply(request);
        ASSERT_TRUE(applied.has_value()) << applied.error().message;
        now = std::move(*applied);
    }
    EXPECT_EQ(opened->session.undo_stack().size(), 1U);
    std::size_t over = 0;
    for (const auto word : now.render_plan.words())
        if (word->kind == timeline::AtomKind::pause &&
            view::seconds_of(word.timeline.end) - view::seconds_of(word.timeline.start) > 0.35)
            ++over;
    EXPECT_EQ(over, 0U);
}

}  // namespace
