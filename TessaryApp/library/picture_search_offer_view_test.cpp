// The picture-search offer row over a real picture model controller and model store folder: Download, Pause,
// Cancel Download and Not Now, with an installer that runs until it is stopped.
#include "TessaryApp/library/picture_search_offer_view.hpp"

#include <condition_variable>
#include <mutex>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "TessaryApp/library/picture_model_binding.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "platform/sha256.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

using PictureKind = speech::PictureModelController::State::Kind;

// Describes a model of a single 8-byte file whose checksum is that of "12345678". A manifest that
// create refuses aborts the whole run, as there would be nothing to offer. Its one user, the first
// test, replaces the installer with one that only waits, so the file is not downloaded.
speech::PictureModel offered_picture_model() {
    auto manifest = model_store::ModelManifest::create(
        "Vandrel/picture-test", std::string(40, 'c'),
        {{"weights.bin", 8, platform::sha256_hex("12345678"), "https://127.0.0.1/Vandrel/picture-test/weights.bin"}});
    if (!manifest) std::abort();
    return {"picture-test", "Picture Test", std::move(*manifest), 0.2};
}

// Takes one offer through its states in turn: offered, downloading, paused, discarded, offered
// again, dismissed and brought back. Each step presses a button whose meaning the step before has
// set, so the steps cannot change places.
TEST(PictureSearchOfferView, DownloadPauseCancelAndNotNow) {
    const test_support::TemporaryFolder folder("tessary-picture-offer");
    bool dismissed = false;
    // The dismissal is kept in the local flag, which lets the test see what the controller writes
    // and change it without the controller knowing. The flag is declared before the binding
    // because it is captured by reference and has to outlive the controller.
    speech::OfferDismissal dismissal{[&] { return dismissed; }, [&](bool value) { dismissed = value; }};
    speech::PictureModelController::Services services;
    // Downloads until it is stopped, then ends as a pause does.
    services.install = [](const model_store::ModelStore&, const model_store::ModelManifest&, auto,
                          std::stop_token stop) -> model_store::Result<std::filesystem::path> {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate is false throughout and nothing notifies, so a stop request is the one
        // thing that ends this wait. It takes condition_variable_any, as the plain
        // condition_variable has no wait with a stop token.
        never.wait(lock, stop, [] { return false; });
        return std::unexpected(model_store::Error::cancelled());
    };
    PictureModelBinding binding(std::make_unique<speech::PictureModelController>(
        offered_picture_model(), model_store::ModelStore(folder.path() / "store"), dismissal, services));
    QWidget results;
    // Owned by results, which is declared after the binding and so is destroyed first, taking the
    // row with it.
    auto* offer = new PictureSearchOfferView(binding, &results);
    results.show();

    // Visibility is asked relative to results, so the answer does not depend on the window really
    // being on screen. An empty secondary title stands for a hidden button.
    const auto shows = [&](const QString& title, const QString& primary, const QString& secondary) {
        return offer->isVisibleTo(&results) && offer->title()->text() == title && offer->primary()->text() == primary &&
               (secondary.isEmpty() ? !offer->secondary()->isVisibleTo(&results)
                                    : offer->secondary()->text() == secondary);
    };
    EXPECT_TRUE(shows("Search what your videos show", "Download", "Not Now"));
    EXPECT_EQ(offer->accessibleName(), "Search what your videos show");
    EXPECT_EQ(offer->primary()->accessibleDescription(),
              "Downloads the 8 bytes picture model so search also finds what videos show.");
    EXPECT_FALSE(offer->progress()->isVisibleTo(&results));

    QTest::mouseClick(offer->primary(), Qt::LeftButton);
    // The new state reaches the row through a queued signal, so it has to be waited for. ASSERT is
    // used because the next click would mean something else if the row still showed Download.
    ASSERT_TRUE(wait_until([&] { return shows("Downloading the picture model…", "Pause", "Cancel Download"); }));
    // The installer reports no progress, so the count stays at nothing out of the manifest's 8
    // bytes.
    EXPECT_EQ(offer->detail()->text(), "Zero KB of 8 bytes. You can keep working.");
    EXPECT_TRUE(offer->progress()->isVisibleTo(&results));

    // The same button now reads Pause: the press requests the stop, the installer's wait ends and
    // it returns cancelled.
    QTest::mouseClick(offer->primary(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return shows("Download paused", "Resume", "Cancel Download"); }));
    EXPECT_EQ(offer->detail()->text(), "Zero KB of 8 bytes downloaded");

    QTest::mouseClick(offer->secondary(), Qt::LeftButton);
    // Waits for the install to have ended as well as for the row's texts, so that Not Now is
    // pressed with no work left running.
    ASSERT_TRUE(wait_until([&] {
        return binding.controller().state().kind == PictureKind::notDownloaded &&
               !binding.controller().isInstalling() && shows("Search what your videos show", "Download", "Not Now");
    }));

    // Not Now hides the row and remembers it; taking the dismissal back (the search field's menu item) and
    // telling the listeners shows it again.
    QTest::mouseClick(offer->secondary(), Qt::LeftButton);
    EXPECT_TRUE(dismissed);
    // The flag is set within the click, but the row hides only when the queued change signal
    // arrives.
    ASSERT_TRUE(wait_until([&] { return !offer->isVisibleTo(&results); }));
    dismissed = false;
    // The flag was changed behind the controller's back, so no signal comes by itself. Emitted on
    // this thread, it runs refresh directly and the next check needs no wait.
    emit binding.changed();
    EXPECT_TRUE(offer->isVisibleTo(&results));
}

// Without a picture model to be had the row says so, where picture search is looked for, until Hide.
TEST(PictureSearchOfferView, SaysSoWithoutAnOfferedModel) {
    bool dismissed = false;
    speech::OfferDismissal dismissal{[&] { return dismissed; }, [&](bool value) { dismissed = value; }};
    // With neither a model nor a store the controller has nothing to install, and the row is left
    // with its message and one button.
    PictureModelBinding binding(
        std::make_unique<speech::PictureModelController>(std::nullopt, std::nullopt, dismissal));
    QWidget results;
    auto* offer = new PictureSearchOfferView(binding, &results);
    results.show();
    EXPECT_TRUE(offer->isVisibleTo(&results));
    EXPECT_EQ(offer->title()->text(), "Searching what videos show isn’t available");
    EXPECT_EQ(offer->detail()->text(),
              "The picture model it needs can’t be downloaded: its files aren’t pinned in "
              "this build of Tessary. Search finds what’s said in your videos.");
    EXPECT_EQ(offer->accessibleName(), offer->title()->text());
    EXPECT_FALSE(offer->primary()->isVisibleTo(&results)) << "nothing is offered for download";
    EXPECT_FALSE(offer->progress()->isVisibleTo(&results));
    ASSERT_TRUE(offer->secondary()->isVisibleTo(&results));
    EXPECT_EQ(offer->secondary()->text(), "Hide");
    // Hide goes through the same dismissal as Not Now, so the flag is set at once and the row
    // follows later.
    QTest::mouseClick(offer->secondary(), Qt::LeftButton);
    EXPECT_TRUE(dismissed);
    ASSERT_TRUE(wait_until([&] { return !offer->isVisibleTo(&results); }));
    // This build offers no picture model: the application's controller has nothing to offer.
    EXPECT_EQ(PictureModelBinding::shared().controller().state().kind, PictureKind::unavailable);
}

}  // namespace
}  // namespace tessary::app
