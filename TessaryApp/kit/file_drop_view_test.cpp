// Drops on the editor's drop targets: which drags a view takes, where the hover point is kept and when the view
// hears of it, library records against media, picture data, and pictures and movies dropped on the real window's
// library pane landing in the project.
#include "TessaryApp/kit/file_drop_view.hpp"

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/kit/dropped_media.hpp"
#include "TessaryApp/kit/status_line_controller.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/library/library_grid.hpp"
#include "TessaryApp/library/library_tile_view.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// A drop target that counts how often it hears that its hover point changed.
class CountingDropView final : public FileDropView {
public:
    int changes = 0;

protected:
    void dropTargetDidChange() override {
        ++changes;
        FileDropView::dropTargetDidChange();
    }
};

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    EXPECT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, format)) << format;
    return bytes;
}

QImage picture(QSize size, Qt::GlobalColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QMimeData* files_data(QMimeData& data, const std::vector<fs::path>& files) {
    QList<QUrl> urls;
    for (const fs::path& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    data.setUrls(urls);
    return &data;
}

QMimeData* library_data(QMimeData& data, const std::string& json) {
    data.setData(QString::fromUtf8(LibraryAssetDrag::mimeType.data(), qsizetype(LibraryAssetDrag::mimeType.size())),
                 QByteArray::fromStdString(json));
    return &data;
}

// What a drag did to a view: whether its entry and its drop were taken.
struct DragOutcome {
    bool entered = false;
    bool dropped = false;
};

// Drags the data into the view at `at`, moves it to `to` and drops it there, as the desktop does.
DragOutcome drag_and_drop(QWidget& view, const QMimeData& data, QPoint at, QPoint to) {
    DragOutcome outcome;
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    outcome.entered = enter.isAccepted();
    QDragMoveEvent move(to, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    QDropEvent drop(QPointF(to), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    outcome.dropped = drop.isAccepted();
    return outcome;
}

class FileDropViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(200, 150);
        view.show();
        movie = temp.path() / "talk.mp4";
        notes = temp.path() / "notes.txt";
        test_support::write_file(movie, "a movie by its name");
        test_support::write_file(notes, "not media");
        view.onDrop = [this](const editor::IncomingMedia& incoming, QPointF point) {
            media.push_back(incoming);
            points.push_back(point);
        };
    }

    TemporaryFolder temp{"tessary-file-drop"};
    CountingDropView view;
    fs::path movie;
    fs::path notes;
    std::vector<editor::IncomingMedia> media;
    std::vector<LibraryAssetDrag> records;
    std::vector<QPointF> points;
};

// The hover point is kept only for a drag the view took, and the view hears of each change once: a new point, a
// move to another point, the end of the hover; staying put, or leaving a view that showed nothing, says nothing.
TEST_F(FileDropViewTest, TheHoverPointFollowsAnAcceptedDragAndEachChangeIsToldOnce) {
    QMimeData text;
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, files_data(text, {notes}), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(view.acceptsDrag());
    QDragMoveEvent stillRefused(QPoint(12, 12), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &stillRefused);
    EXPECT_FALSE(stillRefused.isAccepted());
    QDragLeaveEvent leftUnseen;
    QApplication::sendEvent(&view, &leftUnseen);
    EXPECT_EQ(view.dropLocation(), std::nullopt);
    EXPECT_EQ(view.changes, 0);
    EXPECT_EQ(drag_and_drop(view, text, QPoint(10, 10), QPoint(10, 10)).dropped, false);
    EXPECT_TRUE(media.empty());

    QMimeData clip;
    files_data(clip, {movie, notes});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &clip, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_TRUE(view.acceptsDrag());
    EXPECT_EQ(view.dropLocation(), QPointF(10, 10));
    EXPECT_EQ(view.changes, 1);
    QDragMoveEvent stay(QPoint(10, 10), Qt::CopyAction, &clip, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &stay);
    EXPECT_TRUE(stay.isAccepted());
    EXPECT_EQ(view.changes, 1);
    QDragMoveEvent move(QPoint(30, 40), Qt::CopyAction, &clip, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    EXPECT_EQ(view.dropLocation(), QPointF(30, 40));
    EXPECT_EQ(view.changes, 2);
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.dropLocation(), std::nullopt);
    EXPECT_EQ(view.changes, 3);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.changes, 3);
    // The answer stays with the last drag until the next one enters.
    EXPECT_TRUE(view.acceptsDrag());

    // Dropped: the hover ends and the media arrives, only what can be imported, with the drop point.
    EXPECT_TRUE(drag_and_drop(view, clip, QPoint(5, 5), QPoint(50, 60)).dropped);
    EXPECT_EQ(view.dropLocation(), std::nullopt);
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].items, (std::vector<std::string>{movie.string()}));
    EXPECT_EQ(points, (std::vector<QPointF>{QPointF(50, 60)}));

    // No one listening for media: refused, nothing hovers.
    view.onDrop = nullptr;
    const int before = view.changes;
    EXPECT_EQ(drag_and_drop(view, clip, QPoint(5, 5), QPoint(50, 60)).entered, false);
    EXPECT_EQ(view.changes, before);
}

