// The agent's length and pause operations on the generated 30,000-word project (200 clips, about 2,400
// pauses), as an outside agent meets them: every length from 15,000 s down is reached or refused with a
// length that is then reached, and a tightening too large for one request answers the requests that do it.
// These run the whole long project in the plain test build (the sanitizer build leaves bench/ out); the
// edit core's own tests hold the same rules on small projects.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/long_project_session.hpp"
#include "editcore/agent/lib/entry.hpp"
#include "editcore/agent/lib/steps.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/core/digest/sha256.hpp"
#include "editcore/core/json/value.hpp"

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

// Every field of a view as text, seconds to the last bit, so that two views print alike only when they are equal.
std::string dump(const view::ProjectView& view) {
    std::string out = view::render(view);
    const auto number = [&](double value) {
        char text[40];
        std::snprintf(text, sizeof text, " %.17g", value);
        out += text;
    };
    for (const auto& clip : view.clips) {
        out += "\n" + clip.alias + " " + clip.segment_id;
        number(clip.start);
        number(clip.end);
        for (const auto& sentence : clip.sentences) {
            out += "\n " + sentence.alias + " " + sentence.sentence_id + " " + std::to_string(sentence.index);
            number(view::start_of(clip, sentence));
            number(view::end_of(clip, sentence));
            for (const auto& unit : sentence.units) {
                if (const auto* word = std::get_if<view::WordUnit>(&unit)) {
                    out += "\n  w " + word->element_id + " " + word->text + "|" + word->spoken;
                    number(view::start_of(clip, *word));
                    number(view::end_of(clip, *word));
                } else if (const auto* pause = std::get_if<view::PauseUnit>(&unit)) {
                    out += "\n  p " + pause->element_id;
                    number(view::start_of(clip, *pause));
                    number(view::end_of(clip, *pause));
                } else if (const auto* cut = std::get_if<view::CutUnit>(&unit)) {
                    out += "\n  c " + cut->cut_id + " " + cut->text;
                } else {
                    out += "\n  |";
                }
            }
        }
    }
    for (const auto& text : view.texts) {
        out += "\n" + text.alias + " " + text.text;
        number(text.start);
        number(text.seconds);
    }
    number(view.duration);
    return out;
}

// What an agent is told of a program on the generated project: the answer of "ops" and, after each statement, the
// view the next statement reads, each field of it. The digests below are those of the answers before the view's
// times were kept per clip: the agent must be told the very same bytes however the view is made.
TEST(AgentLongProject, ProgramsAnswerAndViewAsBefore) {
    const auto opened = open({.words = 3'000, .clips = 24});
    ASSERT_TRUE(opened.has_value());
    struct Case {
        const char* program;
        const char* digest;
    };
    const Case cases[] = {
        {"cut(\"s1\")\nrestore(\"s1\")\ncut(\"s2\")\nrestore(\"s2\")\ncut(\"s40\")\ncut(\"s41\")\nrestore(\"s40\")\n"
         "cut(\"s200\")\nrestore(\"all\")",
         "acd3bd22142bb8a47976998081c35721f3ff897f66b9dc1e12d7e7f703832d7c"},
        {"cut_fillers([\"today\", "
         "\"okay\"])\nrestore(\"s7\")\ncut(\"s3-s5\")\nkeep_only(\"all\")\ncut(\"from60-90\")\ncut(\"last2\")",
         "838d675aee012f2034545209d2709165949ca34e320cf9aa9c5918045e54da10"},
        {"tighten_pauses(0.3)\nset_pause(\"s3\", 0.2)\ncut(\"s9\")\nset_pause(\"s30-s33\", 1.5)",
         "54fd478067dfd10b52c9c01b6a1cbc6988eca85dc6523b12609acdaae6f7acd1"},
        {"move_clip(\"c3\", 1)\ncut(\"s1\")\nmove(\"s4\", \"after\", \"s8\")\nmove_clip(\"c1\", \"last\")\n"
         "restore(\"all\")\nsplit(\"s20\")\nremove(\"c5\")",
         "ff16d16546c5a42cb6dab2eecdda405b0a7473861ff90b25a8d6ca057bb56ff5"},
        {"set_clip(\"c2\", { sound: false, volume: 0.5 })\ncaptions(true)\ncaption_break(\"s5\", \"new really new\")\n"
         "add_text(\"Hello\", start: \"s4\", seconds: 2)\ncut(\"s2\")\nedit_text(\"t1\", start: 12)\nfix(\"s4\", "
         "\"simple, the\", \"simply the\")\nhide_caption(\"s6\", \"look\")\ncaptions(false)",
         "554ea24163fade76284f5ff6e97fb7f698db452e72cc6b11a7ff81738434f892"},
        {"fit_length(600)\ncut(\"s10\")\nrestore(\"s10\")",
         "1b6363a121b33ef3851d0e7fb28f77c805d8fdfd27f5c53c3b2c791a7542ef45"},
        {"cut(\"s3\", \"simple\", nth: 2)\ncut(\"s5\", \"naïve naïve\", nth: 1)\nmute(\"s12\")\nreframe(\"c4\", "
         "true)\nformat(\"landscape\")"
         "\ncut(\"s999\")",
         "a56d63d7b09ecbd8684cf3d29e0170de0c1240f48f333beeb26c47504bb1b9d3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::string told;
        const lib::OperationRunner runner = [&](plan::Plan& plan, std::string_view name,
                                                const std::vector<parse::Value>& args) {
            auto result = lib::run_operation(plan, name, args);
            told += "\n== " + std::string(name) + "\n" + (result ? *result : "refused: " + result.error()) + "\n";
            told += dump(plan.refresh());
            return result;
        };
        json::Object request;
        request.emplace("method", json::Value("ops"));
        request.emplace("source", json::Value(std::string(c.program)));
        const auto answer = lib::handle_request(start_of(*opened), json::Value(std::move(request)), runner);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        told += "\n== answer\n" + json::print(*answer);
        EXPECT_EQ(digest::hex_digest(digest::sha256(told)), c.digest) << told.substr(0, 2'000);
    }
}

}  // namespace
