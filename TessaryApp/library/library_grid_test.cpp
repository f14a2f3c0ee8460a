// The library grid and its tiles in the real pane, offscreen: the layout's table, tiles made only for the rows
// on screen and reused while scrolling, the keys and clicks of the grid, and what each tile shows of its source.

#include <cmath>
#include <fstream>

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "TessaryApp/kit/dropped_media.hpp"
#include "TessaryApp/kit/models/library_asset_drag.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/library/library_grid.hpp"
#include "TessaryApp/library/library_media_picker.hpp"
#include "TessaryApp/library/library_posters.hpp"
#include "TessaryApp/library/library_search_view.hpp"
#include "TessaryApp/library/library_source_actions.hpp"
#include "TessaryApp/library/library_tile_content.hpp"
#include "TessaryApp/library/library_tile_view.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/library/models/library_source_facts.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/library/library_search_result.hpp"
#include "test-support/qt/screenshots.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

LibraryView::Item grid_item(std::string id, std::string state = "ready", std::string kind = "video",
                            double seconds = 65, std::optional<std::string> projection = std::nullopt) {
    model::Asset asset;
    asset.name = id + (kind == "image" ? ".png" : ".mp4");
    asset.id = std::move(id);
    asset.kind = std::move(kind);
    asset.duration = *model::MediaTime::create(std::int64_t(seconds * 600), 600);
    asset.projection = std::move(projection);
    LibraryView::Item row;
    row.asset = std::move(asset);
    row.state = std::move(state);
    return row;
}

std::vector<LibraryView::Item> many(int count) {
    std::vector<LibraryView::Item> items;
    for (int i = 0; i < count; ++i) items.push_back(grid_item("a" + std::to_string(i)));
    return items;
}

TEST(LibraryGridLayoutTest, ColumnsAndTileSizeFollowTheWidth) {
    const struct {
        double width;
        LibraryGridLayout::Metrics metrics;
    } table[] = {{320, {3, 96, 180}}, {400, {3, 122, 226}}, {600, {5, 110, 205}}, {200, {1, 184, 336}},
                 {112, {1, 96, 180}}, {40, {1, 96, 180}},   {0, {1, 96, 180}}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.width);
        EXPECT_EQ(LibraryGridLayout::metrics(row.width), row.metrics);
    }
}

TEST(LibraryTileTest, PosterNameAndBadgesFollowTheTileSize) {
    LibraryTileView tile;
    tile.resize(100, 200);
    tile.show();
    EXPECT_EQ(tile.poster()->geometry(), QRect(4, 4, 92, 164));
    EXPECT_EQ(tile.name()->geometry(), QRect(0, 171, 100, 16));
    // The name keeps its 16 points when the tile is short.
    tile.resize(100, 150);
    EXPECT_EQ(tile.poster()->geometry(), QRect(4, 4, 92, 127));
    // A badge is its text plus 10, with 13 more for a spinner; a long text is cut inside the poster's width - 12.
    tile.duration()->setText(QStringLiteral("1:05"));
    const int text = tile.duration()->naturalWidth() - 10;
    tile.status()->setText(QStringLiteral("1:05"));
    tile.status()->setSpinning(true);
    EXPECT_EQ(tile.status()->naturalWidth(), text + 23);
    tile.layoutParts();
    EXPECT_EQ(tile.duration()->geometry(), QRect(92 - 6 - (text + 10), 127 - 6 - 17, text + 10, 17));
    EXPECT_EQ(tile.status()->geometry(), QRect(6, 6, text + 23, 17));
    tile.status()->setText(QString(200, u'x'));
    tile.layoutParts();
    EXPECT_EQ(tile.status()->width(), 80);
    EXPECT_TRUE(tile.status()->label()->text().endsWith(u'…'));
    // A thumbnail hides the placeholder; clearing it shows the placeholder again.
    tile.poster()->setThumbnail(QImage(9, 16, QImage::Format_RGB32));
    EXPECT_FALSE(tile.poster()->showsPlaceholder());
    tile.poster()->setThumbnail(std::nullopt);
    EXPECT_TRUE(tile.poster()->showsPlaceholder());
}

class LibraryPaneGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        pane.resize(336, 640);
        pane.currentProjectID = [] { return std::optional<std::string>("p1"); };
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    }
    LibraryGrid& grid() { return *pane.grid(); }
    QPoint centre(int index) {
        LibraryTileView* tile = grid().tile(index);
        return tile->geometry().center();
    }
    QPoint nameOf(int index) {
        LibraryTileView* tile = grid().tile(index);
        return tile->mapTo(grid().viewport(), tile->nameTextFrame().center());
    }

    LibraryView pane;
};