// A drag that carries a library record is a library drag whatever else it holds: refused where no one takes
// library sources or the filter says no, and a record that does not read is refused too.
TEST_F(FileDropViewTest, LibraryRecordsGoOnlyWhereLibrarySourcesAreTaken) {
    const std::string whole = R"({"projectId":"P","assetId":"A"})";
    QMimeData withFiles;
    files_data(withFiles, {movie});
    library_data(withFiles, whole);
    EXPECT_FALSE(drag_and_drop(view, withFiles, QPoint(5, 5), QPoint(20, 20)).entered);
    EXPECT_FALSE(drag_and_drop(view, withFiles, QPoint(5, 5), QPoint(20, 20)).dropped);
    EXPECT_TRUE(media.empty());
    EXPECT_EQ(view.changes, 0);

    view.onLibraryDrop = [this](const LibraryAssetDrag& drag, QPointF point) {
        records.push_back(drag);
        points.push_back(point);
    };
    view.acceptsLibraryDrop = [](const LibraryAssetDrag& drag) { return drag.assetId != "refused"; };
    struct Case {
        const char* name;
        std::string json;
        std::optional<LibraryAssetDrag> want;
    };
    const model::TimeRange range{*model::MediaTime::create(1, 1), *model::MediaTime::create(3, 2)};
    const Case cases[] = {
        {"no range: the whole source", whole, LibraryAssetDrag{"P", "A", std::nullopt}},
        {"a null range: the whole source", R"({"projectId":"P","assetId":"A","range":null})",
         LibraryAssetDrag{"P", "A", std::nullopt}},
        {"a range", LibraryAssetDrag{"P", "A", range}.json(), LibraryAssetDrag{"P", "A", range}},
        {"the filter says no", R"({"projectId":"P","assetId":"refused"})", std::nullopt},
        {"no asset", R"({"projectId":"P"})", std::nullopt},
        {"not JSON", "{", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records.clear();
        points.clear();
        QMimeData data;
        files_data(data, {movie});
        library_data(data, c.json);
        const DragOutcome outcome = drag_and_drop(view, data, QPoint(5, 5), QPoint(20, 30));
        EXPECT_EQ(outcome.entered, c.want.has_value());
        EXPECT_EQ(outcome.dropped, c.want.has_value());
        EXPECT_EQ(records, c.want ? std::vector<LibraryAssetDrag>{*c.want} : std::vector<LibraryAssetDrag>{});
        if (c.want) {
            EXPECT_EQ(points, (std::vector<QPointF>{QPointF(20, 30)}));
        }
        EXPECT_EQ(view.dropLocation(), std::nullopt);
    }
    // Never taken as the files it also carries.
    EXPECT_TRUE(media.empty());
}

// Picture data without files arrives as one picture, the first of PNG, JPEG, HEIC and TIFF: PNG, JPEG and HEIC
// with their bytes untouched and their own extension, TIFF decoded and written again as PNG; files that are not
// media keep the pictures beside them out.
TEST_F(FileDropViewTest, PictureDataArrivesAsOnePictureOfItsType) {
    const QByteArray png = encoded(picture({12, 8}, Qt::red), "PNG");
    const QByteArray tiff = encoded(picture({20, 10}, Qt::blue), "TIFF");
    const QByteArray jpeg = encoded(picture({16, 16}, Qt::green), "JPEG");
    const QByteArray heic = "HEIC data, saved without being decoded";
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QByteArray>> formats;
        std::vector<QUrl> urls;
        std::optional<QSize> want;  // the size of the one picture that arrives (invalid: not decoded); none: refused
        std::string extension = "png";
        QByteArray same = {};  // when set, the bytes that arrive untouched
    };
    const Case cases[] = {
        {"PNG", {{"image/png", png}}, {}, QSize(12, 8), "png", png},
        {"JPEG", {{"image/jpeg", jpeg}}, {}, QSize(16, 16), "jpg", jpeg},
        {"HEIC", {{"image/heic", heic}}, {}, QSize(), "heic", heic},
        {"TIFF as PNG", {{"image/tiff", tiff}}, {}, QSize(20, 10)},
        {"PNG before TIFF", {{"image/tiff", tiff}, {"image/png", png}}, {}, QSize(12, 8), "png", png},
        {"JPEG before HEIC and TIFF",
         {{"image/tiff", tiff}, {"image/heic", heic}, {"image/jpeg", jpeg}},
         {},
         QSize(16, 16),
         "jpg",
         jpeg},
        {"a web address beside it",
         {{"image/png", png}},
         {QUrl("https://example.invalid/a.png")},
         QSize(12, 8),
         "png",
         png},
        {"a file that is not media beside it",
         {{"image/png", png}},
         {QUrl::fromLocalFile(QString::fromStdString(notes.string()))},
         std::nullopt},
        {"TIFF that does not decode", {{"image/tiff", "not a picture"}}, {}, std::nullopt},
        {"empty JPEG", {{"image/jpeg", QByteArray()}}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media.clear();
        QMimeData data;
        for (const auto& [type, bytes] : c.formats) data.setData(type, bytes);
        if (!c.urls.empty()) data.setUrls(QList<QUrl>(c.urls.begin(), c.urls.end()));
        const DragOutcome outcome = drag_and_drop(view, data, QPoint(5, 5), QPoint(6, 6));
        EXPECT_EQ(outcome.dropped, c.want.has_value());
        if (!c.want) {
            EXPECT_TRUE(media.empty());
            continue;
        }
        ASSERT_EQ(media.size(), 1u);
        ASSERT_EQ(media[0].images.size(), 1u);
        EXPECT_TRUE(media[0].items.empty());
        EXPECT_EQ(media[0].images[0].extension, c.extension);
        const QByteArray arrived = QByteArray::fromStdString(media[0].images[0].bytes);
        if (c.want->isValid()) {
            QImage decoded;
            ASSERT_TRUE(decoded.loadFromData(arrived, c.extension == "jpg" ? "JPEG" : "PNG"));
            EXPECT_EQ(decoded.size(), *c.want);
        }
        if (!c.same.isEmpty()) {
            EXPECT_EQ(arrived, c.same);
        }
    }
}

// The real window with a new project and its library pane on show.
class FileDropWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = launch_editor_window(editor);
        ASSERT_EQ(create_project(*editor, folder), "");
        ASSERT_TRUE(editor->snapshot());
        editor->perform(Command{Action::showLibraryPane});
        library = editor->panes().library->view();
        ASSERT_TRUE(library->isVisible());
    }

    void TearDown() override { EXPECT_TRUE(close_editor_window(delegate, editor)); }

    TemporaryFolder temp{"tessary-file-drop-window"};
    PrivateRuntimeFolder runtime;
    const fs::path folder = temp.path() / "Talk.tessary";
    EditorWindow* editor = nullptr;
    LibraryView* library = nullptr;
    std::unique_ptr<TessaryDelegate> delegate;
};

