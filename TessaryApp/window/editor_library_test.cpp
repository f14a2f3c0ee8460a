// The library pane in the editor window: tiles dragged onto the transcript, the timeline and the preview, the
// reveal of an overlay placed from the library, the typed view of a 360° video, Retry, Locate and rename, through
// the real import coordinator, project store and edit core, with files made by ffmpeg.

#include <QAbstractItemModel>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "QuorvelUI/editor_colors.hpp"
#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/kit/dropped_media.hpp"
#include "TessaryApp/kit/models/import_status_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/status_line_controller.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/library/library_grid.hpp"
#include "TessaryApp/library/library_search_cell.hpp"
#include "TessaryApp/library/library_search_view.hpp"
#include "TessaryApp/library/library_source_actions.hpp"
#include "TessaryApp/library/library_tile_view.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/library/models/library_items.hpp"
#include "TessaryApp/library/models/library_rough_reel.hpp"
#include "TessaryApp/library/models/picture_search.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/preview/preview_view.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/edit_command.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// A silent movie of the given length and size.
void make_library_movie(const fs::path& path, double seconds, const std::string& size = "64x48") {
    ASSERT_TRUE(make_test_clip(path, {.size = size, .seconds = seconds}));
}

// A plain yellow picture.
void make_photo(const fs::path& path) {
    ASSERT_TRUE(media::testing::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "color=c=yellow:size=40x30", "-frames:v", "1", path.string()}));
}

// Answers the next file panel with `path` (none cancels it), keeping its title.
void answer_next_panel(std::optional<fs::path> path, QString* title) {
    QTimer::singleShot(0, [path, title] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);
        *title = panel->windowTitle();
        if (!path) return panel->reject();
        panel->selectFile(QString::fromStdString(path->string()));
        QMetaObject::invokeMethod(panel, "accept");
    });
}

// Triggers the entry of a menu by its text; false when it has no such enabled entry.
bool trigger(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() != text || !action->isEnabled()) continue;
        action->trigger();
        return true;
    }
    return false;
}

const model::Asset* asset_named(const model::Project& project, const std::string& name) {
    for (const model::Asset& asset : project.assets)
        if (asset.name == name) return &asset;
    return nullptr;
}

// An editor in its window with a project holding one 4-second clip on the reel and, in its library, a photo,
// a short movie and a 360° movie.
class EditorLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = launch_editor_window(editor);
        ASSERT_EQ(create_project(*editor, temp.path() / "Talk.tessary"), "");
        ASSERT_TRUE(editor->snapshot());

        make_library_movie(media("base.mp4"), 4);
        make_library_movie(media("clip.mp4"), 0.5);
        make_library_movie(media("sphere.mp4"), 0.5, "128x64");
        make_photo(media("photo.png"));
        editor->receive(editor::classify_incoming({media("base.mp4").string()}),
                        IncomingPlacement{IncomingPlacement::AtEnd{}});
        ASSERT_TRUE(waitForSegments(1));
        editor->receive(editor::classify_incoming({media("photo.png").string(), media("clip.mp4").string()}),
                        IncomingPlacement{IncomingPlacement::Library{}});
        ASSERT_TRUE(wait_until(
            [&] { return editor->snapshot()->project.assets.size() == 3 || editor->panes().statusLine->failure(); }));
        editor->startImport(editor::classify_incoming({media("sphere.mp4").string()}), editor->session().store(),
                            project::ImportDestination::library("equirectangular"), std::nullopt);
        editor->perform(Command{Action::showLibraryPane});
        library = editor->panes().library->view();
        ASSERT_TRUE(wait_until([&] {
            editor->panes().library->refresh();
            return library->items().size() == 3 || editor->panes().statusLine->failure();
        }));
        ASSERT_FALSE(editor->panes().statusLine->failure()) << status().toStdString();
        // The library lists a source from the store; the window's project may take a moment longer.
        ASSERT_TRUE(wait_until([&] { return asset_named(project(), "sphere.mp4") != nullptr; }));
    }

    void TearDown() override { EXPECT_TRUE(close_editor_window(delegate, editor)); }

    fs::path media(const std::string& name) {
        fs::create_directories(temp.path() / "media");
        return temp.path() / "media" / name;
    }
    QString status() { return editor->header()->statusLabel()->text(); }
    const model::Project& project() { return editor->snapshot()->project; }
    // The id of the source of that name in the project on show; empty when it has none.
    std::string id(const std::string& name) {
        const auto* asset = asset_named(project(), name);
        return asset ? asset->id : std::string();
    }

    bool waitForSegments(std::size_t count) {
        return wait_until([&] { return project().main.size() >= count || editor->panes().statusLine->failure(); });
    }
    bool waitForOverlays(std::size_t count) {
        return wait_until([&] { return project().overlays.size() >= count || editor->panes().statusLine->failure(); });
    }

    // The drag data of a tile, as the grid writes it when the tile is dragged.
    std::unique_ptr<QMimeData> tileDrag(const std::string& name) {
        LibraryGrid* grid = library->grid();
        for (int row = 0; row < grid->count(); ++row)
            if (library->items()[std::size_t(row)].asset.name == name) return grid->dragData(row);
        return nullptr;
    }

    // Drags the data over a view and drops it at the point, as the desktop does; whether the view took it.
    static bool drop(QWidget* view, const QMimeData& data, QPointF point) {
        QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &dropped);
        return dropped.isAccepted();
    }

    // The timeline point at a time of the edit, half way down the clip row.
    QPointF timelineAt(double seconds) {
        const TimelineGeometry& geometry = editor->views().timeline->timelineGeometry();
        const model::RenderClip& clip = editor->snapshot()->plan().clips.front();
        const TimelineRect rect = geometry.clipRect(clip);
        return {geometry.timelineX(seconds), rect.y + rect.height / 2};
    }

    TemporaryFolder temp{"tessary-library-window"};
    PrivateRuntimeFolder runtime;
    EditorWindow* editor = nullptr;
    LibraryView* library = nullptr;
    std::unique_ptr<TessaryDelegate> delegate;
};