TEST_F(LibraryPaneGridTest, TilesExistOnlyForRowsOnScreenAndAreReused) {
    pane.setItems(many(10'000));
    const LibraryGridLayout::Metrics metrics = grid().metrics();
    const int rowsOnScreen = grid().viewport()->height() / (metrics.tileHeight + 8) + 2;
    const int made = grid().tileWidgetCount();
    EXPECT_GT(made, 0);
    EXPECT_LE(made, rowsOnScreen * metrics.columns);
    for (int step = 0; step < 30; ++step) {
        grid().verticalScrollBar()->setValue(grid().verticalScrollBar()->value() + grid().viewport()->height());
        EXPECT_LE(grid().tileWidgetCount(), rowsOnScreen * metrics.columns + metrics.columns);
    }
    // The tiles on screen show the rows scrolled to.
    const int first = (grid().verticalScrollBar()->value() - 8) / (metrics.tileHeight + 8) * metrics.columns;
    for (int index = first; index < first + metrics.columns; ++index) {
        SCOPED_TRACE(index);
        LibraryTileView* tile = grid().tile(index);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->accessibleName(), QString("a%1").arg(index));
    }
    EXPECT_EQ(grid().tile(0), nullptr);
    // The whole list scrolls: the last tile can be reached.
    grid().scrollToIndex(9'999);
    ASSERT_NE(grid().tile(9'999), nullptr);
    EXPECT_TRUE(grid().viewport()->rect().contains(grid().tile(9'999)->geometry()));
}

// Whether the scroll bar shows must never change the tile size back and forth: at every height of a window (the
// grid of a 1240-point wide window's pane, 600 to 1000 points tall less the window's other rows) with 1 to 30
// filled tiles the layout settles after a resize, and nothing lays the grid out again while nothing happens.
TEST(LibraryGridLayoutTest, LayoutSettlesAtEveryWindowHeightAndTileCount) {
    constexpr int kGridWidth = 684;
    constexpr int kWindowRows = 470;  // title, header, search, footer and timeline rows around the grid
    LibraryGrid grid;
    const std::vector<LibraryView::Item> items = many(30);
    grid.configure = [&](int index, LibraryTileView& tile) {
        fill_library_tile(tile, library_tile_texts(items[std::size_t(index)], items, "talk", false, true), false,
                          std::nullopt);
    };
    grid.resize(kGridWidth, 600 - kWindowRows);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    grid.setUpdatesEnabled(false);  // what is drawn plays no part here
    for (int count = 1; count <= 30; ++count) {
        SCOPED_TRACE(count);
        grid.reload(count);
        for (int height = 600; height <= 1000; ++height) {
            grid.resize(kGridWidth, height - kWindowRows);
            bool settled = false;
            for (int pass = 0; pass < 8 && !settled; ++pass) {
                const int before = grid.layoutPasses();
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
                settled = grid.layoutPasses() == before;
            }
            if (!settled) {
                ADD_FAILURE() << "the grid lays itself out again and again at window height " << height;
                return;
            }
            // Every tile of a row fits the view beside the bar, when the bar shows.
            const int right = grid.tileRect(std::min(count, grid.metrics().columns) - 1).right();
            ASSERT_LT(right, grid.viewport()->width()) << "at window height " << height;
        }
    }
}

TEST_F(LibraryPaneGridTest, KeysClicksAndTheRenameGesture) {
    std::vector<std::string> used;
    pane.onUse = [&](const std::string& id, const model::TimeRange& range, const auto&) {
        used.push_back(id + "@" + std::to_string(range.durationSeconds()));
    };
    std::vector<std::string> renamed;
    pane.onRename = [&](const std::string& id, const std::string& title) { renamed.push_back(id + "=" + title); };
    auto items = many(6);
    items[1] = grid_item("photo", "ready", "image");
    pane.setItems(items);
    // A pane with sources always has one selected.
    EXPECT_EQ(pane.selectedAssetID(), "a0");
    grid().setFocus();
    EXPECT_TRUE(grid().isEmphasized());
    EXPECT_TRUE(grid().tile(0)->isEmphasized());

    const struct {
        Qt::KeyboardModifiers modifiers;
        bool uses;
    } keys[] = {
        {Qt::NoModifier, true}, {Qt::ShiftModifier, true}, {Qt::ControlModifier, false}, {Qt::AltModifier, false}};
    for (const auto& key : keys) {
        SCOPED_TRACE(int(key.modifiers));
        used.clear();
        QTest::keyClick(&grid(), Qt::Key_Return, key.modifiers);
        EXPECT_EQ(used.size(), key.uses ? 1u : 0u);
    }
    // An arrow moves the selection; Return places a photo for 5 seconds.
    QTest::keyClick(&grid(), Qt::Key_Right);
    EXPECT_EQ(pane.selectedAssetID(), "photo");
    used.clear();
    QTest::keyClick(&grid(), Qt::Key_Return);
    EXPECT_EQ(used, std::vector<std::string>{"photo@5.000000"});

    // The name of a tile not yet selected selects it and schedules no rename.
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, nameOf(2));
    EXPECT_EQ(pane.selectedAssetID(), "a2");
    EXPECT_FALSE(grid().renamePending());
    // A second click on its name renames once a double click can no longer follow.
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, nameOf(2));
    EXPECT_TRUE(grid().renamePending());
    ASSERT_TRUE(wait_until([&] { return pane.rowTitleEditor().is_editing(); }));
    QLineEdit& field = pane.rowTitleEditor().field();
    EXPECT_EQ(field.text(), "a2");
    field.selectAll();
    QTest::keyClicks(&field, "Interview");
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(renamed, std::vector<std::string>{"a2=Interview"});
    // Escape restores: nothing is reported.
    ASSERT_TRUE(pane.beginRowRename(2));
    QTest::keyClicks(&pane.rowTitleEditor().field(), "Other");
    QTest::keyClick(&pane.rowTitleEditor().field(), Qt::Key_Escape);
    EXPECT_FALSE(pane.rowTitleEditor().is_editing());
    EXPECT_EQ(renamed.size(), 1u);

    // A double click uses the source and never renames.
    used.clear();
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, nameOf(2));
    QTest::mouseDClick(grid().viewport(), Qt::LeftButton, {}, nameOf(2));
    EXPECT_FALSE(grid().renamePending());
    EXPECT_EQ(used, std::vector<std::string>{"a2@65.000000"});
}

TEST_F(LibraryPaneGridTest, TilesShowStateBadgesAndFacts) {
    const auto linked = [](std::string id, std::string prepared) {
        LibraryView::Item original = grid_item(std::move(id), "ready", "video", 65, "insta360_dual_fisheye");
        original.preparedAssetId = std::move(prepared);
        return original;
    };
    const struct {
        LibraryView::Item item;
        QString status;  // empty: no status badge
        std::optional<QString> symbol;
        bool spinning;
        QString duration;
        bool draggable;
    } table[] = {
        {grid_item("ready"), {}, std::nullopt, false, "1:05", true},
        {grid_item("busy", "analyzing"), "Getting ready…", std::nullopt, true, "1:05", true},
        {grid_item("prep", "preparing"), "Preparing…", std::nullopt, true, "1:05", true},
        {grid_item("failed", "failed"), "Couldn’t read file details", "exclamationmark.triangle.fill", false, "1:05",
         true},
        {grid_item("gone", "missing"), "File unavailable", "exclamationmark.triangle.fill", false, "1:05", false},
        {grid_item("changed", "sourceChanged"), "File changed", "exclamationmark.triangle.fill", false, "1:05", false},
        {grid_item("stopped", "cancelled"), "Stopped before finishing", "exclamationmark.triangle.fill", false, "1:05",
         true},
        {grid_item("original", "ready", "video", 65, "insta360_dual_fisheye"), "Prepare in Insta360 Studio",
         "camera.aperture", false, "1:05", false},
        {grid_item("sphere", "ready", "video", 65, "equirectangular"), {}, std::nullopt, false, "360° · 1:05", true},
        {grid_item("still", "ready", "image"), {}, std::nullopt, false, "Still", true},
        // A camera original with its prepared video: named when that video is a row, else only said.
        {linked("linked", "sphere"), "Linked: sphere", "camera.aperture", false, "1:05", false},
        {linked("unlisted", "gone-away"), "Prepared video linked", "camera.aperture", false, "1:05", false},
    };
    std::vector<LibraryView::Item> items;
    for (const auto& row : table) items.push_back(row.item);
    pane.resize(336, 2400);
    pane.setItems(items);
    for (int index = 0; index < int(std::size(table)); ++index) {
        const auto& row = table[index];
        SCOPED_TRACE(row.item.asset.id);
        LibraryTileView* tile = pane.tileView(index);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->status()->isVisibleTo(tile), !row.status.isEmpty());
        EXPECT_EQ(tile->status()->text(), row.status);
        EXPECT_EQ(tile->status()->symbolName(), row.symbol);
        EXPECT_EQ(tile->status()->isSpinning(), row.spinning);
        EXPECT_EQ(tile->duration()->text(), row.duration);
        EXPECT_EQ(grid().dragData(index) != nullptr, row.draggable);
        ASSERT_TRUE(tile->tip());
        EXPECT_EQ(tile->tip()->contains("double-click to add"), row.draggable);
    }
    EXPECT_EQ(pane.tileView(6)->status()->tint(), QColor(0xff, 0x95, 0x00));
    EXPECT_TRUE(pane.tileView(9)->tip()->contains("Still image"));
    EXPECT_EQ(pane.tileView(9)->poster()->symbolName(), "photo");
    EXPECT_TRUE(pane.tileView(8)->tip()->contains("1:05.0 · 360°")) << pane.tileView(8)->tip()->toStdString();
    // A drag carries the whole source as a library record of the open project.
    const std::unique_ptr<QMimeData> drag = grid().dragData(0);
    const auto record = library_drag(drag.get());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->projectId, "p1");
    EXPECT_EQ(record->assetId, "ready");
    EXPECT_FALSE(record->range);
}

TEST_F(LibraryPaneGridTest, NewRowsKeepTheSelectionAndOnlyChangedTilesAreFilled) {
    pane.setItems(many(5));
    ASSERT_TRUE(pane.select("a3"));
    // A row changing only its state keeps the tiles and the selection.
    auto items = many(5);
    items[3].state = "analyzing";
    LibraryTileView* before = pane.tileView(3);
    pane.setItems(items);
    EXPECT_EQ(pane.tileView(3), before);
    EXPECT_EQ(before->status()->text(), "Getting ready…");
    EXPECT_EQ(pane.selectedAssetID(), "a3");
    // An added row keeps the selected source selected; a list without it selects the first.
    items.insert(items.begin(), grid_item("new"));
    pane.setItems(items);
    EXPECT_EQ(pane.selectedAssetID(), "a3");
    items.erase(items.begin() + 4);
    pane.setItems(items);
    EXPECT_EQ(pane.selectedAssetID(), "new");
    pane.setItems({});
    EXPECT_EQ(pane.selectedAssetID(), std::nullopt);
    EXPECT_EQ(grid().tile(0), nullptr);
}

}  // namespace
}  // namespace tessary::app

