// Picture search in the library pane of the real editor window: the offer row at the top of the search
// results, the search field's menu item that brings a dismissed offer back, picture search turned on once the
// model is installed, and a picture query run again when the library's pictures changed. The picture model is
// a real controller over a real store folder whose installer writes the model's files; the library's picture
// index and the picture encoder are stand-ins, since neither exists yet.
#include "TessaryApp/library/library_search_view.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "TessaryApp/library/library_grid.hpp"
#include "TessaryApp/library/library_search_cell.hpp"
#include "TessaryApp/library/library_search_icons.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/library/picture_model_binding.hpp"
#include "TessaryApp/library/picture_search_hooks.hpp"
#include "TessaryApp/library/picture_search_offer_view.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryMedia/picture/testing/picture_towers.hpp"
#include "platform/sha256.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using Pane = EditorRestorationState::Pane;

const std::string kWeights = "12345678";

speech::PictureModel picture_model() {
    auto manifest = model_store::ModelManifest::create(
        "Vandrel/picture-test", std::string(40, 'c'),
        {{"weights.bin", 8, platform::sha256_hex(kWeights), "https://127.0.0.1/Vandrel/picture-test/weights.bin"}});
    if (!manifest) std::abort();
    return {"picture-test", "Picture Test", std::move(*manifest), 0.2};
}

// A moment of two seconds from `second` on.
PictureHit hit(const char* asset, std::int64_t second, float score) {
    return {asset, 0, {*model::MediaTime::create(second, 1), *model::MediaTime::create(second + 2, 1)}, score, asset};
}

// The library's picture index: a revision the test moves, two hits for every search, answers from a thread of
// their own.
class StandInLibrary final : public PictureLibrary {
public:
    ~StandInLibrary() override {
        const std::scoped_lock lock(m_mutex);
        for (std::jthread& answer : m_answers) answer.join();
    }
    void picturesRevision(std::function<void(std::int64_t)> answer) override {
        const std::scoped_lock lock(m_mutex);
        m_answers.emplace_back([this, answer = std::move(answer), value = revision.load()] {
            answer(value);
            ++answered;
        });
    }
    PictureHits searchPictures(const std::vector<float>&, int, double minimumScore) override {
        lastMinimumScore = minimumScore;
        return {{hit("asset-1", 65, 0.9F), hit("asset-2", 3, 0.4F)}, 2};
    }
    void indexPictures(std::function<void()> done) override {
        ++indexed;
        done();
    }

    std::atomic<std::int64_t> revision = 1;
    std::atomic<int> answered = 0;
    std::atomic<int> indexed = 0;
    std::atomic<double> lastMinimumScore = 0;

private:
    std::mutex m_mutex;
    std::vector<std::jthread> m_answers;
};

class LibrarySearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path root = temp.path() / "store";
        speech::OfferDismissal dismissal{[this] { return dismissed.load(); }, [this](bool d) { dismissed = d; }};
        speech::PictureModelController::Services services;
        // Installs at once: the model's file and its entry record, as the store's installer leaves them.
        services.install = [](const model_store::ModelStore& store, const model_store::ModelManifest& manifest, auto,
                              std::stop_token) -> model_store::Result<fs::path> {
            test_support::write_file(store.entryPath(manifest) / "weights.bin", kWeights);
            if (auto recorded = store.writeEntryRecord(manifest); !recorded) return std::unexpected(recorded.error());
            return store.entryPath(manifest);
        };
        const model_store::ModelStore store(root);
        binding = std::make_unique<PictureModelBinding>(
            std::make_unique<speech::PictureModelController>(picture_model(), store, dismissal, services));
        auto searchModel = speech::PictureModelStore::searchModel(picture_model(), store);
        // The query is embedded by test towers (the library here ignores what it is given).
        searchModel->load = [towers = PictureSearchModel::fixed(media::testing::writeTestTowers(temp.path() / "towers"),
                                                                "towers", 0, std::nullopt)] {
            return towers.encoder();
        };

        auto owned = std::make_unique<EditorWindow>();
        editor = owned.get();
        editor->panes().library->pictureSearch().setPictureModel(binding.get(), std::move(searchModel));
        delegate = std::make_unique<TessaryDelegate>(std::move(owned));
        delegate->willFinishLaunching();
        delegate->window()->show();
        (void)QTest::qWaitForWindowActive(delegate->window());
        ASSERT_EQ(create_project(*editor, temp.path() / "Library.tessary"), "");
        editor->views().root->setPane(Pane::library);
    }

    void TearDown() override {
        bool closed = false;
        editor->close([&] { closed = true; });
        EXPECT_TRUE(wait_until([&] { return closed; }));
        delegate.reset();
    }

    [[nodiscard]] LibrarySearchField& field() const { return *editor->panes().library->view()->search().field(); }
    [[nodiscard]] LibrarySearchResults& results() const { return *editor->panes().library->view()->search().results(); }
    // The offer row is on screen with this title.
    [[nodiscard]] bool offerShows(const QString& title) const {
        const PictureSearchOfferView* offer = results().offer();
        return offer && offer->isVisible() && offer->title()->text() == title;
    }

    test_support::TemporaryFolder temp{"tessary-library-search"};
    std::atomic<bool> dismissed = false;
    std::unique_ptr<PictureModelBinding> binding;
    EditorWindow* editor = nullptr;
    std::unique_ptr<TessaryDelegate> delegate;
};

