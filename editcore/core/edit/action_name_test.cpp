/*
 * Table tests for undo step names: one table names single commands against a prepared project, the
 * other names whole requests. The first covers commands whose name depends on stored values, the
 * second the precedence between combined names, shared names and the "Edit" fallback.
 */
#include "editcore/core/edit/action_name.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "editcore/core/edit/test_edits.hpp"

namespace tessary::edit {
namespace {

using namespace testing;

TEST(ActionName, PerCommandNamesThatDependOnTheProject) {
    timeline::Project project = base_project();
    // Both flags start on, so each false in a command for "c1" counts as one change.
    project.main[0].play_audio = true;
    project.main[0].show_video = true;
    project.overlays.push_back(text_overlay("t-1", "c1", span(1, 2)));
    project.overlays.push_back(media_overlay("m-1", "c1", span(1, 2), "a1"));
    struct Case {
        const char* name;
        Command command;
        std::string_view want;
    };
    // The flags are given as picture, then sound. Asking for both on gives "Sound" for "m-1"
    // because that overlay already shows its picture but plays no audio; the same request on "c1"
    // changes nothing and gets the combined name.
    const Case cases[] = {
        {"picture only", Command{Command::SetFlags{"c1", false, true}}, "Picture"},
        {"sound only", Command{Command::SetFlags{"c1", true, false}}, "Sound"},
        {"both", Command{Command::SetFlags{"c1", false, false}}, "Picture and Sound"},
        {"neither", Command{Command::SetFlags{"c1", true, true}}, "Picture and Sound"},
        {"overlay sound", Command{Command::SetFlags{"m-1", true, true}}, "Sound"},
        {"unknown placement", Command{Command::SetFlags{"zz", false, true}}, "Picture and Sound"},
        {"typewriter on", Command{Command::SetTypewriter{"t-1", 12.0}}, "Animate"},
        {"typewriter stays off", Command{Command::SetTypewriter{"t-1", std::nullopt}}, "Typing Speed"},
        {"typewriter on media", Command{Command::SetTypewriter{"m-1", 12.0}}, "Typing Speed"},
        {"break on", Command{Command::SetCaptionBreak{"t1", "w2", true}}, "Add Caption Break"},
        {"break off", Command{Command::SetCaptionBreak{"t1", "w2", false}}, "Remove Caption Break"},
        {"metadata", Command{Command::RegisterAsset{}}, "Edit"},
        {"cut", Command{Command::CutWords{}}, "Cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(command_action_name(c.command, project), c.want);
    }
}

TEST(ActionName, DefaultOfARequest) {
    const timeline::Project project = base_project();
    struct Case {
        const char* name;
        std::vector<Command> commands;
        std::string_view want;
    };
    // The append comes second and the transform comes before the text style, showing that position
    // in the list does not matter. Transforms alone must not be taken for an overlay or style
    // request, and two different cut kinds agree because their names do.
    const Case cases[] = {
        {"append wins", {Command{Command::Remove{"x"}}, Command{Command::Append{}}}, "Add Clip"},
        {"overlay with transforms", {Command{Command::AddOverlay{}}, Command{Command::SetTransform{}}}, "Add Overlay"},
        {"overlay with another", {Command{Command::AddOverlay{}}, Command{Command::Remove{}}}, "Edit"},
        {"style with transforms", {Command{Command::SetTransform{}}, Command{Command::SetTextStyle{}}}, "Text Style"},
        {"transforms alone", {Command{Command::SetTransform{}}, Command{Command::SetTransform{}}}, "Position"},
        {"two cut kinds", {Command{Command::CutUnits{}}, Command{Command::CutWords{}}}, "Cut"},
        {"mixed", {Command{Command::CutUnits{}}, Command{Command::Trim{}}}, "Edit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_action_name(c.commands, project), c.want);
    }
}

}  // namespace
}  // namespace tessary::edit