namespace tessary::app {
namespace {

TEST_F(LibraryPaneGridTest, TheSearchTakesTheGridsPlaceAndLeavesTheFooterToASelection) {
    LibrarySearchField& field = *pane.search().field();
    LibrarySearchResults& results = *pane.search().results();
    // No rows and no query: the empty state's text; a search hides it too.
    EXPECT_TRUE(pane.emptyLabel()->isVisible());
    EXPECT_FALSE(pane.footer()->isVisible());
    field.setText("walk");
    EXPECT_FALSE(pane.emptyLabel()->isVisible());
    EXPECT_TRUE(results.isVisible());
    // Without a project an active query says at once that nothing matches.
    EXPECT_FALSE(results.isSearching());
    EXPECT_EQ(results.message()->text(), "Nothing said in your videos matches “walk”.");
    field.clear();

    pane.setItems(many(3));
    EXPECT_FALSE(pane.emptyLabel()->isVisible());
    ASSERT_TRUE(pane.selectedAssetID());
    EXPECT_TRUE(pane.footer()->isVisible());
    // Blanks and punctuation are no search: the grid and the footer stay.
    field.setText(" ?! ");
    EXPECT_TRUE(grid().isVisible());
    EXPECT_FALSE(results.isVisible());
    EXPECT_TRUE(pane.footer()->isVisible());
    field.setText("walk");
    EXPECT_FALSE(grid().isVisible());
    EXPECT_FALSE(pane.footer()->isVisible());
    field.clear();
    EXPECT_TRUE(pane.footer()->isVisible());

    // Leaving a search while no source is selected shows no footer. Clearing the query while a row of the
    // results has the focus gives it to the field.
    grid().setSelectedIndex(std::nullopt);
    field.setText("walk");
    field.clear();
    EXPECT_TRUE(grid().isVisible());
    EXPECT_FALSE(pane.footer()->isVisible());
    field.setText("walk");
    results.table()->setFocus();
    field.clear();
    EXPECT_EQ(QApplication::focusWidget(), &field);
}

}  // namespace
}  // namespace tessary::app

namespace tessary::app {
namespace {

// A source whose contents and picture size are known.
LibraryView::Item hashed_item(LibraryView::Item item) {
    item.asset.contentHash = std::string(64, 'b');
    item.asset.width = 1920;
    item.asset.height = 1080;
    return item;
}

// A source whose details could not be read.
LibraryView::Item failed_item() {
    LibraryView::Item failed = hashed_item(grid_item("failed", "failed"));
    failed.message = "The file’s details couldn’t be read.";
    return failed;
}

// Every state the library holds, driven into the pane with and without a failed transcription beside it: the
// badge, the footer and the tip say the library's state, and the transcription says its own on its own line.
TEST_F(LibraryPaneGridTest, EveryLibraryStateReadsBackFromBadgeFooterAndTip) {
    struct Case {
        const char* id;
        const char* state;
        std::optional<std::string> message;
        QString badge;  // empty: no badge
        QString notice;
        QString tipState;  // the tip's line after the facts
        bool retry = false;
        bool locate = false;
    };
    const QString ready;
    const Case cases[] = {
        {"queued", "queued", {}, "Getting ready…", "", "Getting ready…"},
        {"metadata", "metadata", {}, "Getting ready…", "", "Getting ready…"},
        {"paused", "paused", {}, "Getting ready…", "", "Getting ready…"},
        {"ready", "ready", {}, ready, "", "Ready"},
        {"cancelled", "cancelled", "Analysis stopped before it finished.", "Stopped before finishing",
         "Analysis stopped before it finished.", "Analysis stopped before it finished.", true},
        {"failed", "failed", "The file’s details couldn’t be read.", "Couldn’t read file details",
         "The file’s details couldn’t be read.", "The file’s details couldn’t be read.", true},
        {"missing", "missing", "The linked recording is not an accessible regular file.", "File unavailable",
         "This file can’t be opened. Choose Locate Source to reconnect it.",
         "This file can’t be opened. Choose Locate Source to reconnect it.", false, true},
        {"changed",
         "sourceChanged",
         {},
         "File changed",
         "This file has changed. Choose Locate Source to reconnect the original.",
         "This file has changed. Choose Locate Source to reconnect the original.",
         false,
         true},
    };
    std::vector<LibraryView::Item> rows;
    for (const Case& c : cases) {
        LibraryView::Item row = hashed_item(grid_item(c.id, c.state));
        row.message = c.message;
        rows.push_back(std::move(row));
    }
    rows.push_back(grid_item("identifying", "identifying"));  // not hashed yet
    pane.resize(420, 900);
    pane.setItems(rows);
    const LibraryTranscription noModel{
        "Captions: No speech model is installed yet. Captions will appear once it’s ready.", true, true};
    for (const bool captionsFailed : {false, true}) {
        SCOPED_TRACE(captionsFailed ? "captions failed too" : "captions said nothing");
        std::map<std::string, LibraryTranscription> lines;
        if (captionsFailed)
            for (const LibraryView::Item& row : rows) lines.emplace(row.asset.id, noModel);
        pane.setTranscriptions(lines);
        for (std::size_t index = 0; index < std::size(cases); ++index) {
            const Case& c = cases[index];
            SCOPED_TRACE(c.id);
            ASSERT_TRUE(pane.select(c.id));
            grid().scrollToIndex(int(index));
            LibraryTileView* tile = grid().tile(int(index));
            ASSERT_NE(tile, nullptr);
            EXPECT_EQ(tile->status()->isVisibleTo(tile), !c.badge.isEmpty());
            if (!c.badge.isEmpty()) {
                EXPECT_EQ(tile->status()->text(), c.badge);
            }
            LibrarySourceActions& actions = pane.sourceActions();
            EXPECT_EQ(actions.notice()->text(), c.notice);
            EXPECT_EQ(actions.retryButton()->isVisibleTo(&pane), c.retry);
            EXPECT_EQ(actions.locateButton()->isVisibleTo(&pane), c.locate);
            const QStringList tip = tile->tip().value_or(QString()).split(u'\n');
            ASSERT_GE(tip.size(), 3);
            EXPECT_EQ(tip[2], c.tipState);
            EXPECT_EQ(tip.contains(qt(noModel.text)), captionsFailed);
            EXPECT_EQ(actions.transcriptionLine()->isVisibleTo(&pane), captionsFailed);
            EXPECT_EQ(actions.retryTranscriptionButton()->isVisibleTo(&pane), captionsFailed);
            if (captionsFailed) {
                EXPECT_EQ(actions.transcriptionLine()->text(), qt(noModel.text));
                EXPECT_EQ(actions.transcriptionLine()->palette().color(QPalette::WindowText),
                          ui::EditorColors::errorColor().resolve(&pane));
            }
        }
    }
    // The source not identified yet gets ready, whatever its captions say.
    ASSERT_TRUE(pane.select("identifying"));
    EXPECT_EQ(grid().tile(int(rows.size()) - 1)->status()->text(), "Getting ready…");
    // The transcription's Retry makes the captions again; the file's Retry is not offered for it.
    std::vector<std::string> retried;
    pane.onRetryTranscription = [&](const std::string& id) { retried.push_back(id); };
    ASSERT_TRUE(pane.select("ready"));
    pane.sourceActions().retryTranscriptionButton()->click();
    EXPECT_EQ(retried, (std::vector<std::string>{"ready"}));
    std::unique_ptr<QMenu> menu = pane.contextMenu(std::string("ready"));
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_TRUE(titles.contains("Make Captions Again")) << titles.join(", ").toStdString();
    EXPECT_FALSE(titles.contains("Retry")) << titles.join(", ").toStdString();
}

TEST_F(LibraryPaneGridTest, TheFooterGivesEachSourceItsNoticeAndActions) {
    const auto hashed = hashed_item;
    const LibraryView::Item failed = failed_item();
    LibraryView::Item original =
        hashed(grid_item("original", "needsPreparation", "video", 10, "insta360_dual_fisheye"));
    LibraryView::Item linked = original;
    linked.asset.id = "linked";
    linked.preparedAssetId = "prepared";
    LibraryView::Item prepared = hashed(grid_item("prepared"));
    prepared.title = "Framed";
    pane.setItems({hashed(grid_item("missing", "missing")), grid_item("gone", "missing"),
                   hashed(grid_item("changed", "sourceChanged")), failed, hashed(grid_item("cancelled", "cancelled")),
                   original, linked, prepared, hashed(grid_item("sphere", "missing", "video", 10, "equirectangular"))});
    const QColor red = ui::EditorColors::errorColor().resolve(&pane);
    const QColor grey = ui::TextColors::secondary(&pane);
    struct Case {
        const char* id;
        QString notice;
        QColor color;
        bool retry, locate, prepare, showPrepared;
        QString link;
    };
    const QString noLink;
    const Case cases[] = {
        {"missing", "This file can’t be opened. Choose Locate Source to reconnect it.", red, false, true, false, false,
         noLink},
        {"gone", "This file can’t be opened. Add it again when it’s available.", red, false, false, false, false,
         noLink},
        {"changed", "This file has changed. Choose Locate Source to reconnect the original.", red, false, true, false,
         false, noLink},
        {"failed", "The file’s details couldn’t be read.", red, true, false, false, false, noLink},
        {"cancelled", "", grey, true, false, false, false, noLink},
        {"original", "Prepare a framed or stitched video in Insta360 Studio, then link that export here.", grey, false,
         false, true, false, "Link Prepared Video…"},
        {"linked", "Linked to “Framed”. Show it to add it to your reel.", grey, false, false, false, true,
         "Change Prepared Video…"},
        {"sphere", "This file can’t be opened. Choose Locate Source to reconnect it.", red, false, true, false, false,
         noLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(pane.select(c.id));
        EXPECT_EQ(pane.sourceActions().notice()->text(), c.notice);
        EXPECT_EQ(pane.sourceActions().notice()->isVisible(), !c.notice.isEmpty());
        if (!c.notice.isEmpty()) {
            EXPECT_EQ(pane.sourceActions().notice()->palette().color(QPalette::WindowText), c.color);
        }
        EXPECT_EQ(pane.sourceActions().retryButton()->isVisible(), c.retry);
        EXPECT_EQ(pane.sourceActions().retryButton()->isEnabled(), c.retry);
        EXPECT_EQ(pane.sourceActions().locateButton()->isVisible(), c.locate);
        EXPECT_EQ(pane.sourceActions().prepareButton()->isVisible(), c.prepare);
        EXPECT_EQ(pane.sourceActions().showPreparedButton()->isVisible(), c.showPrepared);
        EXPECT_EQ(pane.sourceActions().linkButton()->isVisible(), !c.link.isEmpty());
        if (!c.link.isEmpty()) {
            EXPECT_EQ(pane.sourceActions().linkButton()->text(), c.link);
        }
        EXPECT_FALSE(pane.sphereFields().toggle()->isVisible());  // a missing 360° video has no view controls either
    }
    ASSERT_TRUE(pane.select("linked"));
    EXPECT_EQ(pane.sourceActions().linkButton()->menu()->actions().front()->text(), "Change 360° Video…");
    ASSERT_TRUE(pane.select("original"));
    EXPECT_EQ(pane.sourceActions().linkButton()->menu()->actions().front()->text(), "Link 360° Video…");
    ASSERT_TRUE(pane.select("prepared"));
    EXPECT_EQ(pane.factsLine().facts()->text(), "1:05.0 · 1920 × 1080");

    // The buttons reach the editor with the selected source; linking waits until media may be added.
    std::vector<std::string> calls;
    pane.onRetry = [&](const std::string& id) { calls.push_back("retry " + id); };
    pane.onLocate = [&](const std::string& id) { calls.push_back("locate " + id); };
    pane.onLinkPrepared = [&](const std::string& id) { calls.push_back("link " + id); };
    ASSERT_TRUE(pane.select("failed"));
    pane.sourceActions().retryButton()->click();
    ASSERT_TRUE(pane.select("missing"));
    pane.sourceActions().locateButton()->click();
    ASSERT_TRUE(pane.select("original"));
    EXPECT_FALSE(pane.sourceActions().linkButton()->isEnabled());
    pane.canImportMedia = true;
    pane.updateAddButtons();
    EXPECT_TRUE(pane.sourceActions().linkButton()->isEnabled());
    pane.sourceActions().linkButton()->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"retry failed", "locate missing", "link original"}));
    ASSERT_TRUE(pane.select("linked"));
    pane.sourceActions().showPreparedButton()->click();
    EXPECT_EQ(pane.selectedAssetID(), "prepared");