TEST_F(LibrarySearchTest, NotNowMovesTheOfferIntoTheSearchMenuAndItsItemBringsItBack) {
    // The offer row waits at the top of the results, which take the grid's place while a query is typed.
    ASSERT_NE(results().offer(), nullptr);
    EXPECT_FALSE(results().isVisible());
    QTest::keyClicks(&field(), "red car");
    EXPECT_TRUE(results().isVisible());
    EXPECT_FALSE(editor->panes().library->view()->grid()->isVisible());
    // They begin where the grid began, once the pane is laid out again.
    ASSERT_TRUE(wait_until([&] { return results().y() == editor->panes().library->view()->grid()->y(); }));
    ASSERT_TRUE(wait_until([&] { return offerShows("Search what your videos show"); }));
    PictureSearchOfferView* offer = results().offer();
    EXPECT_EQ(offer->mapTo(&results(), QPoint(0, 0)), QPoint(10, 0));
    EXPECT_EQ(offer->width(), results().width() - 20);
    const QImage picture = test_support::keep_screenshot(*delegate->window(), "library-search-offer");
    // The row is drawn where it sits in the window.
    EXPECT_GT(
        test_support::visible_pixels(picture.copy(QRect(offer->mapTo(delegate->window(), QPoint()), offer->size()))),
        100);
    // Attaching again (another project) keeps the one row.
    editor->panes().library->pictureSearch().attachPictureModel();
    EXPECT_EQ(results().offer(), offer);
    EXPECT_EQ(results().findChildren<PictureSearchOfferView*>().size(), 1);
    EXPECT_EQ(field().searchMenuTemplate(), nullptr);

    QTest::mouseClick(offer->secondary(), Qt::LeftButton);  // Not Now
    EXPECT_TRUE(dismissed);
    ASSERT_TRUE(wait_until([&] { return !offer->isVisible() && field().searchMenuTemplate(); }));
    QMenu* menu = field().searchMenuTemplate();
    EXPECT_EQ(menu->title(), "Search");
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* item = menu->actions().front();
    EXPECT_EQ(item->text(), "Search What Videos Show…");
    EXPECT_EQ(item->toolTip(), "Shows the picture model download in the search results");

    editor->panes().library->view()->grid()->setFocus();
    item->trigger();
    EXPECT_FALSE(dismissed);
    ASSERT_TRUE(
        wait_until([&] { return offerShows("Search what your videos show") && !field().searchMenuTemplate(); }));
    EXPECT_EQ(QApplication::focusWidget(), &field());
    EXPECT_EQ(field().selectedText(), "red car");
}