// A picture dropped on the library pane as TIFF data lands in the project's assets as PNG under the dated name,
// marked as the project's copy and shown as a tile; the pane's own tiles are not taken back.
TEST_F(FileDropWindowTest, APictureDroppedOnTheLibraryPaneLandsInAssets) {
    const auto droppedAt = std::chrono::system_clock::from_time_t(1741356309);
    editor->session().setClock([=] { return droppedAt; });

    QMimeData data;
    data.setData("image/tiff", encoded(picture({24, 18}, Qt::magenta), "TIFF"));
    const QPoint middle = library->rect().center();
    const DragOutcome outcome = drag_and_drop(*library, data, middle, middle + QPoint(3, 3));
    EXPECT_TRUE(outcome.entered);
    EXPECT_TRUE(outcome.dropped);
    EXPECT_EQ(library->dropLocation(), std::nullopt);
    ASSERT_TRUE(wait_until([&] {
        editor->panes().library->refresh();
        return library->items().size() == 1 || editor->panes().statusLine->failure();
    }));
    ASSERT_FALSE(editor->panes().statusLine->failure())
        << editor->views().root->header()->statusLabel()->text().toStdString();
    // The library lists the picture from the store; the window's project may take a moment longer.
    ASSERT_TRUE(wait_until([&] { return !editor->snapshot()->project.assets.empty(); }));

    const model::Asset& asset = editor->snapshot()->project.assets.front();
    const std::string name = editor::pasted_image_name(droppedAt, "png");
    EXPECT_EQ(asset.kind, "image");
    EXPECT_EQ(asset.locator.path, "assets/" + name);
    EXPECT_EQ(QImage(QString::fromStdString((folder / "assets" / name).string()), "PNG").size(), QSize(24, 18));
    // Into the library only: the reel is untouched.
    EXPECT_TRUE(editor->snapshot()->project.main.empty());

    // A tile of the pane dragged back onto it is no drop at all.
    std::unique_ptr<QMimeData> tile = library->grid()->dragData(0);
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(drag_and_drop(*library, *tile, middle, middle).entered);
    EXPECT_EQ(editor->snapshot()->project.assets.size(), 1u);
}

