/*
 * Runs the caption commands through case tables that compare the whole resulting project, or the
 * error code and message. Setups prepare a square output, existing overrides or existing breaks,
 * and set the schema level these need, so that a failure points at the command. The tables cover
 * list order as well as content.
 */
#include "editcore/core/edit/caption_commands.hpp"

#include <gtest/gtest.h>

#include "editcore/core/edit/test_edits.hpp"

namespace tessary::edit {
namespace {

using namespace testing;
using timeline::Project;

// The square output goes with schema level 6, so both are set together.
void square(Project& project) {
    project.schema_version = 6;
    project.output = timeline::Output::of(timeline::OutputPreset::square);
}

timeline::CaptionSettings sized(double font_size) {
    timeline::CaptionSettings settings;
    settings.font_size = font_size;
    return settings;
}

TEST(CaptionCommands, SetCaptions) {
    // Position, size and the enabled flag all change in one command, which shows that the style is
    // replaced as a whole.
    timeline::CaptionSettings moved = sized(80);
    moved.x = 0.3;
    moved.enabled = false;
    timeline::CaptionSettings off_frame = sized(80);
    off_frame.y = 1.5;
    // Same size as the oversized captions of the last case but a new x, so the size is unchanged
    // and the move must pass.
    timeline::CaptionSettings kept = sized(1500);
    kept.x = 0.4;
    // Two limits are told apart by their messages. A size of 2000 fails the general style check
    // for any output, while 1500 passes that check and fails against the 1080 of the square
    // output.
    const CommandCase cases[] = {
        {"replaces the style", nullptr, Command{Command::SetCaptions{moved}},
         [&](Project& p) { p.caption_settings = moved; }},
        {"larger than any output", nullptr, Command{Command::SetCaptions{sized(2000)}}, nullptr, "invalid_project",
         "Caption size must be positive and fit the output; maxWidth must be in (0,1]"},
        {"off the frame", nullptr, Command{Command::SetCaptions{off_frame}}, nullptr, "invalid_project",
         "Caption coordinates must be finite and within [0,1]"},
        {"larger than a square output", square, Command{Command::SetCaptions{sized(1500)}}, nullptr, "invalid_project",
         "Caption size must be at most 1080 for this output"},
        {"a size the captions already have",
         [](Project& p) {
             // Places captions of size 1500 on a square output directly, a state the command
             // itself would refuse to create.
             square(p);
             p.caption_settings.font_size = 1500;
         },
         Command{Command::SetCaptions{kept}}, [](Project& p) { p.caption_settings.x = 0.4; }},
    };
    run_cases(cases);
}

TEST(CaptionCommands, SetCaptionOverride) {
    // Two overrides with different fields set, so a case can tell whether the untouched one keeps
    // its value and where the replaced one lands.
    auto with_overrides = [](Project& p) {
        p.caption_overrides = {{"cue-a", 0.1, std::nullopt, std::nullopt}, {"cue-b", std::nullopt, 0.2, std::nullopt}};
    };
    const CommandCase cases[] = {
        {"only a key removes", with_overrides, Command{Command::SetCaptionOverride{{"cue-a", {}, {}, {}}}},
         [](Project& p) {
             p.caption_overrides = {{"cue-b", std::nullopt, 0.2, std::nullopt}};
         }},
        {"replaces and moves to the end", with_overrides,
         Command{Command::SetCaptionOverride{{"cue-a", std::nullopt, std::nullopt, true}}},
         [](Project& p) {
             // The new cue-a has lost its old x of 0.1: an override is replaced, not merged field
             // by field.
             p.caption_overrides = {{"cue-b", std::nullopt, 0.2, std::nullopt},
                                    {"cue-a", std::nullopt, std::nullopt, true}};
         }},
        {"a bad key is refused by validation", nullptr, Command{Command::SetCaptionOverride{{"", 0.5, {}, {}}}},
         nullptr, "invalid_project", "IDs must contain 1 to 256 bytes without control characters"},
    };
    run_cases(cases);
}

TEST(CaptionCommands, SetCaptionBreak) {
    // The breaks are written directly, so the level 5 they need has to be set here too.
    auto with_break = [](Project& p) {
        p.schema_version = 5;
        p.caption_breaks = {{"t1", "w3"}};
    };
    // Removing an absent break succeeds, but naming an atom that does not exist fails even with
    // the flag false. The pause p1 gives the same error as the missing atom zz.
    const CommandCase cases[] = {
        {"adds, sorted", with_break, Command{Command::SetCaptionBreak{"t1", "w2", true}},
         [](Project& p) {
             p.caption_breaks = {{"t1", "w2"}, {"t1", "w3"}};
         }},
        {"adding sorts the breaks already there",
         [](Project& p) {
             // The list starts in the wrong order on purpose, w3 before w1. Adding w2 must sort
             // all three, not just insert the new one at some place.
             p.schema_version = 5;
             p.caption_breaks = {{"t1", "w3"}, {"t1", "w1"}};
         },
         Command{Command::SetCaptionBreak{"t1", "w2", true}},
         [](Project& p) {
             p.caption_breaks = {{"t1", "w1"}, {"t1", "w2"}, {"t1", "w3"}};
         }},
        {"adding twice keeps one", with_break, Command{Command::SetCaptionBreak{"t1", "w3", true}}, [](Project&) {}},
        {"first break raises the schema", nullptr, Command{Command::SetCaptionBreak{"t1", "w2", true}},
         [](Project& p) {
             // The base project has no break, so the first one is what raises the level to 5.
             p.schema_version = 5;
             p.caption_breaks = {{"t1", "w2"}};
         }},
        {"removes", with_break, Command{Command::SetCaptionBreak{"t1", "w3", false}},
         [](Project& p) { p.caption_breaks.clear(); }},
        {"removing an absent break", nullptr, Command{Command::SetCaptionBreak{"t1", "w3", false}}, [](Project&) {}},
        {"before a pause", nullptr, Command{Command::SetCaptionBreak{"t1", "p1", true}}, nullptr, "unknown_atom",
         "A caption break goes before a recognized word"},
        {"unknown atom", nullptr, Command{Command::SetCaptionBreak{"t1", "zz", false}}, nullptr, "unknown_atom",
         "A caption break goes before a recognized word"},
        {"unknown transcript", nullptr, Command{Command::SetCaptionBreak{"zz", "w1", true}}, nullptr,
         "unknown_transcript", "This project has no such transcript"},
    };
    run_cases(cases);
}

}  // namespace
}  // namespace tessary::edit
