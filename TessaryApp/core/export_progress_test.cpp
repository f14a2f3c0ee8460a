/*
 * Checks how export stages map onto one progress bar, when the updater counts as configured and
 * how it holds back a relaunch, and two output format texts. The progress and relaunch tests
 * depend on call order, because each call changes what the next one returns.
 */
#include "TessaryApp/core/export_progress.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "TessaryApp/core/app_updates.hpp"
#include "TessaryApp/core/output_format_text.hpp"

namespace tessary::app {
namespace {

using Stage = ExportProgress::Stage;
using Shown = ExportProgress::Shown;

// Measuring fills the first tenth of the bar and writing the rest: halfway through writing gives
// 0.1 + 0.9 × 0.5 = 0.55. Going back to measuring would show 0.1 again, so nothing is reported.
TEST(ExportProgress, StagesShareTheBarAndNeverMoveBack) {
    ExportProgress progress;
    EXPECT_EQ(progress.advance(Stage::measuring, 0.5), (Shown{"Measuring loudness…", 0.05}));
    EXPECT_EQ(progress.advance(Stage::measuring, 1.0), (Shown{"Measuring loudness…", 0.1}));
    EXPECT_EQ(progress.advance(Stage::writing, 0.0), (Shown{"Exporting…", 0.1}));
    EXPECT_EQ(progress.advance(Stage::writing, 0.5), (Shown{"Exporting…", 0.55}));
    EXPECT_EQ(progress.advance(Stage::measuring, 1.0), std::nullopt);

    // When no measuring came first, writing has the whole bar, so 0.6 shows as 0.6. Lower, NaN and
    // late measuring values report nothing.
    ExportProgress writing_only;
    EXPECT_EQ(writing_only.advance(Stage::writing, 0.6), (Shown{"Exporting…", 0.6}));
    EXPECT_EQ(writing_only.advance(Stage::writing, 0.4), std::nullopt);
    EXPECT_EQ(writing_only.advance(Stage::writing, NAN), std::nullopt);
    EXPECT_EQ(writing_only.advance(Stage::measuring, 0.5), std::nullopt);

    ExportProgress clamped;
    EXPECT_EQ(clamped.advance(Stage::writing, 2.0), (Shown{"Exporting…", 1.0}));
    EXPECT_NE(ExportProgress{}.id, ExportProgress{}.id);
}

TEST(AppUpdates, ConfigurationAndPostponement) {
    const InfoDictionary configured{{kBuildChannelKey, "private"},
                                    {kUpdateFeedKey, std::string(kUpdateFeedAddress)},
                                    {kUpdatePublicKeyKey, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}};
    EXPECT_TRUE(AppUpdates::isConfigured(configured));
    // Copies the accepted configuration and changes one value, so a refusal can only come from
    // that value.
    auto with = [&](const char* key, std::string value) {
        InfoDictionary info = configured;
        info[key] = std::move(value);
        return info;
    };
    // The channel name is matched with its case.
    EXPECT_FALSE(AppUpdates::isConfigured(with(kBuildChannelKey, "Private")));
    EXPECT_FALSE(AppUpdates::isConfigured(
        with(kUpdatePublicKeyKey, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==")));  // 31 bytes
    EXPECT_FALSE(AppUpdates::isConfigured(with(kUpdatePublicKeyKey, "AAECAwQFBgcICQoLDA0ODxAREhMU\nFRYXGBkaGxwdHh8=")));
    EXPECT_FALSE(AppUpdates::isConfigured(std::nullopt));

    // An absent second argument is not the same as false: only false lets the updater be wanted.
    EXPECT_FALSE(AppUpdates(configured, std::nullopt, true).wantsUpdater());
    EXPECT_TRUE(AppUpdates(configured, false, true).wantsUpdater());
    // No updater exists on Linux, so the menu item stays disabled in every build.
    EXPECT_FALSE(AppUpdates(configured, false, false).validateMenuItem("checkForUpdates:"));

    // Postponing works without any update configuration; it depends on `isBusy`, which reads the
    // local `busy` by reference.
    AppUpdates updates(std::nullopt, std::nullopt, false);
    bool busy = true;
    std::vector<int> relaunched;
    updates.isBusy = [&] { return busy; };
    EXPECT_TRUE(updates.shouldPostponeRelaunch([&] { relaunched.push_back(1); }));
    // The second callback replaces the first, so only 2 is ever recorded.
    EXPECT_TRUE(updates.shouldPostponeRelaunch([&] { relaunched.push_back(2); }));
    // Still busy, so the callback is kept and not run.
    updates.exportEnded();
    EXPECT_TRUE(relaunched.empty());
    busy = false;
    updates.exportEnded();
    // A second call runs nothing, because the callback was used up by the first.
    updates.exportEnded();
    EXPECT_EQ(relaunched, std::vector<int>{2});
    // When nothing is busy the answer is false and the relaunch isn't held back.
    EXPECT_FALSE(updates.shouldPostponeRelaunch([] {}));
}

TEST(OutputFormatText, ChoiceTexts) {
    EXPECT_EQ(title(model::OutputPreset::vertical45), "Vertical 4:5");
    EXPECT_EQ(choice_tool_tip(model::OutputPreset::landscape), "Export 1920 × 1080 video");
}

}  // namespace
}  // namespace tessary::app
