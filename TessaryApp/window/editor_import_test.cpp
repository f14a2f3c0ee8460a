// Media into the editor window: drops (on the transcript, the preview and anywhere else in the window), the Import
// Media panel and Paste, through the real import coordinator, project store and edit core, with files made by
// ffmpeg. Drops are delivered where the toolkit delivers them.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "QuorvelUI/editor_colors.hpp"
#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/kit/export_destination_picker.hpp"
#include "TessaryApp/kit/models/import_status_text.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/preview/preview_view.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryProject/adopted_copies.hpp"
#include "TessaryProject/project_store.hpp"
#include "platform/json/json_value.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// A tiny silent movie: with no sound there is no caption job, so no caption notice crosses the import's own.
void make_movie(const fs::path& path, const std::string& size = "64x48") {
    ASSERT_TRUE(make_test_clip(path, {.size = size}));
}

// A tiny movie with a tone, so its captions are asked for.
void make_talk(const fs::path& path) { ASSERT_TRUE(make_test_clip(path, {.tone = true})); }

std::vector<std::string> segment_asset_names(const EditorWindow& editor) {
    std::vector<std::string> names;
    if (!editor.snapshot()) return names;
    const model::Project& project = editor.snapshot()->project;
    for (const model::MainSegment& segment : project.main)
        for (const model::Asset& asset : project.assets)
            if (asset.id == segment.assetId) names.push_back(asset.name);
    return names;
}

QString header_status(EditorWindow& editor) { return editor.header()->statusLabel()->text(); }

// The widget a drop at a point of the window reaches: the one under the point, or its nearest ancestor that takes
// drops, as the toolkit routes drags; none when no one there takes drops.
QWidget* drop_target(QWidget* window, QPoint point) {
    QWidget* widget = window->childAt(point);
    if (!widget) widget = window;
    while (widget && !widget->isWindow() && !widget->acceptDrops()) widget = widget->parentWidget();
    return widget && widget->acceptDrops() ? widget : nullptr;
}

// Files held over a view at a point of its own, as the desktop drags them: whether the view took the drag.
bool hover_files(QWidget* view, const QMimeData& data, QPoint at) {
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    return move.isAccepted();
}

void leave_view(QWidget* view) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(view, &leave);
}

bool drop_files(QWidget* view, const QMimeData& data, QPoint at) {
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    return drop.isAccepted();
}

std::unique_ptr<QMimeData> dragged_files(const std::vector<fs::path>& files) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const fs::path& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    data->setUrls(urls);
    return data;
}

// Drags the files over the window at `point` (window coordinates) and drops them there as the desktop does;
// `hovering` runs while they hover. Whether the drop was taken, and by whom.
std::pair<bool, QWidget*> drop_on_window(QWidget* window, QPoint point, const std::vector<fs::path>& files,
                                         const std::function<void(QWidget*)>& hovering = {}) {
    QWidget* target = drop_target(window, point);
    if (!target) return {false, nullptr};
    const QPoint at = target->mapFrom(window, point);
    const std::unique_ptr<QMimeData> data = dragged_files(files);
    if (!hover_files(target, *data, at)) return {false, target};
    if (hovering) hovering(target);
    return {drop_files(target, *data, at), target};
}

QPoint centre_in_window(QWidget* widget) { return widget->mapTo(widget->window(), widget->rect().center()); }

std::string asset_name(const model::Project& project, const std::string& assetId) {
    for (const model::Asset& asset : project.assets)
        if (asset.id == assetId) return asset.name;
    return {};
}

// An editor in its window with a project made through New, and a private runtime folder for incoming media.
class EditorImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = launch_editor_window(editor);
        ASSERT_TRUE(createProject("Talk.tessary"));
    }

    void TearDown() override {
        EXPECT_TRUE(close_editor_window(delegate, editor));
        QApplication::clipboard()->clear();
    }

    bool createProject(const std::string& name) {
        folder = temp.path() / name;
        return create_project(*editor, folder).empty() && editor->snapshot();
    }

    // Drops the files on the transcript as the desktop does.
    void dropOnTranscript(const std::vector<fs::path>& files) {
        const std::unique_ptr<QMimeData> data = dragged_files(files);
        TranscriptView* transcript = editor->views().transcript;
        if (hover_files(transcript, *data, {20, 20})) drop_files(transcript, *data, {20, 20});
    }

    // A tiny silent movie in the test's folder.
    fs::path movie(const std::string& name) {
        const fs::path path = temp.path() / name;
        make_movie(path);
        return path;
    }

    // The free part of the window: the clock in the control bar, which takes no drops itself.
    QPoint freePoint() const { return centre_in_window(editor->views().root->clockLabel()); }

    bool waitForProject(const std::function<bool(const model::Project&)>& done) {
        return wait_until([&] {
            return (editor->snapshot() && done(editor->snapshot()->project)) || editor->panes().statusLine->failure();
        });
    }

    bool waitForSegments(std::size_t count) {
        return wait_until([&] {
            return (editor->snapshot() && editor->snapshot()->project.main.size() >= count) ||
                   editor->panes().statusLine->failure();
        });
    }

    TemporaryFolder temp{"tessary-import-window"};
    PrivateRuntimeFolder runtime;
    fs::path folder;
    EditorWindow* editor = nullptr;
    std::unique_ptr<TessaryDelegate> delegate;
};

