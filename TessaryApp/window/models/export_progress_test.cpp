/*
 * Feeds report sequences to ExportProgress and checks what is shown, then checks two texts for
 * output formats. The order of calls matters, because each report is judged against those before
 * it.
 */
#include "TessaryApp/window/models/export_progress.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "TessaryApp/kit/models/output_format_text.hpp"

namespace tessary::app {
namespace {

using Stage = ExportProgress::Stage;
using Shown = ExportProgress::Shown;

TEST(ExportProgress, StagesShareTheBarAndNeverMoveBack) {
    // Measuring fills 0.1 × 0.5 = 0.05 and ends at 0.1, exactly where writing at 0 begins, so the
    // bar does not jump. A late measuring report is then dropped.
    ExportProgress progress;
    EXPECT_EQ(progress.advance(Stage::measuring, 0.5), (Shown{"Measuring loudness…", 0.05}));
    EXPECT_EQ(progress.advance(Stage::measuring, 1.0), (Shown{"Measuring loudness…", 0.1}));
    EXPECT_EQ(progress.advance(Stage::writing, 0.0), (Shown{"Exporting…", 0.1}));
    EXPECT_EQ(progress.advance(Stage::writing, 0.5), (Shown{"Exporting…", 0.55}));
    EXPECT_EQ(progress.advance(Stage::measuring, 1.0), std::nullopt);

    ExportProgress writing_only;
    EXPECT_EQ(writing_only.advance(Stage::writing, 0.6), (Shown{"Exporting…", 0.6}));
    EXPECT_EQ(writing_only.advance(Stage::writing, 0.4), std::nullopt);
    // NaN counts as 0, which is below the 0.6 already shown.
    EXPECT_EQ(writing_only.advance(Stage::writing, NAN), std::nullopt);
    EXPECT_EQ(writing_only.advance(Stage::measuring, 0.5), std::nullopt);

    ExportProgress clamped;
    EXPECT_EQ(clamped.advance(Stage::writing, 2.0), (Shown{"Exporting…", 1.0}));
    EXPECT_NE(ExportProgress{}.id, ExportProgress{}.id);
}

TEST(OutputFormatText, ChoiceTexts) {
    EXPECT_EQ(title(model::OutputPreset::vertical45), "Vertical 4:5");
    EXPECT_EQ(choice_tool_tip(model::OutputPreset::landscape), "Export 1920 × 1080 video");
}

}  // namespace
}  // namespace tessary::app