    // A failed action speaks in the notice while its source stays selected, and only for that source.
    ASSERT_TRUE(pane.select("cancelled"));
    EXPECT_FALSE(pane.beginSourceAction("original"));
    const std::optional<LibraryView::SourceAction> action = pane.beginSourceAction("cancelled");
    ASSERT_TRUE(action);
    pane.finishSourceAction(LibraryView::SourceAction{"cancelled", QUuid::createUuid()}, "Another action.");
    EXPECT_TRUE(pane.sourceActions().notice()->text().isEmpty());
    pane.finishSourceAction(*action, "Tessary can’t open that file.");
    EXPECT_EQ(pane.sourceActions().notice()->text(), "Tessary can’t open that file.");
    EXPECT_EQ(pane.sourceActions().notice()->palette().color(QPalette::WindowText), red);
    ASSERT_TRUE(pane.select("prepared"));
    ASSERT_TRUE(pane.select("cancelled"));
    EXPECT_TRUE(pane.sourceActions().notice()->text().isEmpty());
    EXPECT_FALSE(pane.sourceActions().running());
}

TEST_F(LibraryPaneGridTest, AnImportRevealsUntilTheUserWorksInThePane) {
    pane.setItems({grid_item("a"), grid_item("b"), grid_item("c")});
    // Several listed ids: the first in the given order, not the grid's.
    LibraryView::ImportRevealContext context = pane.interaction().beginImportReveal();
    EXPECT_TRUE(pane.revealImported({"x", "c", "b"}, context));
    EXPECT_EQ(pane.selectedAssetID(), "c");
    EXPECT_FALSE(pane.interaction().importReveal());
    // None listed: nothing moves and the context is spent.
    context = pane.interaction().beginImportReveal();
    EXPECT_FALSE(pane.revealImported({"x"}, context));
    EXPECT_FALSE(pane.revealImported({"a"}, context));
    EXPECT_EQ(pane.selectedAssetID(), "c");
    // The search field, a click in the grid: the user's choice wins.
    context = pane.interaction().beginImportReveal();
    pane.search().focusField();
    EXPECT_FALSE(pane.revealImported({"a"}, context));
    context = pane.interaction().beginImportReveal();
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, centre(1));
    EXPECT_FALSE(pane.interaction().matchesImportReveal(context));
    EXPECT_FALSE(pane.revealImported({"a"}, context));
    EXPECT_EQ(pane.selectedAssetID(), "b");
    // Another import's context does not stand for this one.
    (void)pane.interaction().beginImportReveal();
    EXPECT_FALSE(pane.revealImported({"a"}, context));
}

TEST_F(LibraryPaneGridTest, ResetLeavesNothingOfTheProjectBefore) {
    pane.setItems({grid_item("a"), grid_item("b", "ready", "video", 10, "equirectangular")});
    pane.titles().setAssetTitles({{"a", "Opening"}});
    std::vector<std::pair<std::string, std::string>> renamed;
    pane.onRename = [&](const std::string& id, const std::string& title) { renamed.emplace_back(id, title); };
    ASSERT_TRUE(pane.select("b"));
    pane.sphereFields().toggle()->click();
    pane.sphereFields().yawField()->setText("45");
    ASSERT_TRUE(pane.select("a"));  // b's typed view is kept as a draft
    ASSERT_TRUE(pane.beginSourceAction("a"));
    const QUuid token = pane.interaction().token();
    (void)pane.interaction().beginImportReveal();
    pane.search().field()->setText("walls");
    pane.titles().nameField()->setFocus();
    pane.titles().nameField()->setText("Half typed");

    pane.reset();
    EXPECT_TRUE(pane.items().empty());
    EXPECT_FALSE(pane.selectedAssetID());
    EXPECT_FALSE(pane.sourceActions().running());
    EXPECT_FALSE(pane.interaction().importReveal());
    EXPECT_NE(pane.interaction().token(), token);
    EXPECT_TRUE(pane.search().field()->text().isEmpty());
    EXPECT_FALSE(pane.search().isSearching());
    EXPECT_TRUE(renamed.empty());  // the edit of the name field ends unheard
    EXPECT_TRUE(pane.emptyLabel()->isVisible());
    // The same ids in the next project start afresh: no title, no draft.
    pane.setItems({grid_item("a"), grid_item("b", "ready", "video", 10, "equirectangular")});
    EXPECT_EQ(pane.titles().title(pane.items()[0].asset), "a");
    ASSERT_TRUE(pane.select("b"));
    EXPECT_EQ(pane.sphereFields().yawField()->text(), "0");
    EXPECT_FALSE(pane.sphereFields().isExpanded());
}