TEST_F(EditorImportTest, DroppedFilesAreAppendedInDropOrderAndTheFirstIsRevealed) {
    const fs::path second = temp.path() / "b-second.mp4";
    const fs::path first = temp.path() / "a-first.mp4";
    const fs::path third = temp.path() / "c-third.mp4";
    make_movie(second);
    make_movie(first);
    make_movie(third);
    dropOnTranscript({second, first});
    ASSERT_TRUE(waitForSegments(2));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << header_status(*editor).toStdString();
    EXPECT_EQ(segment_asset_names(*editor), (std::vector<std::string>{"b-second.mp4", "a-first.mp4"}));
    // The snapshot may show before the run's own result arrives: the reveal follows that.
    EXPECT_TRUE(
        wait_until([&] { return editor->views().revealedSegment == editor->snapshot()->project.main.front().id; }));
    // Dropped files are imported where they lie: nothing is moved into the project.
    EXPECT_TRUE(fs::exists(second));
    for (const model::Asset& asset : editor->snapshot()->project.assets) EXPECT_EQ(asset.locator.kind, "external");

    // A later drop of one file with the playhead at the end is appended too, and revealed.
    editor->perform(Command{Action::goToEnd});
    dropOnTranscript({third});
    ASSERT_TRUE(waitForSegments(3));
    EXPECT_EQ(segment_asset_names(*editor).back(), "c-third.mp4");
    EXPECT_TRUE(
        wait_until([&] { return editor->views().revealedSegment == editor->snapshot()->project.main.back().id; }));
}

// Fills the next file panel with names of one folder and accepts it; its title and message are kept.
void fill_import_panel(const fs::path& folder, const QStringList& names, QString* message, QString* title = nullptr) {
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (title) *title = dialog->windowTitle();
        EXPECT_EQ(dialog->fileMode(), names.size() > 1 ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (auto* label = dialog->findChild<QLabel*>("panelMessage")) *message = label->text();
        dialog->setDirectory(QString::fromStdString(folder.string()));
        QStringList quoted;
        for (const QString& name : names) quoted.push_back("\"" + name + "\"");
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(field, nullptr);
        field->setText(quoted.join(' '));
        QMetaObject::invokeMethod(dialog, "accept");
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the panel did not take " << quoted.join(' ').toStdString();
            dialog->reject();
        }
    });
}

TEST_F(EditorImportTest, ImportMediaPanelImportsInFileNameOrderAndSetsOriginalsAside) {
    const fs::path media = temp.path() / "media";
    fs::create_directories(media);
    for (const char* name : {"clip 10.mp4", "clip 2.mp4", "Clip 1.mp4"}) make_movie(media / name);
    test_support::write_file(media / "360 one.insv", "a camera original, never opened");

    QString message;
    QString title;
    fill_import_panel(media, {"clip 10.mp4", "360 one.insv", "clip 2.mp4", "Clip 1.mp4"}, &message, &title);
    delegate->router().perform(CommandTarget::editor, Command{Action::importMedia});
    EXPECT_FALSE(editor->isChoosingMedia());
    EXPECT_EQ(title, "Import Media");
    EXPECT_EQ(message, "Add videos or photos to the end of the timeline.");
    ASSERT_TRUE(waitForSegments(3));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << header_status(*editor).toStdString();
    EXPECT_EQ(segment_asset_names(*editor), (std::vector<std::string>{"Clip 1.mp4", "clip 2.mp4", "clip 10.mp4"}));
    const std::string note =
        "Imported the other files; 1 Insta360 recording was skipped. Add Insta360 recordings (.insv) in the "
        "Library with its Add Media button (+), then link the video you export from Insta360 Studio.";
    ASSERT_TRUE(wait_until([&] { return header_status(*editor).toStdString() == note; }))
        << header_status(*editor).toStdString();
    for (const model::Asset& asset : editor->snapshot()->project.assets) EXPECT_NE(asset.name, "360 one.insv");
}

