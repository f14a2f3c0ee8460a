/*
 * Checks the offer row by comparing whole values, so an unexpected change in any field fails a
 * case. Tables drive the byte texts, the row for each state and the button actions, with a small
 * made-up model supplying the size and name that the texts quote. Conditions the tables hold
 * fixed, such as having no model, are checked one by one after the loops.
 */
#include "TessaryApp/library/models/picture_search_offer.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using OfferKind = PictureSearchOffer::State::Kind;
using State = PictureSearchOffer::State;
using Action = PictureSearchOffer::Action;

// Makes a model whose single file has the given size, so the manifest's total is that number and
// the expected texts can be worked out from it.
speech::PictureModel model_of(std::int64_t bytes) {
    auto manifest = model_store::ModelManifest::create(
        "Vandrel/picture-test", std::string(40, 'c'),
        {{"weights.bin", bytes, std::string(64, 'd'), "https://127.0.0.1/Vandrel/picture-test/weights.bin"}});
    // gtest's ASSERT macros need a function returning void, so a refused manifest ends the test
    // program here instead of being dereferenced.
    if (!manifest) std::abort();
    // The second text is the display name, which the offer puts in brackets after the size.
    return {"picture-test", "Picture Test", std::move(*manifest), 0.2};
}

TEST(ByteCountText, FileSizes) {
    // Pairs sit on either side of the rounding edges: 1,499 bytes is 1.499 KB and rounds down to
    // 1, while 999,499 stays at 999 KB and one byte more reaches the next unit. 1,550,000 is 1.55
    // MB, rounded up to 1.6.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {999'499, "999 KB"},
        {999'500, "1.0 MB"},
        {1'550'000, "1.6 MB"},
        {612'300'000, "612.3 MB"},
        {1'234'000'000, "1.23 GB"},
        {2'000'000'000'000, "2.00 TB"},
    };
    for (const auto& [bytes, want] : cases) {
        // Adds the byte count to a failure's message, since all rows share one expectation.
        SCOPED_TRACE(bytes);
        EXPECT_EQ(byte_count_text(bytes), want);
    }
}

TEST(PictureSearchOffer, ShowsEachState) {
    const speech::PictureModel model = model_of(612'300'000);
    // Shared by the offered, dismissed and ready cases, which differ in visibility but not in
    // text.
    const std::string idle =
        "Find moments by what’s in the picture, like “red car” or “beach at sunset”, as well "
        "as what’s said. Download the 612.3 MB picture model (Picture Test) once; it runs on "
        "this computer and nothing leaves it.";
    const std::string help = "Downloads the 612.3 MB picture model so search also finds what videos show.";
    using Progress = PictureSearchOffer::Progress;
    using Button = PictureSearchOffer::Button;
    // Each case gives the state and the dismissed flag, and the complete row they must produce.
    struct Case {
        const char* name;
        State state;
        bool dismissed;
        PictureSearchOffer want;
    };
    // Downloading and failed are run with the offer dismissed, to show that a dismissal doesn't
    // hide them. The paused state has total 0, so its 0.25 can come only from the manifest:
    // 153,075,000 / 612,300,000. The fractions 0.5 and 0.25 are exact in binary, which lets the
    // rows be compared with plain equality.
    const Case cases[] = {
        {"offered",
         {OfferKind::notDownloaded, 0, 0, {}},
         false,
         {true, "Search what your videos show", idle, {}, {"Download"}, {"Not Now"}, help}},
        {"dismissed",
         {OfferKind::notDownloaded, 0, 0, {}},
         true,
         {false, "Search what your videos show", idle, {}, {"Download"}, {"Not Now"}, help}},
        {"downloading",
         {OfferKind::downloading, 250'000'000, 500'000'000, {}},
         true,
         {true,
          "Downloading the picture model…",
          "250.0 MB of 500.0 MB. You can keep working.",
          {true, true, 0.5},
          {"Pause"},
          {"Cancel Download"},
          {}}},
        {"download with no total",
         {OfferKind::downloading, 10, 0, {}},
         false,
         {true,
          "Downloading the picture model…",
          "10 bytes of Zero KB. You can keep working.",
          {true, true, 0},
          {"Pause"},
          {"Cancel Download"},
          {}}},
        {"paused",
         {OfferKind::paused, 153'075'000, 0, {}},
         false,
         {true,
          "Download paused",
          "153.1 MB of 612.3 MB downloaded",
          {true, true, 0.25},
          {"Resume"},
          {"Cancel Download"},
          {}}},
        {"failed",
         {OfferKind::failed, 0, 0, "The download stopped: timed out"},
         true,
         {true,
          "The picture model didn’t download",
          "The download stopped: timed out",
          {},
          {"Try Again"},
          {"Not Now"},
          {}}},
        {"waiting",
         {OfferKind::waiting, 0, 0, {}},
         false,
         {true,
          "Waiting for another app…",
          "Another app is downloading the same model. Tessary uses it once it finishes.",
          {true, false, 0},
          {"Pause"},
          Button{"", false},
          {}}},
        {"verifying keeps the primary's title",
         {OfferKind::verifying, 0, 0, {}},
         false,
         {true,
          "Checking the picture model…",
          "Making sure every file arrived intact",
          Progress{true, false, 0},
          Button{"Pause", false},
          Button{"", false},
          {}}},
        {"ready",
         {OfferKind::ready, 0, 0, {}},
         false,
         {false, "Search what your videos show", idle, {}, {"Download"}, {"Not Now"}, help}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Pause" stands for the title already on the button. Only the verifying case should keep
        // it; the others must replace it with their own.
        EXPECT_EQ(PictureSearchOffer::make(model, c.state, c.dismissed, "Pause"), c.want);
    }
    // Without an offered model the row says none can be had, offers nothing to download, and hides when told.
    const PictureSearchOffer none =
        PictureSearchOffer::make(std::nullopt, {OfferKind::unavailable, 0, 0, {}}, false, "Download");
    // The extra parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ(none, (PictureSearchOffer{true,
                                        kPictureSearchUnavailableTitle,
                                        kPictureSearchUnavailableDetail,
                                        {},
                                        {"Download", false},
                                        {"Hide", true},
                                        {}}));
    // Only visibility is checked here, so the shown title can be empty.
    EXPECT_FALSE(PictureSearchOffer::make(std::nullopt, {OfferKind::unavailable, 0, 0, {}}, true, "").visible);
    // The "Hide" button goes through the same mapping as "Not Now", so pressing it has to dismiss.
    EXPECT_EQ(PictureSearchOffer::secondaryAction(OfferKind::unavailable), Action::dismiss);
}

