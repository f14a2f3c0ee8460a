#pragma once

// Projects for the plan and entry tests: plain talks of numbered sentences, opened in a session of the edit
// core so their snapshots are the ones an agent request sees.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/parse/value.hpp"
#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/run/runner.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/core/model/test_project.hpp"
#include "editcore/core/session/session.hpp"

namespace tessary::agent::plan::testing {

using namespace timeline::testing;

// One clip "A" of asset a1 (transcript t1): `sentences` sentences of `words` words, 0.3 s each, the last
// ending in "."; after each sentence a pause of 0.5 s. Word ids w<s>_<w>, pause ids p<s>, from 1.
inline timeline::Project talk_project(int sentences, int words) {
    auto project = empty_project();
    project.revision = 3;
    std::vector<timeline::Atom> atoms;
    std::int64_t tenths = 0;
    for (int s = 1; s <= sentences; ++s) {
        for (int w = 1; w <= words; ++w) {
            const std::string id = "w" + std::to_string(s) + "_" + std::to_string(w);
            atoms.push_back(word(id, span(tenths, tenths + 3, 10), w == words ? "end." : "word"));
            tenths += 3;
        }
        atoms.push_back(pause("p" + std::to_string(s), span(tenths, tenths + 5, 10)));
        tenths += 5;
    }
    const std::int64_t seconds = tenths / 10 + 1;
    project.assets.push_back(video_asset("a1", seconds));
    project.transcripts.push_back(transcript("t1", "a1", 1, std::move(atoms)));
    project.main.push_back(clip("A", "a1", span(0, tenths, 10)));
    return project;
}

// The snapshot of a session opened on the project; fails the test when the project is refused.
inline edit::Snapshot snapshot_of(timeline::Project project) {
    auto session = edit::Session::create(std::move(project));
    EXPECT_TRUE(session.has_value()) << (session ? "" : session.error().message);
    if (!session) return {};
    auto snapshot = session->snapshot();
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? *snapshot : edit::Snapshot{};
}

// Copies of the view's units of one kind, in view order.
template <class Unit> std::vector<Unit> units_of(const view::ProjectView& view) {
    std::vector<Unit> units;
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences)
            for (const auto& unit : sentence.units)
                if (const auto* found = std::get_if<Unit>(&unit)) units.push_back(*found);
    return units;
}
inline std::vector<std::string> word_unit_ids(const view::ProjectView& view) {
    std::vector<std::string> ids;
    for (const auto& word : units_of<view::WordUnit>(view)) ids.push_back(word.element_id);
    return ids;
}
inline std::vector<view::PauseUnit> pause_units(const view::ProjectView& view) {
    return units_of<view::PauseUnit>(view);
}

// Operations of the tests: cut("sN") cuts the words of sentence N, noop() changes nothing, fail() fails.
inline std::expected<std::string, std::string> test_runner(plan::Plan& plan, std::string_view name,
                                                           const std::vector<parse::Value>& args) {
    if (name == "noop") return "Nothing to do.";
    if (name != "cut" || args.empty() || !std::holds_alternative<std::string>(args[0].data))
        return std::unexpected("It failed.");
    const auto& alias = std::get<std::string>(args[0].data);
    std::vector<std::string> units;
    for (const auto& clip : plan.refresh().clips)
        for (const auto& sentence : clip.sentences)
            if (sentence.alias == alias)
                for (const auto& unit : sentence.units)
                    if (const auto* word = std::get_if<view::WordUnit>(&unit)) units.push_back(word->element_id);
    if (units.empty()) return std::unexpected("No sentence " + alias + ".");
    if (auto committed = plan.commit({edit::Command{edit::Command::CutUnits{units}}}); !committed)
        return std::unexpected(committed.error());
    return "Cut " + alias + ".";
}

// A plan over a session opened on the project.
inline plan::Plan plan_from(timeline::Project project) {
    auto plan = plan::Plan::create(snapshot_of(std::move(project)));
    EXPECT_TRUE(plan.has_value());
    return std::move(plan).value();
}

// The step message of one call written as program text, or "failed: " and the failure.
inline std::string run_call(plan::Plan& plan, std::string_view text) {
    auto program = parse::parse_program(text);
    EXPECT_TRUE(program && program->size() == 1) << text;
    if (!program || program->empty()) return "failed: no call";
    const auto& call = std::get<parse::Call>(program->front().data);
    const auto outcome = ops::run_op(plan, call.name, call.args);
    return outcome ? *outcome : "failed: " + outcome.error();
}

}  // namespace tessary::agent::plan::testing