TEST_F(EditorLibraryTest, TilesDroppedOnTheTranscriptTimelineAndPreviewLandWhereTheyWereDropped) {
    // A view of the 360° movie typed while it was selected goes with it after another source is selected.
    ASSERT_TRUE(library->select(id("sphere.mp4")));
    library->sphereFields().toggle()->click();
    library->sphereFields().yawField()->setText("30");
    Q_EMIT library->sphereFields().yawField()->textEdited("30");
    ASSERT_TRUE(library->select(id("photo.png")));

    struct Case {
        const char* name;
        std::string tile;
        QWidget* view;
        std::function<QPointF()> point;
        std::function<void()> check;  // once the edit has landed
    };
    const double end = 4;
    const Case cases[] = {
        {"a photo on the transcript goes to the end for 5 seconds", "photo.png", editor->views().transcript,
         [] { return QPointF(20, 20); },
         [&] {
             ASSERT_EQ(project().main.size(), 2u);
             EXPECT_EQ(project().main[1].assetId, id("photo.png"));
             EXPECT_NEAR(editor->snapshot()->plan().duration.seconds(), end + 5, 0.05);
         }},
        {"a movie on the timeline's first boundary goes first", "clip.mp4", editor->views().timeline,
         [&] { return timelineAt(0); },
         [&] {
             ASSERT_EQ(project().main.size(), 3u);
             EXPECT_EQ(project().main[0].assetId, id("clip.mp4"));
         }},
        {"the 360° movie takes its typed view", "sphere.mp4", editor->views().transcript,
         [] { return QPointF(20, 20); },
         [&] {
             ASSERT_EQ(project().main.size(), 4u);
             const model::Transform& transform = project().main[3].transform;
             EXPECT_EQ(transform.fit, "fill");
             EXPECT_EQ(transform.sphere, (model::SphericalView{30, 0, 0, 75}));
         }},
        {"a movie on the middle of a clip is an overlay on it, revealed", "clip.mp4", editor->views().timeline,
         [&] { return timelineAt(0.5 + 2); },
         [&] {
             ASSERT_EQ(project().overlays.size(), 1u);
             const model::Overlay& overlay = project().overlays[0];
             EXPECT_EQ(overlay.parentId, project().main[1].id);  // the base clip, now second
             EXPECT_NEAR(overlay.anchor.start.seconds(), 2, 0.01);
             EXPECT_EQ(editor->views().timeline->selectedOverlayID(), overlay.id);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QMimeData> data = tileDrag(c.tile);
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(drop(c.view, *data, c.point()));
        ASSERT_TRUE(wait_until([&] {
            return editor->session().edits().localEdits().pending == 0 || editor->panes().statusLine->failure();
        }));
        ASSERT_FALSE(editor->panes().statusLine->failure()) << status().toStdString();
        ASSERT_TRUE(wait_until_shown(*editor));
        c.check();
    }
    // On the preview: over the clip under the playhead, from that moment of its source.
    editor->views().timeline->onSeek(0.5 + 1, false);
    PreviewView* preview = editor->views().playback->view();
    ASSERT_TRUE(drop(preview, *tileDrag("photo.png"), QRectF(preview->rect()).center()));
    ASSERT_TRUE(waitForOverlays(2));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << status().toStdString();
    const model::Overlay& overPreview = project().overlays.back();
    EXPECT_EQ(overPreview.content.assetId, id("photo.png"));
    EXPECT_EQ(overPreview.parentId, project().main[1].id);
    EXPECT_NEAR(overPreview.anchor.start.seconds(), 1, 0.01);

    // A view typed out of bounds is said as the pane says it, and nothing is placed.
    ASSERT_TRUE(library->select(id("sphere.mp4")));
    library->sphereFields().yawField()->setText("500");
    Q_EMIT library->sphereFields().yawField()->textEdited("500");
    EXPECT_EQ(library->sourceActions().notice()->text(), "Direction must be between −180° and 180°.");
    ASSERT_TRUE(library->select(id("photo.png")));
    const std::uint64_t revision = project().revision;
    ASSERT_TRUE(drop(editor->views().transcript, *tileDrag("sphere.mp4"), {20, 20}));
    EXPECT_EQ(status(), "Direction must be between −180° and 180°");  // one sentence: no full stop
    EXPECT_EQ(project().revision, revision);

    // A tile the reel cannot take is refused while it hovers: one of another project, one not in the library.
    const int beeps = editor->views().beeps;
    for (const LibraryAssetDrag& refused : {LibraryAssetDrag{"another-project", id("clip.mp4"), std::nullopt},
                                            LibraryAssetDrag{project().id, "no-such-asset", std::nullopt}}) {
        EXPECT_FALSE(drop(editor->views().transcript, *library_drag_data(refused), {20, 20})) << refused.json();
    }
    // A still with a range reaches the editor and is refused with a beep.
    const LibraryAssetDrag ranged{project().id, id("photo.png"),
                                  model::TimeRange{model::MediaTime::zero, *model::MediaTime::create(1, 1)}};
    EXPECT_TRUE(drop(editor->views().transcript, *library_drag_data(ranged), {20, 20}));
    EXPECT_EQ(editor->views().beeps, beeps + 1);
}

// The keyboard and the tile names in the real window: Return places the selected source at the end of the reel (a
// photo for 5 seconds, a movie whole, the 360° movie with its typed view) and Ctrl+Return places nothing; a click
// on the selected tile's name renames the source in project.json, and Escape in the name leaves it as it was.
TEST_F(EditorLibraryTest, ReturnPlacesTheSelectedSourceAndAClickOnItsNameRenamesIt) {
    LibraryGrid* grid = library->grid();
    const auto row = [&](const std::string& name) {
        for (std::size_t index = 0; index < library->items().size(); ++index)
            if (library->items()[index].asset.name == name) return int(index);
        return -1;
    };
    const auto settled = [&] {
        return wait_until([&] {
                   return editor->session().edits().localEdits().pending == 0 || editor->panes().statusLine->failure();
               }) &&
               wait_until_shown(*editor);
    };
    ASSERT_TRUE(library->select(id("sphere.mp4")));
    library->sphereFields().toggle()->click();
    library->sphereFields().yawField()->setText("-45");
    Q_EMIT library->sphereFields().yawField()->textEdited("-45");

    const std::uint64_t revision = project().revision;
    ASSERT_TRUE(library->select(id("clip.mp4")));
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settled());
    EXPECT_EQ(project().revision, revision);
    for (const char* name : {"photo.png", "clip.mp4", "sphere.mp4"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(library->select(id(name)));
        QTest::keyClick(grid, Qt::Key_Return);
        ASSERT_TRUE(settled());
        ASSERT_FALSE(editor->panes().statusLine->failure()) << status().toStdString();
    }
    ASSERT_EQ(project().main.size(), 4u);
    const model::RenderPlan& plan = editor->snapshot()->plan();
    EXPECT_EQ(project().main[1].assetId, id("photo.png"));
    EXPECT_NEAR(plan.clips[1].timeline.durationSeconds(), 5, 0.001);
    EXPECT_EQ(project().main[2].assetId, id("clip.mp4"));
    EXPECT_NEAR(project().main[2].source.durationSeconds(), asset_named(project(), "clip.mp4")->duration.seconds(),
                0.001);
    EXPECT_EQ(project().main[3].assetId, id("sphere.mp4"));
    EXPECT_EQ(project().main[3].transform.sphere, (model::SphericalView{-45, 0, 0, 75}));

    // The first click on a name selects its tile; a click on the selected tile's name renames.
    const auto clickName = [&](int index) {
        LibraryTileView* tile = grid->tile(index);
        ASSERT_NE(tile, nullptr);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          tile->mapTo(grid->viewport(), tile->nameTextFrame().center()));
    };
    const int clip = row("clip.mp4");
    ASSERT_TRUE(library->select(id("photo.png")));
    clickName(clip);
    EXPECT_EQ(library->selectedAssetID(), id("clip.mp4"));
    clickName(clip);
    ASSERT_TRUE(wait_until([&] { return library->rowTitleEditor().is_editing(); }));
    QLineEdit& field = library->rowTitleEditor().field();
    field.selectAll();
    QTest::keyClicks(&field, "Street");
    QTest::keyClick(&field, Qt::Key_Return);
    const fs::path json = editor->session().store()->directory() / "project.json";
    const auto titleOnDisk = [&]() -> std::string {
        auto onDisk = platform::parse_json(test_support::read_file(json));
        const auto* titles = onDisk ? onDisk->find("assetTitles") : nullptr;
        const auto* title = titles ? titles->find(id("clip.mp4")) : nullptr;
        return title ? title->as_string() : "";
    };
    ASSERT_TRUE(wait_until([&] { return titleOnDisk() == "Street" || editor->panes().statusLine->failure(); }));
    ASSERT_TRUE(settled());
    const std::uint64_t renamed = project().revision;
    clickName(clip);
    ASSERT_TRUE(wait_until([&] { return library->rowTitleEditor().is_editing(); }));
    EXPECT_EQ(library->rowTitleEditor().field().text(), "Street");
    QTest::keyClicks(&library->rowTitleEditor().field(), "Other");
    QTest::keyClick(&library->rowTitleEditor().field(), Qt::Key_Escape);
    EXPECT_FALSE(library->rowTitleEditor().is_editing());
    ASSERT_TRUE(settled());
    EXPECT_EQ(project().revision, renamed);
    EXPECT_EQ(titleOnDisk(), "Street");
}

// A movie's words, attached to it through the edit core as a transcription would (no speech runs here): two
// sentences, "Walking by walls." and "The sidewalk ends.".
bool attach_words(EditorWindow& editor, const model::Asset& clip) {
    model::Transcript transcript;
    transcript.id = "clip-words";
    transcript.assetId = clip.id;
    transcript.generation = 1;
    transcript.contentHash = clip.contentHash;
    transcript.engine = "parakeet";
    transcript.model = "parakeet-tdt-0.6b-v2";
    transcript.boundaryPolicy = "word";
    transcript.language = "en";
    const std::pair<const char*, std::int64_t> atoms[] = {{"Walking", 0}, {"by", 80},        {"walls.", 160},
                                                          {"The", 240},   {"sidewalk", 300}, {"ends.", 380}};
    for (const auto& [text, start] : atoms)
        transcript.atoms.push_back(
            {std::string("w-") + text,
             text,
             {*model::MediaTime::create(start, 1000), *model::MediaTime::create(start + 60, 1000)},
             "word"});
    std::optional<bool> attached;
    editor::EditSubmission submission;
    // Built against the project when its turn comes: by then the movie has its measured identity.
    submission.build =
        [transcript](const model::Project& current) mutable -> project::Result<std::vector<model::CommandDictionary>> {
        for (const model::Asset& asset : current.assets)
            if (asset.id == transcript.assetId) transcript.contentHash = asset.contentHash;
        return std::vector{model::to_command(model::commands::AttachTranscript{transcript})};
    };
    submission.plannedOn = editor.snapshot();
    submission.store = editor.session().store();
    submission.completion = [&](bool applied) { attached = applied; };
    editor.session().edits().submit(std::move(submission));
    const bool done = wait_until([&] { return attached.has_value(); });
    if (done && !*attached) ADD_FAILURE() << editor.header()->statusLabel()->text().toStdString();
    return done && *attached && wait_until_shown(editor);
}

// A second of tone, "talk.mp4", added to the library as its fourth source with its words attached (its
// transcription fails here, no speech model being installed: the words come from the test).
::testing::AssertionResult add_talk(EditorWindow& editor, LibraryView& library, const fs::path& file) {
    if (!make_test_clip(file, {.seconds = 1, .tone = true})) return ::testing::AssertionFailure() << "no talk";
    editor.receive(editor::classify_incoming({file.string()}), IncomingPlacement{IncomingPlacement::Library{}});
    if (!wait_until([&] {
            editor.panes().library->refresh();
            return library.items().size() == 4;
        }))
        return ::testing::AssertionFailure() << "the talk never showed in the library";
    const auto talk = [&] { return asset_named(editor.snapshot()->project, file.filename().string()); };
    if (!wait_until([&] { return talk() && talk()->contentHash.has_value(); }))
        return ::testing::AssertionFailure() << "the talk was never identified";
    if (!attach_words(editor, *talk())) return ::testing::AssertionFailure() << "its words were not attached";
    return ::testing::AssertionSuccess();
}

TEST_F(EditorLibraryTest, SearchShowsSentencesWhosePlacementsGoOnTheReel) {
    LibrarySearchField& field = *library->search().field();
    LibrarySearchResults& results = *library->search().results();
    // A movie with sound in the library, its words attached.
    ASSERT_TRUE(add_talk(*editor, *library, media("talk.mp4")));
    ASSERT_TRUE(library->selectedAssetID());
    EXPECT_TRUE(library->footer()->isVisible());
    std::vector<bool> active;
    results.onActiveChange = [&, pane = results.onActiveChange](bool now) {
        active.push_back(now);
        pane(now);
    };
    const auto settled = [&] { return wait_until([&] { return !results.isSearching(); }); };

    // Typing searches at each letter; the results take the place of the grid and the footer.
    field.setFocus();
    QTest::keyClicks(&field, "wal");
    EXPECT_EQ(active, std::vector<bool>{true});
    EXPECT_TRUE(results.isVisible());
    EXPECT_FALSE(library->grid()->isVisible());
    EXPECT_FALSE(library->footer()->isVisible());
    ASSERT_TRUE(settled());
    ASSERT_EQ(results.results().size(), 1u);
    EXPECT_EQ(results.query(), "wal");
    const project::LibrarySearchResult found = results.results()[0];
    EXPECT_EQ(found.assetId(), id("talk.mp4"));
    const QString sentence = results.cell(0)->sentence()->text();
    EXPECT_EQ(sentence,
              "<span style=\"font-weight:600\">Walking</span> by "
              "<span style=\"font-weight:600\">walls</span>.");
    EXPECT_EQ(results.cell(0)->detail()->text(), "talk · 0:00.0");
    EXPECT_FALSE(results.cell(0)->kindTag()->isVisibleTo(results.cell(0)));  // no picture search: no tag
    EXPECT_TRUE(results.message()->isHidden());
    EXPECT_EQ(results.announced(), (std::pair<std::string, std::string>{"wal", "1 sentence found"}));
    // The results as a person sees them: the row's words drawn, not a blank pane.
    const QImage shot = test_support::keep_screenshot(*library, "library-search");
    EXPECT_GT(test_support::drawn_pixels(*library, *results.cell(0)->sentence()), 0);
    EXPECT_GT(test_support::distinct_colours(shot), 8);
    // The same results in a dark window: the pane, its rows and their words follow the window's palette.
    {
        QWidget& window = *library->window();
        const QPalette light = window.palette();
        window.setPalette(dark_desktop_palette());
        QApplication::processEvents();
        const QImage dark = test_support::keep_screenshot(*library, "library-search-dark");
        EXPECT_TRUE(ui::is_dark_appearance(library));
        EXPECT_GT(test_support::drawn_pixels(*library, *results.cell(0)->sentence()), 0);
        EXPECT_GT(test_support::distinct_colours(dark), 8);
        // Mostly dark: the middle of the pane's background is darker than the light one's.
        const QPoint corner(library->width() - 4, library->height() - 4);
        EXPECT_LT(dark.pixelColor(corner).lightness(), shot.pixelColor(corner).lightness());
        window.setPalette(light);
        QApplication::processEvents();
    }

    // A query nothing matches says so, its blanks trimmed.
    QTest::keyClicks(&field, "rus ");
    ASSERT_TRUE(settled());
    EXPECT_TRUE(results.results().empty());
    EXPECT_EQ(results.message()->text(), "Nothing said in your videos matches “walrus”.");
    EXPECT_TRUE(results.message()->isVisible());
    EXPECT_EQ(active, std::vector<bool>{true});

    // Typed faster than the search answers: what the query before found never shows.
    std::vector<std::string> shown;  // the results of every list said
    results.announce = [&, said = results.announce](const QString& summary) {
        for (const project::LibrarySearchResult& result : results.results()) shown.push_back(result.id());
        if (said) said(summary);
    };
    field.setText("walls");
    field.setText("the sidewalk");
    ASSERT_TRUE(settled());
    ASSERT_EQ(results.results().size(), 1u);
    EXPECT_EQ(shown, std::vector<std::string>{results.results()[0].id()});
    const int beeps = editor->views().beeps;

    // Down Arrow moves into the results, Up Arrow in the first row back to the field with the caret at the end.
    QTest::keyClick(&field, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), results.table());
    EXPECT_EQ(results.table()->currentRow(), 0);
    EXPECT_TRUE(results.cell(0)->kindTag()->isSelected());
    QTest::keyClick(results.table(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), &field);
    EXPECT_EQ(field.cursorPosition(), field.text().size());
    EXPECT_FALSE(field.hasSelectedText());

    // Return in the field places the sentence's placement at the end of the reel.
    const model::TimeRange placement = results.results()[0].placement();
    QTest::keyClick(&field, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return project().main.size() == 2u; }));
    EXPECT_EQ(project().main[1].assetId, id("talk.mp4"));
    EXPECT_NEAR(project().main[1].source.start.seconds(), placement.start.seconds(), 0.001);
    EXPECT_NEAR(project().main[1].source.end.seconds(), placement.end.seconds(), 0.001);
    EXPECT_NEAR(placement.start.seconds(), 0.24 - 0.15, 0.001);  // the sentence widened by the handle

    // Alt+Return in the table places the whole video.
    ASSERT_TRUE(settled());
    ASSERT_TRUE(results.focusResults());
    QTest::keyClick(results.table(), Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(wait_until([&] { return project().main.size() == 3u; }));
    EXPECT_NEAR(project().main[2].source.durationSeconds(), asset_named(project(), "talk.mp4")->duration.seconds(),
                0.001);
    // Ctrl+Return places nothing (the placement above, shown once durable, ends once its files are written).
    ASSERT_TRUE(wait_until([&] { return editor->session().edits().localEdits().pending == 0; }));
    QTest::keyClick(results.table(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editor->session().edits().localEdits().pending, 0);

    // A row dropped on the timeline's first boundary goes first, with its own range.
    ASSERT_TRUE(settled());
    const std::unique_ptr<QMimeData> data = results.table()->dragData(0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(library_drag(data.get())->range, placement);
    ASSERT_TRUE(drop(editor->views().timeline, *data, timelineAt(0)));
    ASSERT_TRUE(wait_until([&] { return project().main.size() == 4u; }));
    EXPECT_EQ(project().main[0].assetId, id("talk.mp4"));
    EXPECT_NEAR(project().main[0].source.end.seconds(), placement.end.seconds(), 0.001);
    EXPECT_EQ(editor->views().beeps, beeps);

    // A result of a source the reel cannot take beeps and does not drag.
    project::LibrarySearchHit elsewhere = std::get<project::LibrarySearchHit>(results.results()[0].hit);
    elsewhere.assetId = id("base.mp4");  // on the reel, not in the library
    library->placement().placeResult(project::LibrarySearchResult::says(elsewhere), false);
    EXPECT_EQ(editor->views().beeps, beeps + 1);
    EXPECT_EQ(library->placement().dragItem(project::LibrarySearchResult::says(elsewhere)), nullptr);

    // With picture search on, what the pictures show follows what is said, in one list. (The picture index is a
    // stand-in: no picture model is installed here.)
    results.setShowsSearch([&](const std::string&, int) -> std::optional<PictureHits> {
        const model::TimeRange moment{model::MediaTime::zero, *model::MediaTime::create(1, 4)};
        return PictureHits{{project::LibraryPictureHit{id("clip.mp4"), 0, moment, 0.5F, "clip.mp4"}}, 1};
    });
    ASSERT_TRUE(settled());
    ASSERT_EQ(results.results().size(), 2u);
    EXPECT_TRUE(results.results()[0].isSays());
    EXPECT_FALSE(results.results()[1].isSays());
    EXPECT_EQ(results.cell(0)->kindTag()->text(), "Says");
    EXPECT_EQ(results.cell(1)->kindTag()->text(), "Shows");
    EXPECT_EQ(results.announced(),
              (std::pair<std::string, std::string>{"the sidewalk", "1 sentence and 1 moment found"}));
    results.setShowsSearch(std::nullopt);
    ASSERT_TRUE(settled());

    // Escape with text clears the search; the grid and the selection's footer come back. A second Escape
    // gives the focus to the grid.
    field.setFocus();
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_EQ(active, (std::vector<bool>{true, false}));
    EXPECT_TRUE(library->grid()->isVisible());
    EXPECT_FALSE(results.isVisible());
    EXPECT_TRUE(library->footer()->isVisible());
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), library->grid());
}