TEST_F(EditorImportTest, APastedPictureLandsInAssetsUnderAFreeNameMarked) {
    // A file already has the dated name the paste takes: the paste goes next to it, never over it.
    const auto pastedAt = std::chrono::system_clock::from_time_t(1741356309);
    editor->session().setClock([=] { return pastedAt; });
    const fs::path taken = editor::pasted_image_name(pastedAt, "png");
    test_support::write_file(folder / "assets" / taken, "someone else's file");
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QApplication::clipboard()->setImage(picture);
    delegate->router().perform(CommandTarget::editor, Command{Action::paste});
    ASSERT_TRUE(wait_until(
        [&] { return !editor->snapshot()->project.assets.empty() || editor->panes().statusLine->failure(); }));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << header_status(*editor).toStdString();

    const model::Asset& asset = editor->snapshot()->project.assets.front();
    EXPECT_EQ(asset.kind, "image");
    EXPECT_EQ(asset.locator.kind, "relative");
    EXPECT_EQ(asset.locator.path, "assets/" + taken.stem().string() + " 2.png");
    EXPECT_EQ(test_support::read_file(folder / "assets" / taken), "someone else's file");
    const fs::path copy = folder / asset.locator.path;
    EXPECT_EQ(QImage(QString::fromStdString(copy.string())).size(), QSize(32, 24));
    char mark[128];
    const ssize_t size = ::getxattr(copy.c_str(), project::AdoptedCopy::kAttribute, mark, sizeof mark);
    if (size >= 0 || errno != ENOTSUP) {
        EXPECT_EQ(std::string(mark, std::size_t(std::max<ssize_t>(size, 0))), editor->snapshot()->project.id);
    }
    // Nothing is left behind in the incoming folder.
    EXPECT_TRUE(fs::is_empty(runtime.path() / "tessary" / "incoming"));
}

TEST_F(EditorImportTest, MoreThan128FilesGiveTheNoticeAndImportNothing) {
    std::vector<std::string> paths;
    for (int i = 0; i < 129; ++i) paths.push_back((temp.path() / ("clip " + std::to_string(i) + ".mp4")).string());
    editor->receive(editor::classify_incoming(paths), IncomingPlacement{IncomingPlacement::AtEnd{}});
    ASSERT_TRUE(editor->panes().statusLine->failure().has_value());
    EXPECT_EQ(header_status(*editor).toStdString(),
              "Import up to 128 files at a time. 129 were selected; nothing was imported.");
    QTest::qWait(100);
    EXPECT_TRUE(editor->snapshot()->project.assets.empty());
    EXPECT_TRUE(editor->session().storeTasks().running().empty());
}

// An import the coordinator is still preparing when the window's own comes: the window's waits for it and then
// lands, after it, with its adopted copy kept.
TEST_F(EditorImportTest, AnImportRefusedAsBusyWaitsAndLandsAfterTheRunningOne) {
    const fs::path outside = temp.path() / "outside.mp4";
    make_movie(outside);
    project::ImportCoordinator& importer = editor->session().services()->importer();
    std::mutex mutex;
    std::condition_variable changed;
    bool probing = false;
    bool release = false;
    importer.setHooks({.afterProbe = [&]() -> project::Result<void> {
                           std::unique_lock lock(mutex);
                           probing = true;
                           changed.notify_all();
                           changed.wait(lock, [&] { return release; });
                           return {};
                       },
                       .afterMembershipRead = {},
                       .beforeIdentityCommit = {}});
    std::optional<project::Result<project::ImportSelectionResult>> first;
    std::jthread running([&] {
        first = importer.importFilesWithResult({outside}, project::ImportDestination::main(), "OUTSIDE-IMPORT",
                                               std::nullopt);
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return probing; });
    }

    const auto pastedAt = std::chrono::system_clock::from_time_t(1741356309);
    editor->session().setClock([=] { return pastedAt; });
    const std::string pasted = editor::pasted_image_name(pastedAt, "png");
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QApplication::clipboard()->setImage(picture);
    editor->perform(Command{Action::goToEnd});
    delegate->router().perform(CommandTarget::editor, Command{Action::paste});
    QTest::qWait(300);  // the pasted picture's run is refused as busy meanwhile, and waits
    EXPECT_FALSE(editor->panes().statusLine->failure());
    {
        std::scoped_lock lock(mutex);
        release = true;
        importer.setHooks({});
    }
    changed.notify_all();
    running.join();
    ASSERT_TRUE(first.has_value() && first->has_value());
    ASSERT_TRUE(waitForSegments(2));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << header_status(*editor).toStdString();
    EXPECT_EQ(segment_asset_names(*editor), (std::vector<std::string>{"outside.mp4", pasted}));
    EXPECT_TRUE(fs::exists(folder / "assets" / pasted));
}

