/*
 * Checks how a text over an output range becomes overlays, and which ranges, contents and ids are
 * refused. The expected overlays are written out by hand with piece and compared whole with the
 * overlays that the command leaves in the project. The refusals sit in a table for run_cases, next
 * to one accepted range that ends exactly where the reel does.
 */
#include "editcore/core/edit/text_pieces.hpp"

#include <gtest/gtest.h>

#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/edit/test_edits.hpp"

namespace tessary::edit {
namespace {

using namespace testing;
using timeline::Overlay;
using timeline::Project;

// Takes just the content of a helper overlay; the ids and span passed to the helper are
// placeholders.
timeline::OverlayContent text_content(time::MediaTime elapsed = {}) {
    timeline::OverlayContent content = text_overlay("x", "x", span(0, 1)).content;
    content.text().elapsed = elapsed;
    return content;
}

Command add_text(time::TimeRange reel, std::string id = "title", timeline::OverlayContent content = text_content()) {
    return Command{Command::AddText{std::move(id), reel, std::move(content), timeline::Transform{}}};
}

// Clip c1 plays source 10 s..20 s of a1 with 12 s..13 s cut out (reel 0..9), clip c2 plays 30 s..40 s
// (reel 9..19).
Project two_clips() {
    Project project = base_project();
    // The omission below names w4, so the transcript gets an atom with that id over the same
    // second.
    project.transcripts[0].atoms.edit().push_back(word("w4", span(12, 13)));
    project.main[0].source = project.main[0].original_source = span(10, 20);
    project.main[0].omissions.push_back({"cut-w4", span(12, 13), "t1", {"w4"}});
    timeline::MainSegment second = clip("c2", "a1", span(30, 40));
    second.occurrence_id = project.main[0].occurrence_id;
    project.main.push_back(second);
    return project;
}

// Builds an expected overlay. Fields not set here, such as show_video, volume and transform, are
// expected to hold the defaults of Overlay.
Overlay piece(std::string id, std::string parent, time::TimeRange anchor, time::MediaTime elapsed) {
    Overlay overlay;
    overlay.id = std::move(id);
    overlay.parent_id = std::move(parent);
    overlay.anchor = anchor;
    overlay.content = text_content(elapsed);
    overlay.play_audio = false;
    return overlay;
}

TEST(TextPieces, OneClipAndAcrossClipsAndCuts) {
    const Project project = two_clips();
    Project inside = run(project, {add_text(span(0, 1))}).value();
    EXPECT_EQ(inside.overlays, (std::vector<Overlay>{piece("title", "c1", span(10, 11), at(0))}));

    // Reel 1..11: c1 from reel 1 (source 11) to its end 9 (source 20, past the cut), then c2 from 30 to 32.
    Project across = run(project, {add_text(span(1, 11), "title", text_content(at(1, 2)))}).value();
    // The derived id depends on the text's id, the clip and the source start; 30/1 is second 30 as
    // a fraction.
    const std::string second_id = derive_id("overlay", {"title", "c2", "30/1"});
    // The second piece starts its animation at 1/2 + 9 = 19/2, where 9 is the length of the first
    // anchor 11..20, cut included.
    EXPECT_EQ(across.overlays, (std::vector<Overlay>{piece("title", "c1", span(11, 20), at(1, 2)),
                                                     piece(second_id, "c2", span(30, 32), at(19, 2))}));
}

TEST(TextPieces, Refusals) {
    // Takes the default id of add_text, so the new text collides with it even though their ranges
    // differ.
    auto with_text = [](Project& p) { p.overlays.push_back(text_overlay("title", "c1", span(1, 2))); };
    timeline::OverlayContent big = text_content();
    big.text().font_size = 2500;
    // Each row has a name, an optional setup and the command, then either the expected change or
    // an error code with its message.
    const CommandCase cases[] = {
        {"ends at the reel's end", nullptr, add_text(span(59, 60)),
         [](Project& p) { p.overlays.push_back(piece("title", "c1", span(59, 60), at(0))); }},
        {"ends after the reel", nullptr, add_text(span(59, 61)), nullptr, "invalid_range",
         "Text needs a positive range inside the reel"},
        {"starts before zero", nullptr, add_text({at(-1), at(1)}), nullptr, "invalid_range",
         "Text needs a positive range inside the reel"},
        {"empty", nullptr, add_text(span(3, 3)), nullptr, "invalid_range",
         "Text needs a positive range inside the reel"},
        {"empty reel", [](Project& p) { p.main.clear(); }, add_text(span(0, 1)), nullptr, "invalid_range",
         "Text needs a positive range inside the reel"},
        {"media content", nullptr, add_text(span(0, 1), "title", media_overlay("x", "x", span(0, 1), "a1").content),
         nullptr, "invalid_command", "add_text requires text content"},
        {"an id in use", with_text, add_text(span(3, 4)), nullptr, "invalid_command",
         "Overlay id title is already in use; add the text with a new id"},
        {"too large", nullptr, add_text(span(0, 1), "title", big), nullptr, "invalid_project",
         "Text fontSize must be at most 1920 for this output"},
    };
    run_cases(cases);
}

}  // namespace
}  // namespace tessary::edit