TEST_F(LibrarySearchTest, PictureSearchIsOnWhileTheModelIsInstalledAndRerunsWhenPicturesChange) {
    auto library = std::make_shared<StandInLibrary>();
    PictureSearchHooks& hooks = editor->panes().library->pictureSearch();
    hooks.setLibrary(library);
    hooks.updatePictureSearch();
    // Not installed yet: words only.
    EXPECT_FALSE(results().showsSearch());
    EXPECT_EQ(field().placeholderText(), "Search what’s said");

    // Installing the model turns picture search on and indexes the library's pictures once; the offer goes.
    QTest::keyClicks(&field(), "red car");
    QTest::mouseClick(results().offer()->primary(), Qt::LeftButton);  // Download
    ASSERT_TRUE(wait_until([&] { return results().showsSearch() && library->indexed == 1; }));
    EXPECT_EQ(field().placeholderText(), "Search what’s said and shown");
    EXPECT_EQ(results().table()->accessibleDescription(),
              "Return adds the sentence or moment to the reel. Alt+Return adds the whole video. Drag a result onto "
              "the timeline.");
    ASSERT_TRUE(wait_until([&] { return !results().offer()->isVisible(); }));
    // The query ran with the model's least score when the search came on.
    ASSERT_TRUE(wait_until([&] { return !results().isSearching() && results().table()->count() == 2; }));
    EXPECT_EQ(results().cell(0)->detail()->text(), "1:05.0–1:07.0");
    EXPECT_EQ(results().cell(0)->kindTag()->text(), "Shows");
    EXPECT_DOUBLE_EQ(library->lastMinimumScore, 0.2);
    // The rows' kind symbols come from the results' cache, drawn once off the main thread: no row reads one.
    ASSERT_TRUE(wait_until([&] { return results().icons().isReady(); }));
    const auto symbolShown = [&](int row) {
        const QLabel* icon = results().cell(row)->kindTag()->findChild<QLabel*>();
        return icon && !icon->pixmap().isNull();
    };
    EXPECT_TRUE(symbolShown(0));

    // Each time the pane's items are replaced, the query runs again only when the pictures' revision moved.
    const auto refreshAndSettle = [&](int answers) {
        editor->panes().library->refresh();
        ASSERT_TRUE(wait_until([&] { return library->answered == answers; }));
        QCoreApplication::processEvents();  // the answer's trip to the main thread was posted before it counted
    };
    int runs = results().runs();
    ASSERT_NO_FATAL_FAILURE(refreshAndSettle(1));  // the results had seen no revision yet
    EXPECT_EQ(results().picturesRevision, 1);
    EXPECT_EQ(results().runs(), ++runs);
    ASSERT_NO_FATAL_FAILURE(refreshAndSettle(2));
    EXPECT_EQ(results().runs(), runs);
    library->revision = 2;
    ASSERT_NO_FATAL_FAILURE(refreshAndSettle(3));
    EXPECT_EQ(results().runs(), ++runs);
    ASSERT_TRUE(wait_until([&] { return !results().isSearching() && results().table()->count() == 2; }));
    EXPECT_TRUE(symbolShown(0));
    EXPECT_EQ(results().icons().masksDrawn(), 4) << "two symbols at two scales, once for every row made since";
    EXPECT_FALSE(results().icons().drawnOnMainThread());
    // A query without search words is not run again, though the revision is taken.
    field().setText(QStringLiteral(" — "));
    runs = results().runs();
    library->revision = 3;
    ASSERT_NO_FATAL_FAILURE(refreshAndSettle(4));
    EXPECT_EQ(results().picturesRevision, 3);
    EXPECT_EQ(results().runs(), runs);

    // Without a library (no project) picture search is off again.
    hooks.setLibrary(nullptr);
    hooks.updatePictureSearch();
    EXPECT_FALSE(results().showsSearch());
    EXPECT_EQ(field().placeholderText(), "Search what’s said");
}