TEST_F(EditorImportTest, LibrarySourcesArePlacedOnceWhileInFlight) {
    const fs::path photo = temp.path() / "photo.png";
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    ASSERT_TRUE(picture.save(QString::fromStdString(photo.string())));
    editor->receive(editor::classify_incoming({photo.string()}), IncomingPlacement{IncomingPlacement::Library{}});
    ASSERT_TRUE(wait_until(
        [&] { return !editor->snapshot()->project.assets.empty() || editor->panes().statusLine->failure(); }));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << header_status(*editor).toStdString();
    EXPECT_TRUE(editor->snapshot()->project.main.empty());
    const std::string id = editor->snapshot()->project.assets.front().id;

    // The same use twice before the first lands is one placement; a third after it lands is another.
    const model::TimeRange still{model::MediaTime::zero, *model::MediaTime::create(5, 1)};
    editor->panes().library->placeSource(id, still, std::nullopt, project::ImportDestination::main());
    editor->panes().library->placeSource(id, still, std::nullopt, project::ImportDestination::main());
    ASSERT_TRUE(wait_until([&] { return editor->session().edits().localEdits().pending == 0; }));
    ASSERT_TRUE(wait_until_shown(*editor));
    ASSERT_EQ(editor->snapshot()->project.main.size(), 1u);
    editor->panes().library->placeSource(id, still, std::nullopt, project::ImportDestination::main());
    ASSERT_TRUE(waitForSegments(2));
    EXPECT_FALSE(editor->panes().statusLine->failure());
}

// This build's speech service refuses every recognition: the captions of an imported talk fail, Retry queues
// them again at once, and they fail again.
TEST_F(EditorImportTest, RetryQueuesFailedCaptionsAgain) {
    const fs::path talk = temp.path() / "talk.mp4";
    make_talk(talk);
    CommandState state;
    EXPECT_FALSE(editor->validate(Command{Action::retryTranscription}, state));
    editor->receive(editor::classify_incoming({talk.string()}), IncomingPlacement{IncomingPlacement::AtEnd{}});
    ASSERT_TRUE(wait_until([&] { return !editor->panes().statusLine->failedAssets().empty(); }));
    const std::string asset = *editor->panes().statusLine->failedAssets().begin();
    EXPECT_EQ(editor->header()->actionButton()->text(), "Retry");
    EXPECT_GT(test_support::drawn_pixels(*delegate->window(), *editor->header()->actionButton()), 20)
        << "the Retry button is drawn";
    ASSERT_TRUE(editor->validate(Command{Action::retryTranscription}, state));

    editor->header()->actionButton()->click();
    EXPECT_TRUE(editor->panes().statusLine->failedAssets().empty());
    ASSERT_TRUE(wait_until([&] { return editor->panes().statusLine->failedAssets().contains(asset); }));
    ASSERT_TRUE(wait_until_shown(*editor));
    EXPECT_EQ(editor->snapshot()->project.main.size(), 1u);
}

TEST_F(EditorImportTest, LibraryAddsInNameOrderAndLinksAPreparedVideoToItsOriginal) {
    // No camera studio among the desktop's applications here.
    const fs::path desktop = temp.path() / "desktop";
    ::setenv("XDG_DATA_HOME", desktop.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", desktop.c_str(), 1);
    const fs::path media = temp.path() / "media";
    fs::create_directories(media);
    make_movie(media / "b roll 2.mp4");
    make_movie(media / "B roll 1.mp4");
    make_movie(media / "export.mp4", "128x64");  // a full sphere is twice as wide as high

    // The add panel, offered by Import Media while the library shows, adds to the library only.
    editor->perform(Command{Action::showLibraryPane});
    QString message;
    QString title;
    fill_import_panel(media, {"b roll 2.mp4", "B roll 1.mp4"}, &message, &title);
    delegate->router().perform(CommandTarget::editor, Command{Action::importMedia});
    EXPECT_EQ(title, "Add Media to Library");
    EXPECT_EQ(message, "Keep videos and photos in the project library, then drag them onto the timeline.");
    LibraryView* library = editor->panes().library->view();
    ASSERT_TRUE(wait_until([&] { return library->items().size() == 2 || editor->panes().statusLine->failure(); }));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << header_status(*editor).toStdString();
    EXPECT_EQ(library->items()[0].asset.name, "B roll 1.mp4");
    EXPECT_EQ(library->items()[1].asset.name, "b roll 2.mp4");
    EXPECT_TRUE(editor->snapshot()->project.main.empty());
    // The first imported is revealed once the run's result is in.
    EXPECT_TRUE(wait_until([&] { return library->selectedAssetID() == library->items()[0].asset.id; }));

    // A camera original in the library.
    const fs::path original = media / "VID_1.insv";
    test_support::write_file(original, "dual fisheye");
    const std::string registered =
        R"({"type":"register_asset","asset":{"id":"original-1","name":"VID_1.insv","kind":"video",)"
        R"("locator":{"kind":"external","path":")" +
        original.string() +
        R"("},"duration":{"value":10,"timescale":1},"width":64,"height":48,"hasAudio":false,)"
        R"("projection":"insta360_dual_fisheye"}})";
    editor->submitEdit({platform::parse_json(registered)->as_object()});
    ASSERT_TRUE(wait_until(
        [&] { return editor->snapshot()->project.assets.size() == 3 || editor->panes().statusLine->failure(); }));
    ASSERT_TRUE(editor->session().services()->importer().libraryCatalog().include({"original-1"},
                                                                                  editor->snapshot()->project.id));
    // The library's rows are read off the main thread.
    ASSERT_TRUE(wait_until([&] {
        editor->panes().library->refresh();
        return library->items().size() == 3u;
    }));
    ASSERT_EQ(library->items().size(), 3u);

    // Opening it in the camera studio needs it selected; without the studio installed the item says so.
    editor->panes().library->prepareInCameraStudio("original-1");
    EXPECT_TRUE(library->sourceActions().notice()->text().isEmpty());
    ASSERT_TRUE(library->select("original-1"));
    editor->panes().library->prepareInCameraStudio("original-1");
    EXPECT_EQ(library->sourceActions().notice()->text().toStdString(),
              "Tessary can’t find Insta360 Studio. Open or install Studio, then try again, or link a prepared "
              "video.");

    // Linking is offered for camera originals only; the 360 link imports the export as equirectangular.
    editor->panes().library->chooseMedia(library->items()[0].asset.id, false);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    fill_import_panel(media, {"export.mp4"}, &message, &title);
    editor->panes().library->chooseMedia("original-1", true);
    EXPECT_EQ(title, "Link Prepared Video");
    EXPECT_EQ(message, "Choose the 360° video exported from your camera app.");
    const project::LibraryCatalog& catalog = editor->session().services()->importer().libraryCatalog();
    auto linkedVideo = [&] {
        auto manifest = catalog.read(editor->snapshot()->project.id);
        if (!manifest || !manifest->prepared.contains("original-1")) return std::optional<std::string>();
        return std::optional<std::string>(manifest->prepared.at("original-1"));
    };
    // The link's status line may give way at once to the new source's progress line: the catalogue tells.
    ASSERT_TRUE(wait_until([&] { return linkedVideo().has_value() || editor->panes().statusLine->failure(); }));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << header_status(*editor).toStdString();
    ASSERT_TRUE(wait_until_shown(*editor));
    const model::Project& project = editor->snapshot()->project;
    const auto prepared =
        std::ranges::find_if(project.assets, [](const model::Asset& a) { return a.name == "export.mp4"; });
    ASSERT_NE(prepared, project.assets.end());
    EXPECT_EQ(prepared->projection, std::optional<std::string>("equirectangular"));
    EXPECT_EQ(linkedVideo(), std::optional<std::string>(prepared->id));
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
}