TEST_F(LibraryPaneGridTest, NarrowPanesStackThe360FieldsAndADropOutlinesThePane) {
    pane.setItems({grid_item("sphere", "ready", "video", 10, "equirectangular")});
    ASSERT_TRUE(pane.select("sphere"));
    pane.sphereFields().toggle()->click();
    ASSERT_TRUE(pane.sphereFields().yawField()->isVisible());
    const struct {
        int width;
        bool compact;
    } widths[] = {{359, true}, {360, false}, {200, true}, {500, false}};
    for (const auto& row : widths) {
        SCOPED_TRACE(row.width);
        pane.resize(row.width, 640);
        QApplication::processEvents();
        EXPECT_EQ(pane.isCompact(), row.compact);
        const QPoint yaw = pane.sphereFields().yawField()->mapTo(&pane, QPoint(0, 0));
        const QPoint fov = pane.sphereFields().fovField()->mapTo(&pane, QPoint(0, 0));
        // Stacked: the view angle lies below the direction; in a row: beside it.
        EXPECT_EQ(fov.y() >= yaw.y() + pane.sphereFields().yawField()->height(), row.compact);
        EXPECT_EQ(fov.x() >= yaw.x() + pane.sphereFields().yawField()->width(), !row.compact);
    }

    // The outline shows while media is over the pane, in the accent colour, and goes when the drag leaves.
    pane.onDrop = [](const editor::IncomingMedia&, QPointF) {};
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/talk.mp4")});
    const QRgb accent = ui::EditorColors::accent().resolve(&pane).rgb();
    // (Over the grid's left edge and over the search row alike.)
    const auto edge = [&] {
        const QImage shown = pane.grab().toImage();
        const QRgb side = shown.pixel(1, pane.height() / 2);
        return side == accent && shown.pixel(pane.width() / 2, 2) == accent ? accent : side;
    };
    EXPECT_NE(edge(), accent);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&pane, &enter);
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_TRUE(pane.dropLocation().has_value());
    EXPECT_EQ(edge(), accent);
    QDragLeaveEvent leave;
    QApplication::sendEvent(&pane, &leave);
    EXPECT_FALSE(pane.dropLocation().has_value());
    EXPECT_NE(edge(), accent);
}

TEST_F(LibraryPaneGridTest, PostersLoadOffTheMainThreadOnceAndNeverForUnreadableSources) {
    test_support::TemporaryFolder folder{"tessary-library-posters"};
    const auto make = [&](const std::string& name, const std::vector<std::string>& input) {
        std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i"};
        command.insert(command.end(), input.begin(), input.end());
        command.push_back((folder.path() / name).string());
        return media::testing::run_tool(command);
    };
    ASSERT_TRUE(make("red.mp4", {"color=c=red:size=64x48:duration=1", "-pix_fmt", "yuv420p"}));
    ASSERT_TRUE(make("blue.png", {"color=c=blue:size=40x30", "-frames:v", "1"}));
    std::ofstream(folder.path() / "notes.mp4") << "not a movie";
    const auto hashed = [](LibraryView::Item item, char digit) {
        item.asset.contentHash = std::string(64, digit);
        item.asset.width = 64;
        item.asset.height = 48;
        return item;
    };
    std::vector<std::string> asked;
    pane.sourcePath = [&](const LibraryView::Item& item) -> std::optional<std::filesystem::path> {
        asked.push_back(item.asset.id);
        if (item.asset.id == "red") return folder.path() / "red.mp4";
        if (item.asset.id == "blue") return folder.path() / "blue.png";
        if (item.asset.id == "notes") return folder.path() / "notes.mp4";
        return std::nullopt;
    };
    const std::vector<LibraryView::Item> rows = {
        hashed(grid_item("red"), 'a'),
        hashed(grid_item("blue", "ready", "image"), 'b'),
        hashed(grid_item("notes"), 'c'),
        hashed(grid_item("gone", "missing"), 'd'),
        hashed(grid_item("original", "needsPreparation", "video", 10, "insta360_dual_fisheye"), 'e'),
        grid_item("unhashed")};
    pane.setItems(rows);
    LibraryPosters& posters = pane.posters();
    EXPECT_EQ(LibraryPosters::key(rows[0]), "red#" + std::string(64, 'a') + "#flat");
    for (std::size_t row = 3; row < rows.size(); ++row) EXPECT_FALSE(LibraryPosters::key(rows[row])) << row;
    // Only the three readable states ask for their file; the tiles show placeholders while the reads run. (The
    // last "red": the footer asks the selected source's file for its size.)
    EXPECT_EQ(asked, (std::vector<std::string>{"red", "blue", "notes", "red"}));
    EXPECT_EQ(posters.loadsStarted(), 3);
    ASSERT_TRUE(wait_until([&] {
        return grid().tile(0)->poster()->thumbnail() && grid().tile(1)->poster()->thumbnail() &&
               posters.hasFailed(*LibraryPosters::key(rows[2]));
    }));
    EXPECT_TRUE(grid().tile(2)->poster()->showsPlaceholder());
    EXPECT_TRUE(grid().tile(3)->poster()->showsPlaceholder());
    const QImage red = *grid().tile(0)->poster()->thumbnail();
    EXPECT_LE(std::max(red.width(), red.height()), LibraryPosters::kMaximumPixels);
    const QColor middle = red.pixelColor(red.width() / 2, red.height() / 2);
    EXPECT_GT(middle.red(), 200);
    EXPECT_LT(middle.blue(), 60);
    // What the person sees: the poster's middle is red on screen too.
    LibraryPosterView& poster = *grid().tile(0)->poster();
    const QColor shown = poster.grab().toImage().pixelColor(poster.width() / 2, poster.height() / 2);
    EXPECT_GT(shown.red(), 200);
    EXPECT_LT(shown.green(), 60);

    // Filled again (a changed state elsewhere): loaded and failed keys are not read again.
    std::vector<LibraryView::Item> again = rows;
    again[5].state = "queued";
    pane.setItems(again);
    for (int row = 0; row < 3; ++row) pane.configure(*grid().tile(row), again[std::size_t(row)]);
    EXPECT_EQ(posters.loadsStarted(), 3);
    EXPECT_TRUE(grid().tile(0)->poster()->thumbnail());
    // A new content hash is a new poster.
    again[0] = hashed(grid_item("red"), 'f');
    pane.setItems(again);
    EXPECT_EQ(posters.loadsStarted(), 4);
    EXPECT_TRUE(posters.isLoading(*LibraryPosters::key(again[0])));
    // Its row leaves before the read ends: the read stops and nothing comes of it.
    again.erase(again.begin());
    pane.setItems(again);
    EXPECT_FALSE(posters.isLoading(*LibraryPosters::key(hashed(grid_item("red"), 'f'))));
    // Reset forgets posters and failures alike.
    pane.reset();
    EXPECT_FALSE(posters.image(*LibraryPosters::key(rows[1])));
    EXPECT_FALSE(posters.hasFailed(*LibraryPosters::key(rows[2])));
}

// WCAG relative luminance of an sRGB colour.
double luminance(const QColor& colour) {
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The contrast of a badge's text as drawn: its lightest pixel against its darkest (the fill), within the label.
double badge_contrast(const QImage& shot, const QRect& label) {
    double lightest = 0;
    double darkest = 1;
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x) {
            const double l = luminance(shot.pixelColor(x, y));
            lightest = std::max(lightest, l);
            darkest = std::min(darkest, l);
        }
    return (lightest + 0.05) / (darkest + 0.05);
}

