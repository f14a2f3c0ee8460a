/*
 * Runs tables of single overlay commands through run_cases, comparing either the whole resulting
 * project or the exact error code and message. Each row starts from a new base project, changed by
 * the row's setup if it has one. Several failing rows use an id that does not exist, which fixes
 * whether the value check or the lookup reports first.
 */
#include "editcore/core/edit/overlay_commands.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "editcore/core/edit/test_edits.hpp"

namespace tessary::edit {
namespace {

using namespace testing;
using timeline::Overlay;
using timeline::Project;

// Sets the font size directly on the model, so a test can build sizes that the commands themselves
// would refuse.
Overlay sized_text(std::string id, double font_size) {
    Overlay overlay = text_overlay(std::move(id), "c1", span(1, 3));
    overlay.content.text().font_size = font_size;
    return overlay;
}

// The order matters: the rows reach the text as overlays[0], so t-1 must be pushed before m-1. The
// media overlay shows a1, which the base project already holds.
void with_overlays(Project& project) {
    project.overlays.push_back(text_overlay("t-1", "c1", span(1, 3)));
    project.overlays.push_back(media_overlay("m-1", "c1", span(10, 12), "a1"));
}

TEST(OverlayCommands, AddAndUpdate) {
    // Asset a2 is not in the base project, so the command that adds this overlay has to supply it.
    Overlay on_new_asset = media_overlay("m-2", "c1", span(20, 22), "a2");
    // Shares the id t-1 with the overlay from with_overlays but differs in span and wording, so it
    // serves both as a replacement and, without that setup, as an unknown id.
    Overlay moved = text_overlay("t-1", "c1", span(4, 5), "Moved");
    // Builds a text of size 1500 on a 1080 square, a state that can arise when the output shrinks
    // after the text was sized.
    auto square_with_big_text = [](Project& p) {
        // A non-portrait output needs schema level 6, so the setup sets it and the expected
        // project then carries the same level as the result.
        p.schema_version = 6;
        p.output = timeline::Output::of(timeline::OutputPreset::square);
        p.overlays.push_back(sized_text("t-1", 1500));
    };
    // A row holds the setup, the command and the expected change; where that change is null, the
    // error code and message follow.
    const CommandCase cases[] = {
        {"a text", nullptr, Command{Command::AddOverlay{std::nullopt, text_overlay("t-1", "c1", span(1, 3))}},
         [](Project& p) { p.overlays.push_back(text_overlay("t-1", "c1", span(1, 3))); }},
        {"media with its asset", nullptr, Command{Command::AddOverlay{video_asset("a2"), on_new_asset}},
         [&](Project& p) {
             // The supplied asset is expected at the end of the asset list, after a1, along with
             // the new overlay.
             p.assets.push_back(video_asset("a2"));
             p.overlays.push_back(on_new_asset);
         }},
        {"an asset that the content does not show", nullptr,
         Command{Command::AddOverlay{video_asset("a2"), text_overlay("t-1", "c1", span(1, 3))}}, nullptr,
         "invalid_command", "Supplied asset must match media overlay content"},
        {"a changed registered asset", nullptr,
         Command{Command::AddOverlay{video_asset("a1", 30), media_overlay("m-2", "c1", span(1, 2), "a1")}}, nullptr,
         "asset_conflict", "An existing asset ID cannot refer to changed source metadata"},
        {"text too large", nullptr, Command{Command::AddOverlay{std::nullopt, sized_text("t-1", 2500)}}, nullptr,
         "invalid_project", "Text fontSize must be at most 1920 for this output"},
        {"a parent that does not exist", nullptr,
         Command{Command::AddOverlay{std::nullopt, text_overlay("t-1", "zz", span(1, 3))}}, nullptr, "invalid_project",
         "An overlay requires an existing main parent"},
        {"update in place", with_overlays, Command{Command::UpdateOverlay{moved}},
         [&](Project& p) { p.overlays[0] = moved; }},
        {"update unknown", nullptr, Command{Command::UpdateOverlay{moved}}, nullptr, "unknown_placement",
         "Unknown placement: t-1"},
        {"update keeps a size from a larger output", square_with_big_text, Command{Command::UpdateOverlay{[] {
             // Keeps the size at exactly 1500, which is why the update passes although the
             // square's bound is 1080; only the anchor differs from the stored overlay.
             Overlay overlay = sized_text("t-1", 1500);
             overlay.anchor = span(2, 3);
             return overlay;
         }()}},
         [](Project& p) { p.overlays[0].anchor = span(2, 3); }},
        {"update changes a size above the output", square_with_big_text,
         Command{Command::UpdateOverlay{sized_text("t-1", 1400)}}, nullptr, "invalid_project",
         "Text fontSize must be at most 1080 for this output"},
    };
    // The rows capture local overlays by reference, so they have to run while this test body is
    // still active.
    run_cases(cases);
}

TEST(OverlayCommands, TextWordingAnimationStyle) {
    // NaN stands for a width that is no number; the row using it names the unknown id zz and still
    // expects invalid_project, since the value is judged before the lookup.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CommandCase cases[] = {
        {"set text", with_overlays, Command{Command::SetText{"t-1", "Two\nlines"}},
         [](Project& p) { p.overlays[0].content.text().text = "Two\nlines"; }},
        {"set text of media", with_overlays, Command{Command::SetText{"m-1", "x"}}, nullptr, "invalid_command",
         "Text editing requires a text overlay"},
        {"set text unknown", with_overlays, Command{Command::SetText{"zz", "x"}}, nullptr, "unknown_placement",
         "Unknown placement: zz"},
        {"set blank text", with_overlays, Command{Command::SetText{"t-1", " "}}, nullptr, "invalid_project",
         "Text must contain 1 to 2000 graphemes without control characters except newlines"},
        {"typewriter on", with_overlays, Command{Command::SetTypewriter{"t-1", 12.5}},
         [](Project& p) { p.overlays[0].content.text().typewriter_cps = 12.5; }},
        {"typewriter off",
         [](Project& p) {
             // The text needs a speed of its own first, otherwise clearing it would change nothing
             // and the row would prove little.
             with_overlays(p);
             p.overlays[0].content.text().typewriter_cps = 10;
         },
         Command{Command::SetTypewriter{"t-1", std::nullopt}},
         [](Project& p) { p.overlays[0].content.text().typewriter_cps.reset(); }},
        {"typewriter too fast, before the lookup", nullptr, Command{Command::SetTypewriter{"zz", 240.5}}, nullptr,
         "invalid_project", "Typewriter speed must be finite and in (0,240]"},
        {"typewriter at zero", nullptr, Command{Command::SetTypewriter{"zz", 0.0}}, nullptr, "invalid_project",
         "Typewriter speed must be finite and in (0,240]"},
        {"typewriter on media", with_overlays, Command{Command::SetTypewriter{"m-1", 10.0}}, nullptr, "invalid_command",
         "Typewriter requires a text overlay"},
        {"style width only", with_overlays, Command{Command::SetTextStyle{"t-1", std::nullopt, 0.5}},
         [](Project& p) { p.overlays[0].content.text().max_width = 0.5; }},
        {"style size", with_overlays, Command{Command::SetTextStyle{"t-1", 120.0, std::nullopt}},
         [](Project& p) { p.overlays[0].content.text().font_size = 120; }},
        {"style without fields", with_overlays, Command{Command::SetTextStyle{"t-1", std::nullopt, std::nullopt}},
         nullptr, "invalid_command", "set_text_style needs fontSize or maxWidth"},
        {"style width not a number", nullptr, Command{Command::SetTextStyle{"zz", std::nullopt, nan}}, nullptr,
         "invalid_project", "Text fontSize must be in (0,1920] and maxWidth in (0,1]"},
        {"style size on a square output names its bound",
         [](Project& p) {
             // No overlay is added here: 2000 is above the fixed limit of 1920, so the command
             // fails before it looks for zz, yet the message must quote the square's 1080.
             p.schema_version = 6;
             p.output = timeline::Output::of(timeline::OutputPreset::square);
         },
         Command{Command::SetTextStyle{"zz", 2000.0, std::nullopt}}, nullptr, "invalid_project",
         "Text fontSize must be in (0,1080] and maxWidth in (0,1]"},
        {"style size above a square output",
         [](Project& p) {
             // Unlike the row above, this one needs the overlay. A size of 1200 is under 1920, so
             // the command gets past the first check, finds t-1 and is refused by the output's
             // bound of 1080.
             with_overlays(p);
             p.schema_version = 6;
             p.output = timeline::Output::of(timeline::OutputPreset::square);
         },
         Command{Command::SetTextStyle{"t-1", 1200.0, std::nullopt}}, nullptr, "invalid_project",
         "Text fontSize must be in (0,1080] and maxWidth in (0,1]"},
        {"style of media", with_overlays, Command{Command::SetTextStyle{"m-1", 20.0, std::nullopt}}, nullptr,
         "invalid_command", "Text style requires a text overlay"},
    };
    run_cases(cases);
}

}  // namespace
}  // namespace tessary::edit