// The entry of a menu by its text start; none when the menu has none.
QAction* entry(QMenu& menu, const QString& start) {
    for (QAction* action : menu.actions())
        if (action->text().startsWith(start)) return action;
    return nullptr;
}

TEST_F(EditorLibraryTest, TheRoughReelTakesTheLibrarysSpeechOnceAndThenOnlyOnRequest) {
    const QString tip = QString::fromUtf8(RoughReel::kToolTip);
    // Nothing in the library has speech yet: the background's entry says so.
    std::unique_ptr<QMenu> menu = library->contextMenu(std::nullopt);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_EQ(menu->actions()[0]->toolTip(), "No library video has transcribed speech yet");

    ASSERT_TRUE(add_talk(*editor, *library, media("talk.mp4")));

    // A photo's own entry is titled with its name and refused; the library's is usable.
    const int beeps = editor->views().beeps;
    menu = library->contextMenu(id("photo.png"));
    QAction* photo = entry(*menu, "Make Rough Reel from “");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->text(), "Make Rough Reel from “photo”");
    EXPECT_FALSE(photo->isEnabled());
    EXPECT_EQ(photo->toolTip(), "Only videos with speech can make a rough reel");
    editor->perform(Command{Action::makeRoughReel, id("photo.png")});
    EXPECT_EQ(editor->views().beeps, beeps + 1);
    EXPECT_EQ(status(), "Only videos with speech can make a rough reel");
    QAction* whole = entry(*menu, "Make Rough Reel from Library");
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->isEnabled());
    EXPECT_EQ(whole->toolTip(), tip);
    CommandState state;
    EXPECT_TRUE(editor->validate(Command{Action::makeRoughReel}, state));
    EXPECT_EQ(state.title, "Make Rough Reel from Library");

    // The reel: the talk's speech at the end of the reel, one undoable step, summed up.
    const std::size_t segments = project().main.size();
    whole->trigger();
    // (The talk's captions failed, this build recognising no speech: that failure stays on record.)
    ASSERT_TRUE(wait_until([&] { return project().main.size() > segments; })) << status().toStdString();
    EXPECT_EQ(project().main.back().assetId, id("talk.mp4"));
    EXPECT_EQ(editor->snapshot()->undoAction, "Make Rough Reel");
    EXPECT_TRUE(wait_until([&] { return status().startsWith("Rough reel added: "); })) << status().toStdString();

    // Now on the reel: the library has nothing left, the talk's own entry still takes it again.
    menu = library->contextMenu(id("talk.mp4"));
    whole = entry(*menu, "Make Rough Reel from Library");
    ASSERT_NE(whole, nullptr);
    EXPECT_FALSE(whole->isEnabled());
    EXPECT_EQ(whole->toolTip(),
              "Every library video with speech is already in the reel. Right-click a video to use it again.");
    QAction* talk = entry(*menu, "Make Rough Reel from “talk”");
    ASSERT_NE(talk, nullptr);
    EXPECT_TRUE(talk->isEnabled());
    EXPECT_EQ(talk->toolTip(), tip);
}