// A hundred hits: the rows in view have their cells when the results first show, the rows below get theirs over
// the next passes of the event loop (or at once when scrolled to), every row in its hit's order.
TEST(LibrarySearchRows, RowsOutOfViewGetTheirCellsAfterTheResultsShow) {
    const auto at = [](std::int64_t ms) { return *model::MediaTime::create(ms, 1000); };
    model::Snapshot snapshot;
    for (int clip = 0; clip < 40; ++clip) {
        model::Asset asset;
        asset.id = "clip-" + std::to_string(clip);
        asset.name = asset.id + ".mp4";
        asset.kind = "video";
        asset.duration = at(60'000);
        model::Transcript transcript;
        transcript.id = "t-" + std::to_string(clip);
        transcript.assetId = asset.id;
        transcript.generation = 1;
        // Three sentences of "today", each its own hit.
        for (int word = 0; word < 9; ++word) {
            const std::int64_t start = word * 1000;
            transcript.atoms.push_back({"w" + std::to_string(word),
                                        word % 3 == 2 ? "today."
                                        : word % 3    ? "we"
                                                      : "So",
                                        {at(start), at(start + 800)},
                                        "word"});
        }
        snapshot.project.assets.push_back(std::move(asset));
        snapshot.project.transcripts.push_back(std::move(transcript));
    }
    LibrarySearchResults results;
    results.resize(360, 400);
    results.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&results));
    results.setProject(std::make_shared<const model::Snapshot>(std::move(snapshot)));
    const int runs = results.runs();
    results.updateQuery("today");
    ASSERT_GT(results.runs(), runs);
    ASSERT_TRUE(wait_until([&] { return !results.isSearching(); }));
    QListWidget& table = *results.table();
    ASSERT_EQ(table.count(), LibrarySearchResults::kLimit);
    const auto filled = [&] {
        int rows = 0;
        while (rows < table.count() && results.cell(rows)) ++rows;
        return rows;
    };
    const int first = filled();
    EXPECT_GE(first, 2) << "the rows in view";
    EXPECT_LT(first, table.count() / 2) << "not every row at once";
    EXPECT_EQ(results.cell(0)->kindTag()->text(), "Says");
    ASSERT_TRUE(wait_until([&] { return filled() == table.count(); }));
    for (int row = 0; row < table.count(); ++row) {
        SCOPED_TRACE(row);
        const auto& says = std::get<project::LibrarySearchHit>(results.results()[std::size_t(row)].hit);
        EXPECT_TRUE(results.cell(row)->detail()->text().startsWith(QString::fromStdString(says.sourceName)));
        EXPECT_EQ(table.item(row)->sizeHint().height(),
                  results.cell(row)->heightForWidth(table.item(row)->sizeHint().width()));
    }

    // Scrolled to the end of new results before they are filled: the rows shown get their cells at once.
    results.updateQuery("today ");
    results.updateQuery("today");
    ASSERT_TRUE(wait_until([&] { return !results.isSearching() && results.cell(0); }));
    table.scrollToBottom();
    EXPECT_NE(results.cell(table.count() - 1), nullptr);
}

TEST(LibrarySearchWithoutOffer, TheEditorSaysPictureSearchIsUnavailableAndOffersNoDownload) {
    // This build can have no picture model: as a query is typed, the search says so in its row (and its field's
    // tip), and offers no download.
    const test_support::TemporaryFolder temp("tessary-library-no-pictures");
    auto owned = std::make_unique<EditorWindow>();
    EditorWindow& editor = *owned;
    auto delegate = std::make_unique<TessaryDelegate>(std::move(owned));
    delegate->willFinishLaunching();
    delegate->window()->show();
    (void)QTest::qWaitForWindowActive(delegate->window());
    ASSERT_EQ(create_project(editor, temp.path() / "Library.tessary"), "");
    editor.views().root->setPane(Pane::library);
    LibrarySearchResults& results = *editor.panes().library->view()->search().results();
    LibrarySearchField& field = *editor.panes().library->view()->search().field();
    QTest::keyClicks(&field, "red car");
    ASSERT_NE(results.offer(), nullptr);
    // Once the query has run and the pane is laid out again, the row sits at the top of the results.
    ASSERT_TRUE(wait_until([&] {
        return results.offer()->isVisible() && results.runs() > 0 && !results.isSearching() &&
               results.y() == editor.panes().library->view()->grid()->y() &&
               results.offer()->mapTo(&results, QPoint(0, 0)) == QPoint(10, 0);
    }));
    EXPECT_EQ(results.message()->text(), "Nothing said in your videos matches “red car”.");
    EXPECT_EQ(results.offer()->title()->text(), "Searching what videos show isn’t available");
    EXPECT_FALSE(results.offer()->primary()->isVisible()) << "nothing is offered for download";
    EXPECT_EQ(results.offer()->secondary()->text(), "Hide");
    const QImage picture = test_support::keep_screenshot(*delegate->window(), "library-search-no-picture-model");
    EXPECT_GT(test_support::visible_pixels(
                  picture.copy(QRect(results.offer()->mapTo(delegate->window(), QPoint()), results.offer()->size()))),
              100);
    EXPECT_EQ(field.searchMenuTemplate(), nullptr);
    EXPECT_FALSE(results.showsSearch());
    EXPECT_EQ(field.placeholderText(), "Search what’s said");
    EXPECT_TRUE(field.toolTip().endsWith("Search finds what’s said in your videos.")) << field.toolTip().toStdString();
    EXPECT_TRUE(field.accessibleDescription().contains("isn’t available"));
    bool closed = false;
    editor.close([&] { closed = true; });
    EXPECT_TRUE(wait_until([&] { return closed; }));
}

}  // namespace
}  // namespace tessary::app