TEST_F(LibraryPaneGridTest, BadgeTextIsWhiteAndReadableOnDarkAndLightPosters) {
    const char* posters[] = {"black", "navy", "green", "white"};
    std::vector<LibraryView::Item> rows;
    for (const char* colour : posters) rows.push_back(grid_item(colour, "queued", "video", 3));
    pane.resize(480, 420);
    pane.setItems(rows);
    QApplication::processEvents();
    for (int index = 0; index < 4; ++index) {
        QImage poster(9, 16, QImage::Format_RGB32);
        poster.fill(QColor(QString::fromUtf8(posters[index])));
        grid().tile(index)->poster()->setThumbnail(poster);
    }
    QApplication::processEvents();
    const QImage shot = test_support::keep_screenshot(pane, "library-badges-on-posters");
    const qreal scale = shot.devicePixelRatio();
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(posters[index]);
        LibraryTileView& tile = *grid().tile(index);
        for (LibraryBadge* badge : {tile.duration(), tile.status()}) {
            ASSERT_TRUE(badge->isVisible());
            QLabel& label = *badge->label();
            EXPECT_TRUE(label.font().weight() >= QFont::DemiBold);
            const QRect place(label.mapTo(&pane, QPoint(0, 0)) * scale, label.size() * scale);
            EXPECT_GE(badge_contrast(shot, place), 4.5) << badge->text().toStdString();
        }
    }
}

TEST_F(LibraryPaneGridTest, ScreenshotsOfEveryBadgeAndA360FooterLightAndDark) {
    const auto hashed = hashed_item;
    const LibraryView::Item failed = failed_item();
    pane.setItems({hashed(grid_item("sphere", "ready", "video", 65, "equirectangular")),
                   grid_item("new", "identifying"), grid_item("queued", "queued"),
                   hashed(grid_item("missing", "missing")), hashed(grid_item("changed", "sourceChanged")), failed,
                   hashed(grid_item("cancelled", "cancelled")), hashed(grid_item("photo", "ready", "image")),
                   hashed(grid_item("original", "needsPreparation", "video", 10, "insta360_dual_fisheye"))});
    ASSERT_TRUE(pane.select("sphere"));
    pane.sphereFields().toggle()->click();
    pane.resize(420, 720);
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark) QApplication::setPalette(dark_desktop_palette());
        QApplication::processEvents();
        const QImage shot = test_support::keep_screenshot(pane, dark ? "library-tiles-dark" : "library-tiles");
        // The pane's own background follows the appearance; every badge and the 360 fields are drawn.
        EXPECT_EQ(ui::is_dark_appearance(&pane), dark);
        EXPECT_GT(test_support::distinct_colours(shot), 16);
        for (int index = 0; index < 6; ++index) {
            LibraryTileView* tile = grid().tile(index);
            if (tile && tile->status()->isVisible()) {
                EXPECT_GT(test_support::drawn_pixels(pane, *tile->status()), 0) << index;
            }
        }
        EXPECT_GT(test_support::drawn_pixels(pane, *pane.sphereFields().fovField()), 0);
        // An unselected tile's name and a 360 caption stand out from the pane in either appearance.
        for (QLabel* text :
             {grid().tile(1)->name(), pane.sphereFields().fovField()->parentWidget()->findChild<QLabel*>()}) {
            ASSERT_NE(text, nullptr);
            const QRect place(text->mapTo(&pane, QPoint(0, 0)), text->size());
            int lightest = 0;
            int darkest = 255;
            for (int y = place.top(); y <= place.bottom(); ++y) {
                for (int x = place.left(); x <= place.right() && x < shot.width() && y < shot.height(); ++x) {
                    const int lightness = shot.pixelColor(x, y).lightness();
                    lightest = std::max(lightest, lightness);
                    darkest = std::min(darkest, lightness);
                }
            }
            EXPECT_GT(lightest - darkest, 80) << text->metaObject()->className();
        }
        QApplication::setPalette(light);
    }
}

// A video the library has read: its analysis with the file's metadata, a shot count and a content hash.
LibraryView::Item analysed_item(std::string id) {
    LibraryView::Item item = hashed_item(grid_item(std::move(id)));
    item.shotCount = 4;
    project::LibraryAnalysis analysis;
    analysis.metadataCompanionIdentity = std::string(64, 'c');
    analysis.metadata.cameraMake = {{"Canon"}, {}};
    analysis.metadata.cameraModel = {{"Canon EOS R5"}, {}};
    analysis.metadata.creationDate = {{"2024:05:01 14:03:59", std::nullopt, std::nullopt}, {}};
    media::SourceMetadataTrack video;
    video.trackID = 1;
    video.mediaType = "vide";
    video.nominalFrameRate = 25;
    media::SourceMetadataVideoFormat format;
    format.codec = "avc1";
    video.formats = {format};
    analysis.metadata.tracks = {video};
    item.analysis = analysis;
    return item;
}