TEST_F(EditorImportTest, DropsOnTheWindowAndThePreviewGoWhereTheyLand) {
    PreviewView* preview = editor->views().playback->view();
    const fs::path a = movie("a.mp4"), b = movie("b.mp4"), c = movie("c.mp4"), d = movie("d.mp4"), e = movie("e.mp4");
    const fs::path notes = temp.path() / "notes.txt";
    test_support::write_file(notes, "not media");

    // Nothing the editor can import is refused as the drag enters: nothing hovers, nothing lands.
    auto [taken, target] = drop_on_window(delegate->window(), freePoint(), {notes});
    EXPECT_FALSE(taken);
    EXPECT_EQ(target, editor->views().root);

    // One file on a free part of the window, on an empty project: appended.
    std::tie(taken, target) = drop_on_window(delegate->window(), freePoint(), {a});
    EXPECT_TRUE(taken);
    EXPECT_EQ(target, editor->views().root);
    ASSERT_TRUE(waitForProject([](const model::Project& p) { return p.main.size() == 1; }));
    ASSERT_FALSE(editor->panes().statusLine->failure());
    EXPECT_EQ(segment_asset_names(*editor), (std::vector<std::string>{"a.mp4"}));

    // One file on the preview with the playhead inside the clip: over that clip from the same moment of its
    // source. The preview shows where it goes while the file hovers, and stops when it is dropped.
    editor->views().timeline->onSeek(0.1, false);
    const double playhead = editor->views().playhead;
    ASSERT_GT(playhead, 0.05);
    ASSERT_LT(playhead, 0.15);
    std::optional<QPointF> hovered;
    std::tie(taken, target) = drop_on_window(delegate->window(), centre_in_window(preview), {b},
                                             [&](QWidget*) { hovered = preview->dropLocation(); });
    EXPECT_TRUE(taken);
    EXPECT_EQ(target, preview);
    EXPECT_TRUE(hovered.has_value());
    EXPECT_FALSE(preview->dropLocation());
    ASSERT_TRUE(waitForProject([](const model::Project& p) { return p.overlays.size() == 1; }));
    ASSERT_FALSE(editor->panes().statusLine->failure());
    const model::Project& withOverlay = editor->snapshot()->project;
    EXPECT_EQ(withOverlay.main.size(), 1u);
    EXPECT_EQ(withOverlay.overlays[0].parentId, withOverlay.main[0].id);
    EXPECT_EQ(asset_name(withOverlay, withOverlay.overlays[0].content.assetId.value_or("")), "b.mp4");
    EXPECT_NEAR(withOverlay.overlays[0].anchor.start.seconds(), playhead, 0.001);

    // Two files on the preview: appended in drop order, wherever the playhead is.
    std::tie(taken, target) = drop_on_window(delegate->window(), centre_in_window(preview), {c, d});
    EXPECT_TRUE(taken);
    ASSERT_TRUE(waitForProject([](const model::Project& p) { return p.main.size() == 3; }));
    EXPECT_EQ(segment_asset_names(*editor), (std::vector<std::string>{"a.mp4", "c.mp4", "d.mp4"}));

    // With the library showing, a file on a free part of the window goes into the library only.
    editor->perform(Command{Action::showLibraryPane});
    std::tie(taken, target) = drop_on_window(delegate->window(), freePoint(), {e});
    EXPECT_TRUE(taken);
    EXPECT_EQ(target, editor->views().root);
    ASSERT_TRUE(waitForProject([](const model::Project& p) { return p.assets.size() == 5; }));
    ASSERT_FALSE(editor->panes().statusLine->failure());
    EXPECT_EQ(segment_asset_names(*editor), (std::vector<std::string>{"a.mp4", "c.mp4", "d.mp4"}));
    EXPECT_EQ(editor->snapshot()->project.overlays.size(), 1u);
}