// Two movies and a text file dropped on the real window's library pane: the movies become sources in the order
// they were dropped, the text is left out; their tiles say "Getting ready…" with a spinner while the library holds
// its analysis back, then lose the badge and show their posters. A dropped file that does not import is left as
// it was; picture data that does not import leaves nothing in the project or the incoming folder.
TEST_F(FileDropWindowTest, MoviesDroppedOnTheLibraryPaneBecomeTilesThatGetReady) {
    StatusLineController& status = *editor->panes().statusLine;
    const auto failed = [&] { return editor->views().root->header()->statusLabel()->text().toStdString(); };
    // Held back, the analysis leaves the new sources getting ready for as long as the test looks.
    editor->session().services()->library().setPaused(true);

    const fs::path zebra = temp.path() / "zebra.mp4", apple = temp.path() / "apple.mp4";
    const fs::path notes = temp.path() / "notes.txt";
    ASSERT_TRUE(make_test_clip(zebra, {.seconds = 1}));
    ASSERT_TRUE(make_test_clip(apple, {.seconds = 1, .pattern = "testsrc2"}));
    test_support::write_file(notes, "not media");
    QMimeData data;
    files_data(data, {zebra, notes, apple});
    const QPoint middle = library->rect().center();
    const DragOutcome outcome = drag_and_drop(*library, data, middle, middle);
    EXPECT_TRUE(outcome.entered);
    EXPECT_TRUE(outcome.dropped);
    ASSERT_TRUE(wait_until([&] {
        editor->panes().library->refresh();
        return library->items().size() == 2 || status.failure();
    }));
    ASSERT_FALSE(status.failure()) << failed();
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.assets.size() == 2; }));
    const model::Project& project = editor->snapshot()->project;
    ASSERT_EQ(project.assets.size(), 2u);
    EXPECT_EQ(project.assets[0].name, "zebra.mp4");
    EXPECT_EQ(project.assets[1].name, "apple.mp4");
    EXPECT_TRUE(project.main.empty());
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        LibraryTileView* tile = library->tileView(row);
        ASSERT_NE(tile, nullptr);
        EXPECT_TRUE(tile->status()->isVisibleTo(tile));
        EXPECT_EQ(tile->status()->text(), "Getting ready…");
        EXPECT_TRUE(tile->status()->isSpinning());
    }

    editor->session().services()->library().setPaused(false);
    const auto ready = [&](int row) {
        LibraryTileView* tile = library->tileView(row);
        return tile && !tile->status()->isVisibleTo(tile) && tile->poster()->thumbnail();
    };
    ASSERT_TRUE(wait_until(
        [&] {
            editor->panes().library->refresh();
            return (ready(0) && ready(1)) || status.failure();
        },
        std::chrono::seconds(60)));
    ASSERT_FALSE(status.failure()) << failed();
    EXPECT_FALSE(library->tileView(0)->status()->isSpinning());
    EXPECT_EQ(library->items()[0].asset.name, "zebra.mp4");

    // A file that is no movie, dropped by its name: refused by the import, and left as it was.
    const fs::path broken = temp.path() / "broken.mp4";
    test_support::write_file(broken, "a movie by its name only");
    QMimeData brokenFile;
    EXPECT_TRUE(drag_and_drop(*library, *files_data(brokenFile, {broken}), middle, middle).dropped);
    ASSERT_TRUE(wait_until([&] { return status.failure().has_value(); }));
    EXPECT_EQ(test_support::read_file(broken), "a movie by its name only");
    EXPECT_EQ(editor->snapshot()->project.assets.size(), 2u);
    status.dismiss();

    // Picture data that is no picture: received, refused, and removed again.
    QMimeData brokenPicture;
    brokenPicture.setData("image/png", "not a picture at all");
    EXPECT_TRUE(drag_and_drop(*library, brokenPicture, middle, middle).dropped);
    ASSERT_TRUE(wait_until([&] { return status.failure().has_value(); }));
    EXPECT_EQ(editor->snapshot()->project.assets.size(), 2u);
    EXPECT_TRUE(!fs::exists(folder / "assets") || fs::is_empty(folder / "assets"));
    const fs::path incoming = runtime.path() / "tessary" / "incoming";
    EXPECT_TRUE(!fs::exists(incoming) || fs::is_empty(incoming));
}

}  // namespace
}  // namespace tessary::app