TEST_F(EditorLibraryTest, TheRevealWaitsForItsSnapshotAndGivesWayToTheUser) {
    const std::string base = project().main[0].id;
    enum class Selected { overlay, base, nothing };
    struct Case {
        const char* name;
        double at;
        std::function<void()> meanwhile;  // before the placement's snapshot arrives
        Selected want;
    };
    const Case cases[] = {
        {"nothing in between: the overlay is selected", 0.5, [] {}, Selected::overlay},
        {"a clip selected first stays selected", 1.5, [&] { editor->setSelection(base); }, Selected::base},
        {"work in the library drops it", 2.5, [&] { library->interaction().note(); }, Selected::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor->setSelection(std::nullopt);
        const std::size_t count = project().overlays.size();
        ASSERT_TRUE(drop(editor->views().timeline, *tileDrag("clip.mp4"), timelineAt(c.at)));
        ASSERT_TRUE(editor->panes().library->childReveal().has_value());
        const std::string overlay = editor->panes().library->childReveal()->id;
        c.meanwhile();
        ASSERT_TRUE(waitForOverlays(count + 1));
        ASSERT_FALSE(editor->panes().statusLine->failure()) << status().toStdString();
        EXPECT_EQ(project().overlays.back().id, overlay);
        const std::optional<std::string>& selected = editor->views().timeline->selectedOverlayID();
        switch (c.want) {
        case Selected::overlay:
            EXPECT_EQ(selected, overlay);
            // Once its preview is ready the playhead goes to it and the reveal ends.
            EXPECT_TRUE(wait_until([&] { return !editor->panes().library->childReveal(); }));
            EXPECT_NEAR(editor->views().playhead, c.at, 0.05);
            break;
        case Selected::base:
            EXPECT_EQ(selected, std::nullopt);
            EXPECT_TRUE(editor->views().timeline->selectedClipIDs().contains(base));
            break;
        case Selected::nothing:
            EXPECT_EQ(selected, std::nullopt);
            EXPECT_FALSE(editor->panes().library->childReveal().has_value());
            break;
        }
    }
}

TEST_F(EditorLibraryTest, RetryLocateRenameAndTheMenusOfTheLibrary) {
    // Rename: the name field renames the video in the project, not its file.
    ASSERT_TRUE(library->select(id("clip.mp4")));
    QLineEdit* name = library->titles().nameField();
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "  B-roll  ");
    QTest::keyClick(name, Qt::Key_Return);
    const fs::path json = editor->session().store()->directory() / "project.json";
    ASSERT_TRUE(wait_until([&] {
        return test_support::read_file(json).find(R"("B-roll")") != std::string::npos ||
               editor->panes().statusLine->failure();
    }));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << status().toStdString();
    auto onDisk = platform::parse_json(test_support::read_file(json));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->find("assetTitles")->find(id("clip.mp4"))->as_string(), "B-roll");
    EXPECT_TRUE(wait_until([&] {
        const LibraryTileView* tile = library->tileView(1);
        return tile && tile->accessibleName() == "B-roll";
    }));

    // Captions: a talk whose transcription ends without captions keeps the library's own state on its tile; what
    // became of its captions is said on the transcription's own line, read from the importer's status of it.
    ASSERT_TRUE(make_test_clip(media("talk.mp4"), {.seconds = 0.3, .tone = true}));
    editor->receive(editor::classify_incoming({media("talk.mp4").string()}),
                    IncomingPlacement{IncomingPlacement::Library{}});
    const auto settled = [&](const std::string& asset) {
        for (const project::ImportStatus& status : editor->session().services()->importer().statuses())
            if (status.assetID == asset) return !is_working_import_state(status.state);
        return false;
    };
    // The pane follows the library and the importer by itself: nothing here asks it to read again.
    ASSERT_TRUE(wait_until([&] {
        return library->items().size() == 4 && library->items()[3].state == "ready" &&
               settled(library->items()[3].asset.id);
    }));
    const std::string talk = library->items()[3].asset.id;
    ASSERT_TRUE(library->select(talk));
    LibraryTileView* tile = library->tileView(3);
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(tile->status()->isVisibleTo(tile)) << tile->status()->text().toStdString();
    EXPECT_FALSE(tile->tip().value_or(QString()).contains("Couldn’t read file details"));
    EXPECT_EQ(library->sourceActions().notice()->text(), "");
    EXPECT_FALSE(library->sourceActions().retryButton()->isVisibleTo(library));
    const std::map<std::string, LibraryTranscription> lines =
        library_transcriptions(editor->session().services()->importer().statuses(), library->items());
    const auto line = lines.find(talk);
    EXPECT_EQ(library->sourceActions().transcriptionLine()->isVisibleTo(library), line != lines.end());
    if (line != lines.end()) {
        EXPECT_EQ(library->sourceActions().transcriptionLine()->text(), qt(line->second.text));
        EXPECT_TRUE(tile->tip().value_or(QString()).contains(qt(line->second.text)));
    }
    if (editor->panes().statusLine->failedAssets().contains(talk)) {
        // A failed transcription (this build may recognise no speech): its line offers to make the captions
        // again, as the header's Retry does.
        ASSERT_NE(line, lines.end());
        EXPECT_TRUE(line->second.failed);
        std::unique_ptr<QMenu> menu = library->contextMenu(talk);
        ASSERT_TRUE(trigger(*menu, "Make Captions Again"));
        EXPECT_FALSE(editor->panes().statusLine->failedAssets().contains(talk));
        EXPECT_TRUE(wait_until([&] { return editor->panes().statusLine->failedAssets().contains(talk); }));
        EXPECT_EQ(library->items()[3].state, "ready");
    }

    // Locate: a source whose file went missing offers the locate panel of its own file (once its contents are
    // known, so that the file chosen can be checked).
    ASSERT_TRUE(wait_until([&] { return asset_named(project(), "photo.png")->contentHash.has_value(); }));
    fs::remove(media("photo.png"));
    // The library finds it missing off the main thread.
    ASSERT_TRUE(wait_until([&] {
        editor->panes().library->refresh();
        return library->items()[0].state == "missing";
    }));
    ASSERT_EQ(library->items()[0].state, "missing");
    EXPECT_EQ(library->placement().placeableItem(id("photo.png")), nullptr);
    EXPECT_EQ(tileDrag("photo.png"), nullptr);  // a missing source does not drag
    QString title;
    answer_next_panel(std::nullopt, &title);
    std::unique_ptr<QMenu> menu = library->contextMenu(id("photo.png"));
    ASSERT_TRUE(trigger(*menu, "Locate…"));
    EXPECT_EQ(title, "Locate the original file for “photo.png”. Tessary will verify its contents.");

    // The library's rough reel is refused as its command is; the 360° add follows the panel rule.
    menu = library->contextMenu(std::nullopt);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Make Rough Reel from Library");
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    CommandState state;
    EXPECT_TRUE(editor->validate(Command{Action::add360VideoToLibrary}, state));
    answer_next_panel(std::nullopt, &title);
    editor->perform(Command{Action::add360VideoToLibrary});
    EXPECT_EQ(title, "Add 360° Video");
    EXPECT_FALSE(editor->isChoosingMedia());
}