QImage grabbed(QWidget* view) {
    QApplication::processEvents();
    return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How much of `mark` a drawn pixel holds over what was there before (`under`): the share t with
// pixel = under + t × (mark − under) in every channel; none when the channels disagree, so the pixel is not that
// colour laid over that ground.
std::optional<double> mark_share(QColor under, QColor pixel, QColor mark) {
    std::optional<double> share;
    for (const auto channel : {&QColor::red, &QColor::green, &QColor::blue}) {
        const int span = (mark.*channel)() - (under.*channel)();
        if (std::abs(span) < 40) continue;  // too close to tell this channel apart
        const double t = double((pixel.*channel)() - (under.*channel)()) / span;
        if (share && std::abs(*share - t) > 0.05) return std::nullopt;
        if (!share) share = t;
    }
    return share;
}

// The box around the pixels in which two grabs of a view differ; empty when they are the same.
QRect changed_box(const QImage& before, const QImage& after) {
    QRect box;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) box |= QRect(x, y, 1, 1);
    return box;
}

// Media held over the timeline and the transcript: each shows where the drop would go (the empty timeline's box,
// the bar on a boundary, the mark over a clip, the transcript's frame) and nothing once it leaves; a text file
// shows nothing and is refused; each drop lands where its mark said, the transcript's at the playhead.
TEST_F(EditorImportTest, MediaHeldOverTheTimelineAndTheTranscriptShowsWhereItLandsAndLandsThere) {
    TimelineView* timeline = editor->views().timeline;
    TranscriptView* transcript = editor->views().transcript;
    const QColor accent = ui::EditorColors::accent().resolve(timeline);
    const auto second = [&](const std::string& name) {
        const fs::path path = temp.path() / name;
        EXPECT_TRUE(make_test_clip(path, {.seconds = 1}));
        return path;
    };
    const fs::path a = second("a.mp4"), b = second("b.mp4"), c = second("c.mp4"), d = second("d.mp4"),
                   e = second("e.mp4");
    const fs::path notes = temp.path() / "notes.txt";
    test_support::write_file(notes, "not media");
    const std::unique_ptr<QMimeData> text = dragged_files({notes});
    const TimelineGeometry& geometry = timeline->timelineGeometry();

    // The empty timeline: the box takes the accent's tint while a movie hovers, and the movie is appended.
    const QImage empty = grabbed(timeline);
    EXPECT_FALSE(hover_files(timeline, *text, {120, 60}));
    EXPECT_FALSE(timeline->dropLocation());
    EXPECT_EQ(grabbed(timeline), empty) << "a refused drag shows nothing";
    const std::unique_ptr<QMimeData> first = dragged_files({a});
    ASSERT_TRUE(hover_files(timeline, *first, {120, 60}));
    EXPECT_EQ(timeline->dropLocation(), QPointF(120, 60));
    QImage held = grabbed(timeline);
    EXPECT_TRUE(QRect(21, 32, timeline->width() - 42, 59).contains(changed_box(empty, held)));
    const auto tint = mark_share(empty.pixelColor(30, 40), held.pixelColor(30, 40), accent);
    ASSERT_TRUE(tint.has_value());
    EXPECT_NEAR(*tint, 0.08, 0.02);
    leave_view(timeline);
    EXPECT_EQ(grabbed(timeline), empty);
    ASSERT_TRUE(hover_files(timeline, *first, {120, 60}));
    EXPECT_TRUE(drop_files(timeline, *first, {120, 60}));
    EXPECT_FALSE(timeline->dropLocation());
    ASSERT_TRUE(waitForSegments(1));
    editor->receive(editor::classify_incoming({b.string()}), IncomingPlacement{IncomingPlacement::AtEnd{}});
    ASSERT_TRUE(waitForSegments(2));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << header_status(*editor).toStdString();
    // The appended clip is revealed once its import has answered: only then does the strip hold still.
    ASSERT_TRUE(wait_until([&] { return editor->views().revealedSegment == editor->snapshot()->project.main[1].id; }));
    ASSERT_TRUE(wait_until([&] { return geometry.duration() > 1.9; }));

    // On the boundary of the two clips: a bar there, and the movie goes between them.
    const QImage two = grabbed(timeline);
    EXPECT_FALSE(hover_files(timeline, *text, {int(geometry.timelineX(1)), 60}));
    EXPECT_EQ(grabbed(timeline), two);
    const double boundary = geometry.timelineX(1);
    const std::unique_ptr<QMimeData> between = dragged_files({c});
    ASSERT_TRUE(hover_files(timeline, *between, {int(std::lround(boundary)), 60}));
    held = grabbed(timeline);
    EXPECT_TRUE(QRectF(boundary - 3.5, 26, 7, 70).toAlignedRect().contains(changed_box(two, held)));
    const int bar = int(std::floor(boundary));
    const auto solid = mark_share(two.pixelColor(bar, 60), held.pixelColor(bar, 60), accent);
    ASSERT_TRUE(solid.has_value());
    EXPECT_NEAR(*solid, 1, 0.05);
    leave_view(timeline);
    EXPECT_EQ(grabbed(timeline), two);
    ASSERT_TRUE(hover_files(timeline, *between, {int(std::lround(boundary)), 60}));
    ASSERT_TRUE(drop_files(timeline, *between, {int(std::lround(boundary)), 60}));
    ASSERT_TRUE(waitForSegments(3));
    EXPECT_EQ(segment_asset_names(*editor), (std::vector<std::string>{"a.mp4", "c.mp4", "b.mp4"}));
    ASSERT_TRUE(wait_until([&] { return geometry.duration() > 2.9; }));

    // Over the middle of the first clip: the overlay lane's mark at the point, and the movie lands on that clip
    // from the time under it.
    const QImage three = grabbed(timeline);
    const int over = int(std::lround(geometry.timelineX(0.5)));
    const std::unique_ptr<QMimeData> onTop = dragged_files({d});
    ASSERT_TRUE(hover_files(timeline, *onTop, {over, 60}));
    held = grabbed(timeline);
    EXPECT_TRUE(QRect(over - 2, 90, 68, 28).contains(changed_box(three, held)));
    const auto line = mark_share(three.pixelColor(over - 1, 100), held.pixelColor(over - 1, 100), accent);
    const auto lane = mark_share(three.pixelColor(over + 30, 104), held.pixelColor(over + 30, 104), accent);
    ASSERT_TRUE(line.has_value() && lane.has_value());
    EXPECT_NEAR(*line, 1, 0.05);
    EXPECT_NEAR(*lane, 0.12, 0.02);
    ASSERT_TRUE(drop_files(timeline, *onTop, {over, 60}));
    EXPECT_FALSE(timeline->dropLocation());
    ASSERT_TRUE(waitForProject([](const model::Project& p) { return p.overlays.size() == 1; }));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << header_status(*editor).toStdString();
    const model::Project& withOverlay = editor->snapshot()->project;
    EXPECT_EQ(withOverlay.main.size(), 3u);
    EXPECT_EQ(withOverlay.overlays[0].parentId, withOverlay.main[0].id);
    EXPECT_EQ(asset_name(withOverlay, withOverlay.overlays[0].content.assetId.value_or("")), "d.mp4");
    EXPECT_NEAR(withOverlay.overlays[0].anchor.start.seconds(),
                (over - TimelineGeometry::kInset) / geometry.pointsPerSecond(), 0.001);

    // The transcript: a dashed frame inside its visible part with a faint tint while a movie hovers; dropped,
    // the movie lands over the clip under the playhead (the last one, from 2 s on). It shows each clip's import
    // state, so its page is taken once every import has settled and the window shows the project they left.
    ASSERT_TRUE(wait_until([&] {
        return std::ranges::none_of(
            editor->session().services()->importer().statuses(),
            [](const project::ImportStatus& status) { return is_working_import_state(status.state); });
    }));
    ASSERT_TRUE(wait_until_shown(*editor));
    QCoreApplication::processEvents();  // a status told just before it settled
    timeline->onSeek(2.25, false);
    const double playhead = editor->views().playhead;
    const QRect visible = transcript->visibleRegion().boundingRect();
    ASSERT_GT(visible.height(), 120);
    const QImage page = grabbed(transcript);
    EXPECT_FALSE(hover_files(transcript, *text, visible.center()));
    EXPECT_FALSE(transcript->dropLocation());
    EXPECT_EQ(grabbed(transcript), page);
    const std::unique_ptr<QMimeData> atPlayhead = dragged_files({e});
    ASSERT_TRUE(hover_files(transcript, *atPlayhead, visible.center()));
    EXPECT_EQ(transcript->dropLocation(), QPointF(visible.center()));
    held = grabbed(transcript);
    ASSERT_EQ(transcript->visibleRegion().boundingRect(), visible);
    const QPoint inside = visible.topLeft() + QPoint(16, visible.height() / 2);
    const auto faint = mark_share(page.pixelColor(inside), held.pixelColor(inside), accent);
    ASSERT_TRUE(faint.has_value());
    EXPECT_NEAR(*faint, 0.06, 0.02);
    int dashes = 0;  // rows of the frame's left edge drawn mostly in the accent
    for (int y = visible.top() + 30; y < visible.top() + 102; ++y) {
        const QPoint edge = visible.topLeft() + QPoint(10, 0) + QPoint(0, y - visible.top());
        const auto share = mark_share(page.pixelColor(edge), held.pixelColor(edge), accent);
        if (share && *share > 0.5) ++dashes;
    }
    EXPECT_GT(dashes, 24) << "five drawn of every nine rows";
    EXPECT_LT(dashes, 56);
    leave_view(transcript);
    EXPECT_EQ(grabbed(transcript).pixelColor(inside), page.pixelColor(inside));
    ASSERT_TRUE(hover_files(transcript, *atPlayhead, visible.center()));
    ASSERT_TRUE(drop_files(transcript, *atPlayhead, visible.center()));
    EXPECT_FALSE(transcript->dropLocation());
    ASSERT_TRUE(waitForProject([](const model::Project& p) { return p.overlays.size() == 2; }));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << header_status(*editor).toStdString();
    const model::Project& both = editor->snapshot()->project;
    const auto placed = std::ranges::find(both.overlays, "e.mp4", [&](const model::Overlay& o) {
        return asset_name(both, o.content.assetId.value_or(""));
    });
    ASSERT_NE(placed, both.overlays.end());
    EXPECT_EQ(placed->parentId, both.main[2].id);
    EXPECT_NEAR(placed->anchor.start.seconds(), playhead - 2, 0.001);
    EXPECT_EQ(both.main.size(), 3u);
}

