/*
 * Checks adoption, renaming and output presets by running commands on a copy of a small project
 * through run. Successful runs are compared with expected values, failing ones with an exact code
 * and message.
 */
#include "editcore/core/edit/project_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "editcore/core/edit/test_edits.hpp"

namespace tessary::edit {
namespace {

using namespace testing;
using timeline::Project;

TEST(ProjectCommands, AdoptExternal) {
    Project project = base_project();
    // Gives the project a second clip, so that the external edit has one to remove.
    project.main.push_back(clip("c2", "a1", span(0, 10)));
    project.main[1].occurrence_id = "other";
    project.main[1].id = "c2";
    // Narrows c1 to seconds 10 to 60 of the video, leaving 0 to 10 to c2, so the two clips use
    // separate parts of a1.
    project.main[0].source = project.main[0].original_source = span(10, 60);

    // The edit drops a clip and changes the title, neither of which belongs to the assets,
    // transcripts or output that adoption must keep.
    Project edited = project;
    edited.main.pop_back();
    edited.title = "Edited elsewhere";
    Result<Project> adopted = run(project, {Command{Command::AdoptExternal{edited}}});
    ASSERT_TRUE(adopted.has_value()) << adopted.error().message;
    EXPECT_EQ(*adopted, edited);

    struct Bad {
        const char* name;
        void (*bend)(Project&);
        std::string_view code;
        std::string_view message;
    };
    // The rows follow the order of the checks in execute: id, revision, validation, then the three
    // parts that may not change. Each bends a valid copy in one respect, so that no earlier check
    // fires first.
    const Bad cases[] = {
        {"other id", [](Project& p) { p.id = "project-2"; }, "wrong_project",
         "External project identity does not match"},
        {"other revision", [](Project& p) { p.revision = 3; }, "stale_revision",
         "External project revision does not match"},
        {"invalid", [](Project& p) { p.title = ""; }, "invalid_project",
         "Project title is empty, too long, or contains control characters"},
        {"changed asset", [](Project& p) { p.assets[0].name = "Other"; }, "immutable_evidence",
         "External adoption cannot change assets, recognition evidence, or output; import through typed commands"},
        {"changed transcript", [](Project& p) { p.transcripts[0].language = "fr"; }, "immutable_evidence",
         "External adoption cannot change assets, recognition evidence, or output; import through typed commands"},
        {"changed output",
         [](Project& p) {
             // Raises the level that a square output needs, so the document gets through
             // validation and fails on the changed output instead.
             p.schema_version = 6;
             p.output = timeline::Output::of(timeline::OutputPreset::square);
         },
         "immutable_evidence",
         "External adoption cannot change assets, recognition evidence, or output; import through typed commands"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        Project external = project;
        c.bend(external);
        expect_failure(run(project, {Command{Command::AdoptExternal{external}}}), c.code, c.message);
    }
}

TEST(ProjectCommands, AdoptedProjectIsRaisedToTheLevelItNeeds) {
    Project project = base_project();
    Project external = project;
    external.schema_version = 5;
    // The break names word w2 of transcript t1, both present in the base project; caption breaks
    // need schema level 5.
    external.caption_breaks.push_back({"t1", "w2"});
    Project adopted = run(project, {Command{Command::AdoptExternal{external}}}).value();
    EXPECT_EQ(adopted.schema_version, 5u);
}

TEST(ProjectCommands, Rename) {
    Project renamed = run(base_project(), {Command{Command::Rename{"  My talk "}}}).value();
    EXPECT_EQ(renamed.title, "  My talk ");  // stored as sent
    // The three bad titles are blank, too long and holding a control character. Their lengths 2,
    // 1025 and 3 differ, so the trace tells them apart.
    for (const std::string& bad : {std::string(" \t"), std::string(1025, 'x'), std::string("a\nb")}) {
        SCOPED_TRACE(bad.size());
        expect_failure(run(base_project(), {Command{Command::Rename{bad}}}), "invalid_project",
                       "Project title is empty, too long, or contains control characters");
    }
}

TEST(ProjectCommands, SetOutputPresets) {
    struct Case {
        timeline::OutputPreset preset;
        std::uint32_t width, height;
    };
    const Case cases[] = {{timeline::OutputPreset::portrait, 1080, 1920},
                          {timeline::OutputPreset::vertical45, 1080, 1350},
                          {timeline::OutputPreset::square, 1080, 1080},
                          {timeline::OutputPreset::landscape, 1920, 1080}};
    for (const Case& c : cases) {
        // Packs both sides into one number for the trace: 1080 by 1920 shows as 10801920.
        SCOPED_TRACE(c.width * 10000 + c.height);
        Project project = run(base_project(), {Command{Command::SetOutput{c.preset}}}).value();
        EXPECT_EQ(project.output, (timeline::Output{c.width, c.height, 30, 48000}));
        // The base project uses no feature above level 1, so the output alone decides: portrait
        // stays at 1, the other presets raise it to 6.
        EXPECT_EQ(project.schema_version, c.preset == timeline::OutputPreset::portrait ? 1u : 6u);
    }
}

}  // namespace
}  // namespace tessary::edit