// A linked file rewritten in place: the library notices by itself, and the tile, the footer and the tip follow
// without Retry, a refresh or any other action.
TEST_F(EditorLibraryTest, ALinkedFileRewrittenInPlaceShowsAsChangedByItself) {
    const std::string clip = id("clip.mp4");
    // Its analysis done (its shots counted), so that the rewrite below meets no reader of the file midway.
    ASSERT_TRUE(wait_until([&] {
        const LibraryView::Item* item = library->find(clip);
        return item && item->state == "ready" && item->shotCount.has_value();
    }));
    ASSERT_TRUE(library->select(clip));
    make_library_movie(media("clip.mp4"), 0.7);  // the same name, other contents
    // A cap for a machine busy with other work (the library's worker runs at a low priority), never a measure.
    ASSERT_TRUE(wait_until(
        [&] {
            const LibraryView::Item* item = library->find(clip);
            return item && item->state == "sourceChanged";
        },
        std::chrono::seconds(90)))
        << "the library holds "
        << editor->session().services()->library().state(clip).value_or(project::LibraryCoordinator::State{}).state
        << ", queued first: "
        << (editor->session().services()->library().pendingIdentification().empty()
                ? std::string("none")
                : editor->session().services()->library().pendingIdentification().front())
        << ", changed: " << editor->session().services()->library().sourcesChanged();
    const auto index = std::ranges::find_if(library->items(), [&](const auto& item) { return item.id() == clip; }) -
                       library->items().begin();
    LibraryTileView* tile = library->tileView(int(index));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->status()->text(), "File changed");
    EXPECT_EQ(library->sourceActions().notice()->text(),
              "This file has changed. Choose Locate Source to reconnect the original.");
    EXPECT_TRUE(library->sourceActions().locateButton()->isVisibleTo(library));
    EXPECT_TRUE(tile->tip().value_or(QString()).contains("This file has changed."));
}