TEST_F(EditorImportTest, AProjectDroppedWhileExportingIsRefusedAndOpensOnceTheExportEnded) {
    const fs::path other = temp.path() / "Other.tessary";
    {
        auto made = project::ProjectStore::open(other, true, "Other");
        ASSERT_TRUE(made.has_value());
    }
    ASSERT_TRUE(drop_on_window(delegate->window(), freePoint(), {movie("a.mp4")}).first);
    ASSERT_TRUE(
        wait_until([&] { return editor->panes().exports->hasDuration() || editor->panes().statusLine->failure(); }));

    // The export holds in its writer until the drop has been answered.
    std::atomic<bool> writing = false, release = false;
    editor->panes().exports->exportWriter = [&](const media::MediaComposition& composition, const fs::path& destination,
                                                const media::MediaExportOptions& options, std::stop_token stop) {
        writing = true;
        while (!release && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return media::MediaExporter().exportComposition(composition, destination, options, stop);
    };
    editor->panes().exports->exportProject();
    ASSERT_TRUE(wait_until([&] {
        auto* picker = editor->panes().exports->destinationPicker();
        return picker && picker->dialog() && picker->dialog()->isVisible();
    }));
    QFileDialog* panel = editor->panes().exports->destinationPicker()->dialog();
    panel->setDirectory(QString::fromStdString(temp.path().string()));
    panel->findChild<QLineEdit*>("fileNameEdit")->setText("Talk.mp4");
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(wait_until([&] { return writing.load(); }));

    // A project with a clip: the project is refused with the reason, the clip that came with it is let go.
    const int beeps = editor->views().beeps;
    const std::size_t assets = editor->snapshot()->project.assets.size();
    auto [taken, target] = drop_on_window(delegate->window(), freePoint(), {other, movie("b.mp4")});
    EXPECT_TRUE(taken);
    EXPECT_EQ(editor->views().beeps, beeps + 1);
    EXPECT_EQ(editor->header()->statusLabel()->text().toStdString(),
              "Wait for the export to finish, then open the project");
    EXPECT_TRUE(fs::equivalent(editor->session().store()->directory(), folder));

    release = true;
    ASSERT_TRUE(wait_until([&] { return !editor->hasExportTask(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(editor->header()->statusLabel()->text().startsWith("Export saved"));
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "Talk.mp4"));
    EXPECT_EQ(editor->snapshot()->project.assets.size(), assets);

    // Once the export has ended, the same drop opens the project.
    EXPECT_TRUE(drop_on_window(delegate->window(), freePoint(), {other}).first);
    ASSERT_TRUE(wait_until([&] { return editor->snapshot() && editor->snapshot()->project.title == "Other"; }));
    EXPECT_TRUE(fs::equivalent(editor->session().store()->directory(), other));
}

}  // namespace
}  // namespace tessary::app
