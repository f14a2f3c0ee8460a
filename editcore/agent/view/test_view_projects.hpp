#pragma once

// Projects for the view tests, built with the edit core's own commands and compiled, so their render plans
// are the ones an agent sees.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "editcore/agent/view/project_view.hpp"
#include "editcore/core/compile/compile.hpp"
#include "editcore/core/edit/apply_commands.hpp"
#include "editcore/core/model/test_project.hpp"

namespace tessary::agent::view::testing {

using namespace timeline::testing;
using edit::Command;

// A timed word in tenths of a second.
inline timeline::Atom word_at(std::string id, std::int64_t start, std::int64_t end, std::string text) {
    return word(std::move(id), span(start, end, 10), std::move(text));
}

// A project compiled into its view; fails the test when the edits or the compile are refused.
inline ProjectView view_of(timeline::Project project, const std::vector<Command>& commands = {}) {
    auto edited = edit::apply_commands(std::move(project), commands);
    EXPECT_TRUE(edited.has_value()) << (edited ? "" : edited.error().message);
    if (!edited) return {};
    auto plan = compile::compile(*edited);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().message);
    if (!plan) return {};
    return build(*edited, *plan);
}

// A garden tour: one clip with three sentences (a cut filler, a pause, a caption break, a hidden word, a
// sentence cut whole), a photo clip, a typing text and a media overlay.
inline timeline::Project garden_project() {
    auto project = empty_project();
    project.schema_version = 6;
    project.title = "Garden tour";
    project.revision = 7;
    auto video = video_asset("a1", 20);
    video.name = "Garden.mov";
    project.assets.push_back(video);
    auto bees = video_asset("a3", 10);
    bees.name = "Bees.mov";
    project.assets.push_back(bees);
    project.transcripts.push_back(
        transcript("t1", "a1", 1,
                   {word_at("w1", 0, 5, "Welcome"), word_at("w2", 5, 8, "to"), word_at("w3", 8, 10, "the"),
                    word_at("w4", 10, 14, "um"), word_at("w5", 14, 20, "garden"), pause("p1", span(20, 28, 10)),
                    word_at("w6", 28, 30, "we"), word_at("w7", 30, 34, "planted"), word_at("w8", 34, 37, "these"),
                    word_at("w9", 37, 41, "roses."), word_at("w10", 41, 44, "So"), word_at("w11", 44, 50, "anyway."),
                    word_at("w12", 50, 55, "The"), word_at("w13", 55, 60, "beds"), word_at("w14", 60, 70, "get"),
                    word_at("w15", 70, 75, "sun"), word_at("w16", 75, 80, "all"), word_at("w17", 80, 95, "morning.")}));
    project.main.push_back(clip("c1", "a1", span(0, 95, 10)));
    auto text = text_overlay("x1", "c1", span(1, 4), "Spring");
    text.content.text().font_size = 96;
    text.content.text().max_width = 0.9;
    text.content.text().typewriter_cps = 15;
    text.transform.y = 0.2;
    project.overlays.push_back(text);
    project.overlays.push_back(media_overlay("x2", "c1", span(25, 65, 10), "a3"));
    return project;
}

inline std::vector<Command> garden_edits() {
    auto roses = image_asset("a2");
    roses.name = "Roses.jpg";
    return {
        Command{Command::CutWords{"c1-occurrence", {"w4"}}},
        Command{Command::CutWords{"c1-occurrence", {"w10", "w11"}}},
        Command{Command::CorrectWords{"c1-occurrence", {"w8"}, ""}},
        Command{Command::SetCaptionBreak{"t1", "w6", true}},
        Command{Command::Append{roses, "c2", "c2-occurrence", std::nullopt, at(53, 10)}},
    };
}

}  // namespace tessary::agent::view::testing