TEST(PictureSearchOffer, ButtonsAndMenu) {
    struct Case {
        OfferKind state;
        Action primary;
        Action secondary;
        bool menu;  // with a search model, an offered model and the offer dismissed
    };
    // Waiting and paused split the two mappings: waiting pauses but has nothing to discard, while
    // paused downloads again and can discard. The menu is wanted in the not-downloaded row alone.
    // Verifying hides both buttons, yet its actions are still pinned.
    const Case cases[] = {
        {OfferKind::downloading, Action::pause, Action::discard, false},
        {OfferKind::waiting, Action::pause, Action::dismiss, false},
        {OfferKind::paused, Action::download, Action::discard, false},
        {OfferKind::failed, Action::download, Action::dismiss, false},
        {OfferKind::notDownloaded, Action::download, Action::dismiss, true},
        {OfferKind::verifying, Action::download, Action::dismiss, false},
    };
    for (const Case& c : cases) {
        // Traces the state as its number, so a failure tells which row it came from.
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(PictureSearchOffer::primaryAction(c.state), c.primary);
        EXPECT_EQ(PictureSearchOffer::secondaryAction(c.state), c.secondary);
        // The three flags are held true, leaving the state alone to decide the result.
        EXPECT_EQ(picture_search_menu_wanted(true, true, c.state, true), c.menu);
    }
    // Starting from the one state that wants the menu, each line turns off a single flag:
    // dismissed, then search model, then offered model. Any one of them must be enough to withhold
    // it.
    EXPECT_FALSE(picture_search_menu_wanted(true, true, OfferKind::notDownloaded, false));
    EXPECT_FALSE(picture_search_menu_wanted(false, true, OfferKind::notDownloaded, true));
    EXPECT_FALSE(picture_search_menu_wanted(true, false, OfferKind::notDownloaded, true));
}

}  // namespace
}  // namespace tessary::app