TEST_F(EditorLibraryTest, TheAddPanelTakesMediaFilesAndThe360PanelOnlyMovies) {
    struct Seen {
        QString title;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QStringList filters;
    };
    // Looks at the next panel and cancels it.
    const auto look = [](Seen* seen) {
        QTimer::singleShot(0, [seen] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            *seen = {panel->windowTitle(), panel->fileMode(), panel->nameFilters()};
            panel->reject();
        });
    };
    ASSERT_TRUE(library->addButton()->isEnabled());
    Seen add;
    look(&add);
    library->addButton()->click();
    EXPECT_EQ(add.title, "Add Media to Library");
    EXPECT_EQ(add.mode, QFileDialog::ExistingFiles);
    ASSERT_EQ(add.filters.size(), 1);
    for (const char* pattern : {"*.mov", "*.mp4", "*.jpg", "*.png", "*.heic", "*.heif", "*.insv"})
        EXPECT_TRUE(add.filters[0].contains(pattern)) << pattern;
    EXPECT_FALSE(editor->isChoosingMedia());

    Seen sphere;
    look(&sphere);
    editor->panes().library->chooseMedia(std::nullopt, true);
    EXPECT_EQ(sphere.title, "Add 360° Video");
    EXPECT_EQ(sphere.filters, QStringList{"Movies (*.mov *.qt *.mp4 *.m4v)"});
    EXPECT_EQ(sphere.mode, QFileDialog::ExistingFiles);
    // Nothing was chosen: the library is as it was.
    EXPECT_EQ(project().assets.size(), 4u);
}

}  // namespace
}  // namespace tessary::app