TEST_F(LibraryPaneGridTest, TheFactsGainTheFileSizeAndTheInfoIconTellsWhatTheFileRecorded) {
    test_support::TemporaryFolder folder{"tessary-library-sizes"};
    std::ofstream(folder.path() / "talk.mp4") << std::string(1'500'000, 'x');
    std::ofstream(folder.path() / "photo.png") << std::string(2'345, 'x');
    std::vector<std::string> asked;
    pane.sourcePath = [&](const LibraryView::Item& item) -> std::optional<std::filesystem::path> {
        asked.push_back(item.asset.id);
        if (item.asset.id == "talk") return folder.path() / "talk.mp4";
        if (item.asset.id == "photo") return folder.path() / "photo.png";
        if (item.asset.id == "lost") return folder.path() / "lost.mp4";  // not there
        if (item.asset.id == "gone") return folder.path() / "talk.mp4";
        return std::nullopt;
    };
    pane.detailsLocale = "en_GB";
    pane.detailsTimeZone = "Asia/Tokyo";
    const LibraryView::Item photo = hashed_item(grid_item("photo", "ready", "image"));
    LibraryView::Item sphere = hashed_item(grid_item("sphere", "ready", "video", 10, "equirectangular"));
    pane.setItems({analysed_item("talk"), photo, analysed_item("lost"), hashed_item(grid_item("gone", "missing")),
                   grid_item("plain"), sphere});
    LibraryPosters& sizes = pane.posters();
    ASSERT_EQ(pane.selectedAssetID(), "talk");
    // Before its size is read the facts have none; once read, the still-selected source's facts show it without
    // anything done.
    EXPECT_EQ(pane.factsLine().facts()->text(), "1:05.0 · 1920 × 1080 · 25 fps · 4 shots · Canon EOS R5");
    ASSERT_TRUE(wait_until([&] { return pane.factsLine().facts()->text().contains("MB"); }));
    EXPECT_EQ(pane.factsLine().facts()->text(), "1:05.0 · 1920 × 1080 · 25 fps · 4 shots · 1.5 MB · Canon EOS R5");
    EXPECT_EQ(*static_cast<ui::CalmLabel*>(pane.factsLine().facts())->tip(), pane.factsLine().facts()->text());
    // The details: the camera, the recorded wall clock whatever the user's zone, the format.
    EXPECT_EQ(pane.factsLine().infoIcon()->tip(),
              "Camera model: Canon EOS R5\n"
              "Capture date: 1 May 2024, 14:03 (time zone unspecified)\n"
              "Format: H.264");
    EXPECT_EQ(pane.factsLine().infoIcon()->accessibleName(), "File details");
    EXPECT_EQ(pane.factsLine().infoIcon()->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(pane.factsLine().infoIcon()->isVisible());
    const int reads = sizes.sizeReadsStarted();

    // A photo's size reads too; coming back to the video reads nothing again.
    ASSERT_TRUE(pane.select("photo"));
    EXPECT_EQ(pane.factsLine().infoIcon()->tip(), "File details aren’t ready yet.");
    ASSERT_TRUE(wait_until([&] { return pane.factsLine().facts()->text() == "Still image · 1920 × 1080 · 2 KB"; }));
    ASSERT_TRUE(pane.select("talk"));
    EXPECT_TRUE(pane.factsLine().facts()->text().contains("1.5 MB"));
    EXPECT_EQ(sizes.sizeReadsStarted(), reads + 1);

    // A read that fails leaves the facts without a size and is tried again on the next look.
    ASSERT_TRUE(pane.select("lost"));
    const std::string lostKey = *size_key(pane.items()[2]);
    ASSERT_TRUE(wait_until([&] { return !sizes.isReadingSize(lostKey); }));
    EXPECT_FALSE(sizes.fileSize(lostKey));
    EXPECT_EQ(pane.factsLine().facts()->text(), "1:05.0 · 1920 × 1080 · 25 fps · 4 shots · Canon EOS R5");
    ASSERT_TRUE(pane.select("talk"));
    ASSERT_TRUE(pane.select("lost"));
    EXPECT_EQ(sizes.sizeReadsStarted(), reads + 3);
    ASSERT_TRUE(wait_until([&] { return !sizes.isReadingSize(lostKey); }));

    // A missing file is never touched, and a source without a content hash has no size.
    asked.clear();
    ASSERT_TRUE(pane.select("gone"));
    ASSERT_TRUE(pane.select("plain"));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(sizes.sizeReadsStarted(), reads + 3);
    EXPECT_EQ(pane.factsLine().infoIcon()->tip(), "File details aren’t ready yet.");

    // Reset forgets the sizes: the next project's same source is read afresh, and a read under way answers for
    // nothing.
    pane.reset();
    EXPECT_FALSE(sizes.fileSize(*size_key(analysed_item("talk"))));
    pane.setItems({analysed_item("talk")});
    pane.reset();
    EXPECT_FALSE(sizes.isReadingSize(*size_key(analysed_item("talk"))));
    pane.setItems({analysed_item("talk")});
    ASSERT_TRUE(wait_until([&] { return pane.factsLine().facts()->text().contains("1.5 MB"); }));
    EXPECT_EQ(sizes.sizeReadsStarted(), reads + 5);
}

TEST_F(LibraryPaneGridTest, TheNarrowFooterCutsItsFactsAndWrapsItsNotice) {
    test_support::TemporaryFolder folder{"tessary-library-narrow"};
    std::ofstream(folder.path() / "talk.mp4") << std::string(12'345'678, 'x');
    pane.sourcePath = [&](const LibraryView::Item&) -> std::optional<std::filesystem::path> {
        return folder.path() / "talk.mp4";
    };
    LibraryView::Item talk = analysed_item("talk");
    talk.asset.projection = "equirectangular";
    talk.message = "Speech couldn’t be read from this file. Its pictures can still be searched and placed.";
    pane.setItems({talk});
    ASSERT_TRUE(wait_until([&] { return pane.factsLine().facts()->text().contains("MB"); }));
    pane.sphereFields().toggle()->click();
    pane.resize(220, 640);
    QApplication::processEvents();
    ASSERT_EQ(pane.width(), 220);
    // Every part of the footer stays inside the pane: the facts are cut at their end (the tip keeps them whole),
    // the notice wraps, the 360 fields stack.
    const QRect inside = pane.rect();
    for (QWidget* part : std::initializer_list<QWidget*>{
             pane.titles().nameField(), pane.sphereFields().toggle(), pane.factsLine().infoIcon(),
             pane.factsLine().facts(), pane.sourceActions().notice(), pane.sphereFields().fovField()}) {
        SCOPED_TRACE(part->accessibleName().toStdString());
        ASSERT_TRUE(part->isVisible());
        EXPECT_TRUE(inside.contains(QRect(part->mapTo(&pane, QPoint(0, 0)), part->size())));
    }
    EXPECT_TRUE(pane.factsLine().facts()->text().endsWith("Canon EOS R5"));
    const QImage facts = pane.factsLine().facts()->grab().toImage();
    EXPECT_GT(test_support::visible_pixels(facts), 0);
    EXPECT_GT(pane.sourceActions().notice()->height(),
              pane.sourceActions().notice()->fontMetrics().lineSpacing());  // more than one line
    EXPECT_LE(pane.sourceActions().notice()->height(),
              pane.sourceActions().notice()->fontMetrics().lineSpacing() * 3 + 2);
    EXPECT_TRUE(pane.isCompact());
    test_support::keep_screenshot(pane, "library-footer-narrow");
}

TEST_F(LibraryPaneGridTest, TheViewControlsNameTheirBoundsAndCheckOnReturn) {
    pane.setItems({hashed_item(grid_item("sphere", "ready", "video", 10, "equirectangular")),
                   hashed_item(grid_item("photo", "ready", "image")), hashed_item(grid_item("flat"))});
    ASSERT_TRUE(pane.select("sphere"));
    ui::HoverToggle& toggle = *pane.sphereFields().toggle();
    // The viewfinder alone, its words in the tip and the label; off until the fields show.
    EXPECT_TRUE(toggle.image());
    EXPECT_TRUE(toggle.text().isEmpty());
    EXPECT_EQ(toggle.tip(), "Adjust 360° View");
    EXPECT_EQ(toggle.accessibleName(), "Adjust 360° View");
    EXPECT_FALSE(toggle.is_on());
    const struct {
        QLineEdit* field;
        const char* name;
        const char* tip;
    } fields[] = {
        {pane.sphereFields().yawField(), "360 direction in degrees", "Turn left or right, from −180° to 180°"},
        {pane.sphereFields().pitchField(), "360 tilt in degrees", "Look down or up, from −90° to 90°"},
        {pane.sphereFields().fovField(), "360 view angle in degrees", "View angle from top to bottom, from 1° to 179°"},
    };
    for (const auto& [field, name, tip] : fields) {
        SCOPED_TRACE(name);
        EXPECT_EQ(field->accessibleName(), name);
        EXPECT_EQ(static_cast<ui::CalmTextField*>(field)->tip(), QString::fromUtf8(tip));
        EXPECT_EQ(field->width(), 48);
        EXPECT_TRUE(field->alignment() & Qt::AlignRight);
    }
    // The footer's name and the add button say what they are for.
    EXPECT_EQ(pane.titles().nameField()->accessibleName(), "Video name");
    EXPECT_EQ(pane.titles().nameField()->placeholderText(), "Video name");
    EXPECT_EQ(pane.titles().nameField()->accessibleDescription(),
              "Rename this video in Tessary. The original file keeps its name.");
    EXPECT_EQ(pane.addButton()->toolTip(), "Add Media (Ctrl+I)");
    EXPECT_EQ(pane.addButton()->accessibleDescription(), "Add Media (Ctrl+I). Right-click for 360° video.");
    toggle.click();
    EXPECT_TRUE(pane.sphereFields().yawField()->isVisible());
    EXPECT_TRUE(toggle.is_on());
    EXPECT_EQ(toggle.tip(), "Hide View Controls");
    EXPECT_EQ(toggle.tint(), ui::EditorColors::accent().resolve(&toggle));

    // Return in a field checks what was typed: the notice names the bound at once, and correcting it clears it.
    pane.sphereFields().pitchField()->setFocus();
    pane.sphereFields().pitchField()->setText("91");
    QTest::keyClick(pane.sphereFields().pitchField(), Qt::Key_Return);
    EXPECT_EQ(pane.sourceActions().notice()->text(), "Tilt must be between −90° and 90°.");
    EXPECT_TRUE(pane.sourceActions().notice()->isVisible());
    pane.sphereFields().pitchField()->setText("-90");
    QTest::keyClick(pane.sphereFields().pitchField(), Qt::Key_Return);
    EXPECT_FALSE(pane.sourceActions().notice()->isVisible());
    EXPECT_EQ(pane.placement().typedSphericalView(), LibraryView::ViewResult(model::SphericalView{0, -90, 0, 75}));

    // Collapsing while a field is being edited ends the edit first; the typed text stays and still counts.
    pane.sphereFields().fovField()->setFocus();
    QTest::keyClicks(pane.sphereFields().fovField(), "0");  // "750": out of bounds
    ASSERT_TRUE(pane.sphereFields().fovField()->hasFocus());
    toggle.click();
    EXPECT_FALSE(pane.sphereFields().fovField()->hasFocus());
    EXPECT_FALSE(pane.sphereFields().fovField()->isVisible());
    EXPECT_FALSE(toggle.is_on());
    EXPECT_EQ(pane.sphereFields().fovField()->text(), "750");
    EXPECT_EQ(pane.placement().typedSphericalView(),
              LibraryView::ViewResult(
                  std::unexpected(LibraryView::SelectionError{"View angle must be between 1° and 179°."})));
    EXPECT_EQ(pane.sourceActions().notice()->text(), "View angle must be between 1° and 179°.");

    // A photo or a plain video has no view and no controls.
    for (const char* id : {"photo", "flat"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(pane.select(id));
        EXPECT_FALSE(toggle.isVisible());
        EXPECT_EQ(pane.placement().sphericalView(id), LibraryView::ViewResult(std::nullopt));
        EXPECT_EQ(pane.placement().typedSphericalView(), LibraryView::ViewResult(std::nullopt));
    }
    // The 360 video's bad draft fails when it is placed from elsewhere, with its own message.
    EXPECT_EQ(pane.placement().sphericalView("sphere"),
              LibraryView::ViewResult(
                  std::unexpected(LibraryView::SelectionError{"View angle must be between 1° and 179°."})));
}

TEST_F(LibraryPaneGridTest, TilesWaitingForAPosterShowTheirKindsSymbol) {
    pane.setItems({grid_item("talk"), grid_item("photo", "ready", "image")});
    for (const auto& [index, symbol] : {std::pair{0, "film"}, std::pair{1, "photo"}}) {
        SCOPED_TRACE(symbol);
        LibraryPosterView& poster = *grid().tile(index)->poster();
        ASSERT_TRUE(poster.showsPlaceholder());
        EXPECT_EQ(poster.symbolName(), symbol);
        // The symbol is drawn in the poster's middle: pixels there differ from the fill beside it.
        const QImage shown = poster.grab().toImage();
        const QColor fill = shown.pixelColor(shown.width() / 2, 12);
        int marked = 0;
        for (int y = shown.height() / 2 - 12; y < shown.height() / 2 + 12; ++y)
            for (int x = shown.width() / 2 - 12; x < shown.width() / 2 + 12; ++x)
                marked += shown.pixelColor(x, y) != fill;
        EXPECT_GT(marked, 20);
    }
}

TEST(LibraryMediaPickerTest, ThePanelTakesFilesOfTheRightKindAndReleasesItsWaitersOnce) {
    const struct {
        bool linking, spherical;
        QFileDialog::FileMode mode;
        QString filter;
    } cases[] = {
        {false, false, QFileDialog::ExistingFiles,
         "Videos and photos (*.mov *.qt *.mp4 *.m4v *.jpg *.jpeg *.png *.heic *.heif *.insv)"},
        {false, true, QFileDialog::ExistingFiles, "Movies (*.mov *.qt *.mp4 *.m4v)"},
        {true, false, QFileDialog::ExistingFile, "Movies (*.mov *.qt *.mp4 *.m4v)"},
        {true, true, QFileDialog::ExistingFile, "Movies (*.mov *.qt *.mp4 *.m4v)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.toStdString() + (c.linking ? " linking" : ""));
        QFileDialog panel;
        LibraryMediaPicker picker(panel, c.linking, c.spherical);
        EXPECT_EQ(panel.fileMode(), c.mode);  // never a folder
        EXPECT_EQ(panel.nameFilters(), QStringList{c.filter});
        EXPECT_EQ(panel.acceptMode(), QFileDialog::AcceptOpen);
    }

    QFileDialog panel;
    LibraryMediaPicker picker(panel, false, false);
    panel.show();
    std::vector<std::string> order;
    picker.waitUntilDismissed([&] { order.push_back("first waiter"); });
    picker.waitUntilDismissed([&] { order.push_back("second waiter"); });
    EXPECT_TRUE(order.empty());
    picker.dismiss(QDialog::Accepted, [&](int result) {
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_FALSE(panel.isVisible());
        order.push_back("handler");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"handler", "first waiter", "second waiter"}));
    // Once gone, a wait returns at once.
    picker.waitUntilDismissed([&] { order.push_back("late waiter"); });
    EXPECT_EQ(order.back(), "late waiter");
    EXPECT_TRUE(picker.isDismissed());
}

// The editor does not let its project go while the library's add panel may still hand it files: closing waits
// until the panel has gone, and what was chosen in it meanwhile is not imported.
TEST(LibraryMediaPickerTest, TheEditorClosesItsProjectOnlyOnceTheAddPanelHasGone) {
    test_support::TemporaryFolder temp{"tessary-library-panel-close"};
    PrivateRuntimeFolder runtime;
    EditorWindow* editor = nullptr;
    std::unique_ptr<TessaryDelegate> delegate = launch_editor_window(editor);
    ASSERT_EQ(create_project(*editor, temp.path() / "Talk.tessary"), "");
    ASSERT_TRUE(editor->snapshot());
    const std::filesystem::path photo = temp.path() / "photo.png";
    QImage yellow(40, 30, QImage::Format_RGB32);
    yellow.fill(Qt::yellow);
    ASSERT_TRUE(yellow.save(QString::fromStdString(photo.string())));
    editor->perform(Command{Action::showLibraryPane});

    bool closed = false;
    std::optional<bool> sessionClosingWhileOpen;
    std::optional<bool> closedWhileOpen;
    bool chosenWhileClosing = false;
    QTimer::singleShot(0, [&] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);  // (the panel runs its own loop: no panel, nothing waits here)
        editor->close([&] { closed = true; });
        QTest::qWait(300);  // the close goes as far as it may while the panel is up
        closedWhileOpen = closed;
        sessionClosingWhileOpen = editor->session().isClosing();
        panel->setDirectory(QString::fromStdString(temp.path().string()));
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        EXPECT_NE(name, nullptr);
        if (name) {
            name->setText(QStringLiteral("\"photo.png\""));
            QMetaObject::invokeMethod(panel, "accept");
        }
        chosenWhileClosing = !panel->isVisible();
        if (panel->isVisible()) panel->reject();  // never left open, whatever the panel made of the name
    });
    editor->panes().library->chooseMedia(std::nullopt, false);
    EXPECT_EQ(closedWhileOpen, false);
    EXPECT_EQ(sessionClosingWhileOpen, false);
    EXPECT_TRUE(chosenWhileClosing);
    ASSERT_TRUE(wait_until([&] { return closed; }));
    EXPECT_TRUE(editor->session().isClosed());
    EXPECT_TRUE(editor->snapshot()->project.assets.empty());
    delegate.reset();
}

TEST_F(LibraryPaneGridTest, PictureHitsGetTheStillOfTheirMomentsMiddle) {
    test_support::TemporaryFolder folder{"tessary-library-stills"};
    // A second of red, then a second of blue.
    ASSERT_TRUE(media::testing::run_tool(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:size=320x180:duration=1:rate=10", "-f",
         "lavfi", "-i", "color=c=blue:size=320x180:duration=1:rate=10", "-filter_complex", "[0:v][1:v]concat=n=2:v=1",
         "-pix_fmt", "yuv420p", (folder.path() / "talk.mp4").string()}));
    pane.sourcePath = [&](const LibraryView::Item& item) -> std::optional<std::filesystem::path> {
        if (item.asset.id == "talk") return folder.path() / "talk.mp4";
        return std::nullopt;
    };
    pane.setItems({grid_item("talk"), grid_item("unfound")});
    const auto hit = [](std::string id, double start, double end) {
        project::LibraryPictureHit made;
        made.assetId = std::move(id);
        made.range = {*model::MediaTime::create(std::int64_t(start * 600), 600),
                      *model::MediaTime::create(std::int64_t(end * 600), 600)};
        return made;
    };
    struct Case {
        project::LibraryPictureHit hit;
        std::optional<QColor> colour;  // none: no still
    };
    const Case cases[] = {
        {hit("talk", 0.2, 0.6), QColor(Qt::red)}, {hit("talk", 1.2, 1.8), QColor(Qt::blue)},
        {hit("talk", -3, 1), QColor(Qt::red)},  // the middle lies before the start: the first picture
        {hit("unfound", 0, 1), std::nullopt},   // no file for the source
        {hit("gone", 0, 1), std::nullopt},      // the source left the pane
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hit.assetId + " " + std::to_string(c.hit.range.start.seconds()));
        std::optional<std::optional<QImage>> still;
        pane.search().results()->frameImage(c.hit, [&](std::optional<QImage> image) { still = std::move(image); });
        ASSERT_TRUE(wait_until([&] { return still.has_value(); }));
        ASSERT_EQ(still->has_value(), c.colour.has_value());
        if (!c.colour) continue;
        const QImage& image = **still;
        EXPECT_EQ(std::max(image.width(), image.height()), 128);
        const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
        EXPECT_LT(std::abs(middle.red() - c.colour->red()), 60);
        EXPECT_LT(std::abs(middle.blue() - c.colour->blue()), 60);
    }
}

}  // namespace
}  // namespace tessary::app
