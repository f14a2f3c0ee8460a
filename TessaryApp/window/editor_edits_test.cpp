// The window's edit commands against the real project store and edit core: Split and Add Text at the playhead,
// Tighten Pauses and restores in requests of at most 128 taken back by one Undo, caption toggles, the output
// format, pause-edge bursts, exact trims, a queued overlay whose place was cut, removals and Paste. Every check
// reads project.json as the store wrote it.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>

#include <gtest/gtest.h>

#include "QuorvelUI/editor_colors.hpp"
#include "TessaryApp/editor/edit_request.hpp"
#include "TessaryApp/editor/session_testing.hpp"
#include "TessaryApp/editor/tighten_pauses.hpp"
#include "TessaryApp/kit/models/agent_change_marks.hpp"
#include "TessaryApp/kit/models/main_menu.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/shell/main_menu_builder.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/timeline/models/timeline_geometry.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryApp/window/project_views.hpp"
#include "platform/json/json_value.hpp"
#include "platform/random_uuid.hpp"
#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;
using test_support::TemporaryFolder;

QRectF qrect(const TimelineRect& r) { return {r.x, r.y, r.width, r.height}; }

std::string time_json(std::int64_t milliseconds) {
    return R"({"value":)" + std::to_string(milliseconds) + R"(,"timescale":1000})";
}
std::string range_json(std::int64_t start, std::int64_t end) {
    return R"({"start":)" + time_json(start) + R"(,"end":)" + time_json(end) + "}";
}

// A project with one 0.4 s word every 1.4 s (a 1 s pause after each but the last) on one clip, or with `clips`
// one-second clips of the same recording and no transcript.
struct Fixture {
    int words = 0;
    int clips = 1;
    std::string clipSource;  // JSON range of the single clip's source; the whole recording when empty
};

std::string project_json(const Fixture& fixture) {
    const std::int64_t length = std::max<std::int64_t>(fixture.words * 1400 + 1000, fixture.clips * 1000 + 1000);
    const std::string hash(64, 'a');
    std::string atoms;
    std::int64_t at = 500;
    for (int word = 0; word < fixture.words; ++word) {
        if (word > 0) atoms += ',';
        atoms += R"({"id":"w)" + std::to_string(word) + R"(","text":"word)" + std::to_string(word) + R"(","range":)" +
                 range_json(at, at + 400) + R"(,"kind":"word"})";
        at += 400;
        if (word + 1 < fixture.words) {
            atoms += R"(,{"id":"p)" + std::to_string(word) + R"(","text":"","range":)" + range_json(at, at + 1000) +
                     R"(,"kind":"pause"})";
            at += 1000;
        }
    }
    std::string main;
    for (int clip = 0; clip < fixture.clips; ++clip) {
        const std::string source = fixture.clips == 1
                                       ? (fixture.clipSource.empty() ? range_json(0, length) : fixture.clipSource)
                                       : range_json(clip * 1000, clip * 1000 + 1000);
        if (clip > 0) main += ',';
        main += R"({"id":"clip-)" + std::to_string(clip) + R"(","occurrenceId":"occurrence-)" + std::to_string(clip) +
                R"(","assetId":"asset-1","source":)" + source + R"(,"originalSource":)" + range_json(0, length) +
                R"(,"omissions":[],"pauses":[],"showVideo":true,"playAudio":true,"volume":1.0,)"
                R"("transform":{"x":0.5,"y":0.5,"scale":1.0,"fit":"fill"}})";
    }
    const std::string transcripts =
        fixture.words == 0 ? std::string()
                           : R"({"id":"transcript-1","assetId":"asset-1","generation":1,"contentHash":")" + hash +
                                 R"(","engine":"parakeet","model":"parakeet-tdt-0.6b-v2","boundaryPolicy":"word",)"
                                 R"("language":"en","atoms":[)" +
                                 atoms + "]}";
    return R"({"schemaVersion":6,"id":"0b6f3c1e-5a2d-4e8f-9c7b-000000000001","title":"Talk","revision":0,)"
           R"("assets":[{"id":"asset-1","name":"talk.mov","kind":"video","locator":{"kind":"relative",)"
           R"("path":"media/talk.mov"},"duration":)" +
           time_json(length) + R"(,"width":1920,"height":1080,"hasAudio":true,"contentHash":")" + hash +
           R"("}],"main":[)" + main + R"(],"overlays":[],"transcripts":[)" + transcripts +
           R"(],"corrections":[],"captionSettings":{"enabled":true,"fontSize":64.0,"x":0.5,"y":0.82,)"
           R"("maxWidth":0.84},"captionOverrides":[],)"
           R"("output":{"width":1080,"height":1920,"fps":30,"audioSampleRate":48000}})";
}

class EditCommandsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The menus as the launch builds them, so that their shortcuts reach the editor.
        delegate = launch_editor_window(editor, Launch::window, [](TessaryDelegate& launched) {
            build_main_menu(*launched.window()->menuBar(), main_menu(), launched.router(),
                            [](MenuItemSpec::Role) -> QMenu* { return nullptr; });
        });
        delegate->replyToTermination = [](bool) {};
    }

    void TearDown() override { EXPECT_TRUE(close_editor_window(delegate, editor)); }

    // Writes the fixture's project.json into a new folder and opens it.
    void open(const Fixture& fixture) {
        folder = temp.path() / ("Project-" + platform::random_uuid() + ".tessary");
        fs::create_directories(folder);
        std::ofstream(folder / "project.json") << project_json(fixture);
        std::optional<std::optional<project::StoreError>> opened;
        editor->panes().projects->openProject(folder,
                                              [&](std::optional<project::StoreError> error) { opened = error; });
        ASSERT_TRUE(wait_until([&] { return opened.has_value(); }));
        ASSERT_FALSE(opened->has_value()) << (*opened)->message;
        ASSERT_NE(editor->snapshot(), nullptr);
        // Nothing typed is in the way: Undo goes to the project.
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    }

    // Waits until every queued edit has reached the store and the window shows the stored project.
    void settle() {
        ASSERT_TRUE(wait_until(
            [&] { return !editor->session().edits().tail() || editor->session().edits().tail()->isDone(); }));
        // The store's answer reaches the window's snapshot by a queued call after the edit is done: on a busy
        // machine the checks (and the next key press) would otherwise meet the project as it was before.
        ASSERT_TRUE(wait_until([&] {
            const editor::SnapshotPtr& shown = editor->snapshot();
            return shown && shown->project.revision == revision();
        }));
    }

    [[nodiscard]] JsonValue disk() const {
        auto parsed = platform::parse_json(test_support::read_file(folder / "project.json"));
        return parsed ? *parsed : JsonValue();
    }
    // project.json read as a project, its revision left out: what one Undo must give back.
    [[nodiscard]] model::Project diskContent() const {
        auto project = model::decode<model::Project>(test_support::read_file(folder / "project.json"));
        EXPECT_TRUE(project.has_value());
        if (!project) return {};
        project->revision = 0;
        return *project;
    }
    [[nodiscard]] std::uint64_t revision() const { return disk().find("revision")->as_uint64(); }

    void seek(double seconds) { editor->views().timeline->onSeek(seconds, true); }
    void perform(Action action, std::optional<std::string> represented = std::nullopt) {
        delegate->router().perform(CommandTarget::editor, Command{action, std::move(represented)});
    }
    [[nodiscard]] CommandState menuState(Action action) const {
        return delegate->router().validate(CommandTarget::editor, Command{action});
    }
    [[nodiscard]] std::vector<model::TranscriptElement> elements(const std::string& kind) const {
        std::vector<model::TranscriptElement> found;
        for (const model::TranscriptElement& element : editor->snapshot()->plan().elements)
            if (element.kind == kind) found.push_back(element);
        return found;
    }
    [[nodiscard]] QString status() const { return editor->header()->statusLabel()->text(); }
    // A mouse event at a point of the timeline, as the window delivers it.
    void mouse(QEvent::Type type, QPointF at) const {
        TimelineView& timeline = *editor->views().timeline;
        const bool up = type == QEvent::MouseButtonRelease;
        QMouseEvent event(type, at, timeline.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          up ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&timeline, &event);
    }
    // The menu bar's item with this title.
    [[nodiscard]] QAction* menuItem(const QString& title) const {
        for (QAction* top : delegate->window()->menuBar()->actions())
            if (QMenu* menu = top->menu())
                for (QAction* action : menu->actions())
                    if (action->text() == title) return action;
        return nullptr;
    }

    TemporaryFolder temp{"tessary-edits"};
    std::unique_ptr<TessaryDelegate> delegate;
    EditorWindow* editor = nullptr;
    fs::path folder;
};

TEST_F(EditCommandsWindowTest, SplitAndAddTextAtThePlayhead) {
    open({10, 1, {}});
    const JsonValue before = disk();

    // Too near the clip's start: a beep and the refusal, nothing written.
    seek(0.02);
    const int beeps = editor->views().beeps;
    QTest::mouseClick(editor->panes().edits->splitButton(), Qt::LeftButton);
    EXPECT_EQ(editor->views().beeps, beeps + 1);
    EXPECT_EQ(status(), "That’s too close to the clip’s edge. Move the playhead a little further in.");
    EXPECT_TRUE(editor->panes().edits->splitButton()->toolTip().endsWith("Move the playhead a little further in."));
    settle();
    EXPECT_EQ(disk(), before);

    // Inside the clip: the button and Ctrl+B each write one split with a fresh id for the second half.
    seek(4.0);
    QTest::mouseClick(editor->panes().edits->splitButton(), Qt::LeftButton);
    settle();
    seek(9.0);
    QTest::keyClick(delegate->window(), Qt::Key_B, Qt::ControlModifier);
    settle();
    const JsonValue split = disk();
    const JsonValue::Array& main = split.find("main")->as_array();
    ASSERT_EQ(main.size(), 3u);
    EXPECT_EQ(main[0].find("source")->find("end")->as_object(),
              (JsonValue::Object{{"value", JsonValue(4)}, {"timescale", JsonValue(1)}}));
    std::set<std::string> ids;
    for (const JsonValue& segment : main) ids.insert(segment.find("id")->as_string());
    EXPECT_EQ(ids.size(), 3u);
    for (const JsonValue& segment : {main[1], main[2]}) {
        const std::string& id = segment.find("id")->as_string();
        EXPECT_TRUE(platform::is_uuid_text(id) && id == QString::fromStdString(id).toUpper().toStdString()) << id;
    }

    // Add Text puts the default text at the playhead; over it the Text button is disabled and says why.
    seek(1.0);
    ASSERT_TRUE(editor->panes().edits->textButton()->isEnabled());
    EXPECT_EQ(editor->panes().edits->textButton()->toolTip(), "Add text at the playhead (Ctrl+T)");
    QTest::mouseClick(editor->panes().edits->textButton(), Qt::LeftButton);
    settle();
    const JsonValue withText = disk();
    const JsonValue::Array& overlays = withText.find("overlays")->as_array();
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_EQ(overlays[0].find("content")->find("text")->as_string(), "Your text");
    EXPECT_EQ(overlays[0].find("content")->find("fontSize")->as_number(), 84);
    EXPECT_EQ(overlays[0].find("parentId")->as_string(), "clip-0");

    // With an overlay lane on show, a notice keeps off the lanes (the bottom corner is theirs).
    editor->header()->showStatus("Export saved", false, std::nullopt, std::nullopt);
    ASSERT_TRUE(wait_until([&] { return editor->header()->statusBadge()->isVisible(); }));
    QWidget* timeline = editor->views().root->timelineView();
    const QRect badge = editor->header()->statusBadge()->geometry();
    const QRect lanes(timeline->mapTo(editor->views().root, QPoint(0, int(TimelineGeometry::kMediaLaneTop))),
                      QSize(timeline->width(), int(TimelineGeometry::kTextLaneTop + TimelineGeometry::kLaneHeight -
                                                   TimelineGeometry::kMediaLaneTop)));
    EXPECT_FALSE(badge.intersects(lanes))
        << "badge " << badge.y() << "+" << badge.height() << ", lanes " << lanes.y() << "+" << lanes.height();
    test_support::keep_screenshot(*delegate->window(), "editor-notice-over-overlay-lanes");
    editor->header()->showStatus(QString());
    seek(1.5);
    EXPECT_FALSE(editor->panes().edits->textButton()->isEnabled());
    EXPECT_EQ(editor->panes().edits->textButton()->toolTip(),
              "Add text at the playhead (Ctrl+T)\n\nThis position already has text. Move to an empty part of the "
              "text track.");
    EXPECT_FALSE(menuState(Action::addText).enabled);

    // The disabled button's tip, as the pointer shows it: on the calm tips' surface, light and dark, never the
    // toolkit's own yellow.
    editor->panes().inspector->controls()->resize(520, 44);
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark) QApplication::setPalette(dark_desktop_palette());
        QToolTip::showText(editor->panes().edits->textButton()->mapToGlobal(QPoint(4, 4)),
                           editor->panes().edits->textButton()->toolTip(), editor->panes().edits->textButton());
        QWidget* tip = nullptr;
        ASSERT_TRUE(wait_until(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
                return tip != nullptr;
            },
            std::chrono::seconds(5)));
        const QImage image =
            test_support::keep_screenshot(*tip, dark ? "edit-text-button-tip-dark" : "edit-text-button-tip");
        EXPECT_GT(test_support::visible_pixels(image), 0);
        EXPECT_EQ(image.pixelColor(3, image.height() / 2).rgb(),
                  ui::EditorColors::surfaceBackground().resolve(dark).rgb());
        QToolTip::hideText();
        ASSERT_TRUE(wait_until([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->inherits("QTipLabel")) return false;
            return true;
        }));
    }
    QApplication::setPalette(light);
}

TEST_F(EditCommandsWindowTest, EmptyReelDisablesTextAndSaysWhy) {
    open({0, 0, {}});
    EXPECT_FALSE(editor->panes().edits->textButton()->isEnabled());
    EXPECT_EQ(editor->panes().edits->textButton()->toolTip(),
              "Add text at the playhead (Ctrl+T)\n\nAdd a clip to the reel to add text");
    EXPECT_EQ(editor->panes().edits->textButton()->accessibleDescription(), "Add a clip to the reel to add text");
    perform(Action::splitClip);
    EXPECT_EQ(status(), "Move the playhead onto a clip to split it");

    // Paste with nothing to paste beeps and says so.
    QApplication::clipboard()->clear();
    const int beeps = editor->views().beeps;
    perform(Action::paste);
    EXPECT_EQ(editor->views().beeps, beeps + 1);
    EXPECT_EQ(status(), "There’s no video or photo to paste. Copy one first.");

    // Find stays with the library while it shows; Find Next brings the transcript forward.
    editor->views().root->setPane(EditorRestorationState::Pane::library);
    editor->performTextFinderAction(kShowFindInterface);
    EXPECT_EQ(editor->views().root->pane(), EditorRestorationState::Pane::library);
    editor->performTextFinderAction(kNextMatch);
    EXPECT_EQ(editor->views().root->pane(), EditorRestorationState::Pane::transcript);
}

TEST_F(EditCommandsWindowTest, TightenPausesInRequestsOf128AndOneUndo) {
    open({140, 1, {}});
    const model::Project before = diskContent();
    const std::uint64_t firstRevision = revision();
    ASSERT_EQ(menuState(Action::tightenPauses).title, "Tighten Pauses");
    perform(Action::tightenPauses);
    settle();
    // 139 pauses give 278 edge moves: three requests (128, 128, 22).
    EXPECT_EQ(revision(), firstRevision + 3);
    EXPECT_EQ(editor->snapshot()->undoAction, "Tighten Pauses");
    for (const model::TranscriptElement& pause : elements("pause"))
        EXPECT_NEAR(pause.source.end.seconds() - pause.source.start.seconds(), 0.4, 1e-6) << pause.id;

    // The Edit menu names the step.
    QMenu* edit = nullptr;
    for (QAction* action : delegate->window()->menuBar()->actions())
        if (action->menu() && action->text().remove('&') == "Edit") edit = action->menu();
    ASSERT_NE(edit, nullptr);
    emit edit->aboutToShow();
    EXPECT_EQ(edit->actions().front()->text(), "Undo Tighten Pauses");
    EXPECT_TRUE(edit->actions().front()->isEnabled());
    edit->popup(delegate->window()->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(wait_until([&] { return edit->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_GT(test_support::visible_pixels(test_support::keep_screenshot(*edit, "edit-menu-undo-tighten")), 0);
    edit->hide();

    // One Ctrl+Z takes every request back.
    QTest::keyClick(delegate->window(), Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(diskContent() == before);
    EXPECT_EQ(revision(), firstRevision + 4);

    // A selection without a long pause narrows nothing; with one, only it.
    editor->views().transcript->onSelect({elements("pause")[3].id, elements("word")[0].id});
    EXPECT_EQ(menuState(Action::tightenPauses).title, "Tighten Pauses in Selection");
    perform(Action::tightenPauses);
    settle();
    EXPECT_EQ(revision(), firstRevision + 5);
    int tightened = 0;
    for (const model::TranscriptElement& pause : elements("pause"))
        tightened += pause.source.end.seconds() - pause.source.start.seconds() < 0.5 ? 1 : 0;
    EXPECT_EQ(tightened, 1);
}

// The receipts the store wrote for edits other than the agent's, by the revision each committed (the files being
// written under a temporary name do not count yet).
std::vector<std::uint64_t> own_receipts(const fs::path& project) {
    std::vector<std::uint64_t> revisions;
    for (const fs::directory_entry& entry : fs::directory_iterator(project / ".tessary" / "receipts")) {
        if (entry.path().extension() != ".json") continue;
        const auto receipt = platform::parse_json(test_support::read_file(entry.path()));
        if (receipt && !receipt->find("operationId")->as_string().starts_with("agent-"))
            revisions.push_back(receipt->find("committedRevision")->as_uint64());
    }
    std::ranges::sort(revisions);
    return revisions;
}

// An outside agent sends edits back to back through the open project's socket while the user presses Ctrl+Z
// twenty times: every press is one Undo in its turn, behind at most the agent's edit already on its way, and no
// notice is shown.
TEST_F(EditCommandsWindowTest, EveryCtrlZBetweenAnAgentsBackToBackEditsIsOneUndoInItsTurn) {
    PrivateRuntimeFolder runtime;
    open({30, 1, {}});
    ASSERT_TRUE(editor->session().servesAgents());
    // The user's own steps first: no press finds the history empty.
    for (int k = 0; k < 24; ++k)
        editor->submitEdit({model::to_command(model::commands::Rename{"Mine " + std::to_string(k)})});
    settle();
    std::size_t own = own_receipts(folder).size();
    ASSERT_EQ(own, 24u);

    std::vector<std::string> statuses;
    collect_statuses(*editor, statuses);
    editor::testing::BackToBackAgent agent(folder, 30, {});
    for (int press = 0; press < 20; ++press) {
        SCOPED_TRACE("press " + std::to_string(press + 1));
        ASSERT_TRUE(wait_until([&] { return agent.applied() > press || agent.finished(); }));
        ASSERT_FALSE(agent.finished());
        const std::uint64_t pressed = editor->session().snapshot()->project.revision;
        QTest::keyClick(delegate->window(), Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(wait_until([&] { return own_receipts(folder).size() > own; }));
        const std::vector<std::uint64_t> receipts = own_receipts(folder);
        ASSERT_EQ(receipts.size(), ++own) << "one press, one Undo";
        EXPECT_LE(receipts.back(), pressed + 2) << "its own commit, after at most the agent's edit on its way";
    }
    ASSERT_TRUE(wait_until([&] { return agent.finished(); }));
    settle();
    EXPECT_EQ(agent.applied(), 30);
    EXPECT_TRUE(agent.otherAnswers().empty()) << ::testing::PrintToString(agent.otherAnswers());
    EXPECT_EQ(editor->session().edits().editFailures(), 0);
    EXPECT_EQ(std::ranges::count(statuses, "The project just changed. Try that again."), 0);
}

TEST_F(EditCommandsWindowTest, RestoringMoreCutsThanOneRequestHoldsIsOneUndo) {
    open({140, 1, {}});
    std::vector<std::string> words;
    for (const model::TranscriptElement& word : elements("word")) words.push_back(word.id);
    seek(30);
    editor->views().transcript->onCut(words);
    EXPECT_EQ(editor->views().playhead, elements("word")[0].timeline.start.seconds());
    settle();
    const std::vector<model::TranscriptElement> deleted = elements("deleted");
    ASSERT_EQ(deleted.size(), 140u);  // the pauses keep every cut apart
    const model::Project cut = diskContent();
    const std::uint64_t cutRevision = revision();

    editor->views().transcript->onRestoreMany(deleted);
    settle();
    EXPECT_EQ(revision(), cutRevision + 2);  // 128 and 12
    EXPECT_TRUE(elements("deleted").empty());
    perform(Action::undoEdit);
    settle();
    EXPECT_TRUE(diskContent() == cut);
}

TEST_F(EditCommandsWindowTest, CaptionsTwiceEndAsTheyStartedAndTheFormatInForceWritesNothing) {
    open({3, 1, {}});
    const std::uint64_t first = revision();
    perform(Action::toggleCaptions);
    perform(Action::toggleCaptions);  // before the first applies
    settle();
    EXPECT_EQ(revision(), first + 2);
    EXPECT_TRUE(disk().find("captionSettings")->find("enabled")->as_bool());

    perform(Action::chooseOutputFormat, "portrait");  // the format in force
    perform(Action::chooseOutputFormat, "nonsense");
    settle();
    EXPECT_EQ(revision(), first + 2);
    perform(Action::chooseOutputFormat, "square");
    settle();
    EXPECT_EQ(disk().find("output")->find("width")->as_int64(), 1080);
    EXPECT_EQ(disk().find("output")->find("height")->as_int64(), 1080);
}

TEST_F(EditCommandsWindowTest, PauseBurstsTrimsAndAVanishedOverlayPlace) {
    // The clip starts 12345/48000 s into its recording, off the 1/600000 s grid.
    open({12, 1, R"({"start":{"value":12345,"timescale":48000},"end":{"value":17,"timescale":1}})"});
    const model::Project before = diskContent();
    const model::TranscriptElement pause = elements("pause")[0];
    auto now = editor::PauseUndoGroups::Clock::time_point{} + std::chrono::hours(1);
    editor->panes().edits->pauseClock = [&now] { return now; };
    for (int step = 1; step <= 4; ++step) {
        editor->views().transcript->onPause(pause, "left", pause.source.start.seconds() + 0.05 * step);
        now += std::chrono::milliseconds(200);
    }
    settle();
    EXPECT_NEAR(elements("pause")[0].source.start.seconds(), pause.source.start.seconds() + 0.2, 1e-6);
    perform(Action::undoEdit);
    settle();
    EXPECT_TRUE(diskContent() == before);

    // Dragging only the clip's end keeps its start exact; an unchanged trim settles at once and writes nothing.
    const std::uint64_t first = revision();
    TimelineView& timeline = *editor->views().timeline;
    timeline.onTrim("clip-0", 12345.0 / 48000, 16.5);
    EXPECT_EQ(timeline.settledEdits(), 0);
    settle();
    EXPECT_EQ(timeline.settledEdits(), 1);
    const JsonValue trimmed = disk();
    const JsonValue* source = trimmed.find("main")->as_array()[0].find("source");
    EXPECT_EQ(source->find("start")->as_object(),
              (JsonValue::Object{{"value", JsonValue(823)}, {"timescale", JsonValue(3200)}}));
    EXPECT_EQ(source->find("end")->as_object(),
              (JsonValue::Object{{"value", JsonValue(33)}, {"timescale", JsonValue(2)}}));
    timeline.onTrim("clip-0", 12345.0 / 48000, 16.5);
    EXPECT_EQ(timeline.settledEdits(), 2);
    settle();
    EXPECT_EQ(revision(), first + 1);

    // Text added where an edit queued just before it cuts every word: refused, selection taken back.
    std::vector<std::string> cut;
    for (const model::TranscriptElement& element : editor->snapshot()->plan().elements)
        if (element.timeline.start.seconds() >= 3.0) cut.push_back(element.id);
    seek(3.0);
    editor->panes().edits->cutUnits(cut);
    ASSERT_TRUE(editor->panes().edits->textButton()->isEnabled());
    editor->panes().edits->addText();
    settle();
    ASSERT_TRUE(editor->panes().statusLine->failure().has_value());
    EXPECT_EQ(editor->panes().statusLine->failure()->first.message,
              "That part of the clip changed. Move to a visible position and try again.");
    EXPECT_TRUE(disk().find("overlays")->as_array().empty());
    EXPECT_EQ(revision(), first + 2);
}

TEST_F(EditCommandsWindowTest, DeletingMoreClipsThanOneRequestHoldsIsOneUndo) {
    open({0, 130, {}});
    const model::Project before = diskContent();
    std::vector<std::string> ids;
    for (int clip = 0; clip < 130; ++clip) ids.push_back("clip-" + std::to_string(clip));
    editor->views().timeline->onDelete(ids);
    settle();
    EXPECT_TRUE(disk().find("main")->as_array().empty());
    perform(Action::undoEdit);
    settle();
    EXPECT_TRUE(diskContent() == before);
}

// Corrections and caption resets over one request's 128 commands go out in several requests of one group: each
// comes back whole with one Undo.
TEST_F(EditCommandsWindowTest, CorrectingAndResettingMoreCaptionsThanOneRequestHoldsIsOneUndo) {
    open({140, 1, {}});
    const model::Project before = diskContent();
    std::vector<std::pair<model::TranscriptElement, std::string>> corrections;
    std::vector<editor::RevertTarget> resets;
    for (const model::TranscriptElement& word : elements("word")) {
        corrections.emplace_back(word, word.text + "!");
        resets.push_back(editor::RevertTarget{word.transcriptId, word.atomIds});
    }
    ASSERT_EQ(corrections.size(), 140u);
    const auto corrected = [&] { return disk().find("corrections")->as_array().size(); };

    editor->views().transcript->onCorrectMany(corrections, std::nullopt);
    settle();
    EXPECT_EQ(corrected(), 140u);
    const model::Project correctedProject = diskContent();
    editor->views().transcript->onRevertCaption(resets);
    settle();
    EXPECT_EQ(corrected(), 0u);
    perform(Action::undoEdit);
    settle();
    EXPECT_TRUE(diskContent() == correctedProject);
    perform(Action::undoEdit);
    settle();
    EXPECT_TRUE(diskContent() == before);
}

// The silence-aware plan runs its dry run in a private session of the real edit core: the pause edges come first
// and unchanged, then only pause edges of pauses in scope; a refused silence step ends the run with its error.
TEST(TightenPausesPlanning, SilenceStepRunsInAPrivateSessionAfterTheEdges) {
    auto session = model::CoreSession::create(project_json({140, 1, {}}));
    ASSERT_TRUE(session) << session.error().message;
    auto snapshot = session->snapshot();
    ASSERT_TRUE(snapshot);
    const model::RenderPlan& plan = snapshot->plan();
    const editor::CommandList edges = editor::tighten_pauses::pauseEdgeCommands(plan, std::nullopt);
    ASSERT_EQ(edges.size(), 278u);  // three dry-run requests: 128, 128 and 22

    std::string pauseId;
    for (const model::TranscriptElement& element : plan.elements)
        if (element.kind == "pause" && pauseId.empty()) pauseId = element.id;
    for (const std::optional<std::set<std::string>>& scope :
         {std::optional<std::set<std::string>>(), std::optional<std::set<std::string>>({pauseId})}) {
        SCOPED_TRACE(scope ? "one pause" : "whole project");
        const auto planned =
            editor::tighten_pauses::run(snapshot->project, plan, scope, JsonValue(JsonValue::Object{}));
        ASSERT_TRUE(planned) << planned.error().message;
        const editor::CommandList plain = editor::tighten_pauses::pauseEdgeCommands(plan, scope);
        ASSERT_EQ(planned->commands.size(), plain.size() + planned->silenceEdits);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), planned->commands.begin()));
        const auto keys = editor::tighten_pauses::selectedPauseKeys(plan, scope);
        for (std::size_t index = plain.size(); index < planned->commands.size(); ++index)
            EXPECT_TRUE(editor::tighten_pauses::isSelectedPauseEdge(planned->commands[index], keys));
    }
    const auto refused = editor::tighten_pauses::run(snapshot->project, plan, std::nullopt, JsonValue(3));
    EXPECT_FALSE(refused.has_value());
}

// The real timeline in the window, dragged with the mouse: the trim lands in project.json at the pointer's exact
// time, its rectangle stays until the edit comes back, and a clip dragged past the other is moved after it.
TEST_F(EditCommandsWindowTest, TimelineDragsWithTheMouseTrimAndReorderClips) {
    open({0, 2, {}});
    TimelineView& timeline = *editor->views().timeline;
    const TimelineGeometry& geometry = timeline.timelineGeometry();
    const auto send = [&](QEvent::Type type, QPointF at) { mouse(type, at); };
    const QRectF first = timeline.itemRect("clip-0");
    ASSERT_FALSE(first.isEmpty());
    send(QEvent::MouseButtonPress, QPointF(first.right() - 2, 50));
    send(QEvent::MouseMove, QPointF(geometry.timelineX(0.6), 50));
    send(QEvent::MouseButtonRelease, QPointF(geometry.timelineX(0.5), 50));
    EXPECT_EQ(timeline.unsettledEdits(), 1);
    EXPECT_TRUE(timeline.timelineGeometry().dragPreview.has_value());
    settle();
    ASSERT_TRUE(wait_until([&] { return timeline.unsettledEdits() == 0; }));
    EXPECT_FALSE(timeline.timelineGeometry().dragPreview.has_value());
    const JsonValue trimmed = disk();
    EXPECT_EQ(trimmed.find("main")->as_array()[0].find("source")->find("end")->as_object(),
              (JsonValue::Object{{"value", JsonValue(1)}, {"timescale", JsonValue(2)}}));

    const QRectF moved = timeline.itemRect("clip-0");
    send(QEvent::MouseButtonPress, moved.center());
    send(QEvent::MouseMove, QPointF(timeline.itemRect("clip-1").right() - 3, moved.center().y()));
    send(QEvent::MouseButtonRelease, QPointF(timeline.itemRect("clip-1").right() - 3, moved.center().y()));
    settle();
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.main.front().id == "clip-1"; }));
    EXPECT_EQ(disk().find("main")->as_array()[1].find("id")->as_string(), "clip-0");
}

TEST_F(EditCommandsWindowTest, TheTimelineTintsSelectedWordsAndOutlinesWhatPlannedEditsChanged) {
    open({3, 1, {}});
    TimelineView& timeline = *editor->views().timeline;
    const TimelineGeometry& geometry = timeline.timelineGeometry();
    const std::vector<model::TranscriptElement> words = elements("word");
    ASSERT_EQ(words.size(), 3U);

    // A drag in the word strip from the first word to the second selects both and the pause between them in
    // the transcript too, and the timeline tints the time they span.
    const QRectF first = qrect(geometry.elementRect(words[0]));
    const QRectF second = qrect(geometry.elementRect(words[1]));
    mouse(QEvent::MouseButtonPress, first.center());
    mouse(QEvent::MouseMove, second.center());
    mouse(QEvent::MouseButtonRelease, second.center());
    const std::set<std::string> selected{words[0].id, elements("pause")[0].id, words[1].id};
    EXPECT_EQ(timeline.selectedWordIDs(), selected);
    EXPECT_EQ(editor->views().transcript->model().selectedIDs, selected);
    ASSERT_TRUE(geometry.selectionRange.has_value());
    EXPECT_DOUBLE_EQ(geometry.selectionRange->first, words[0].timeline.start.seconds());
    EXPECT_DOUBLE_EQ(geometry.selectionRange->second, words[1].timeline.end.seconds());

    // An edit that the user did not make by hand (as chat or an outside agent sends them) outlines the clip
    // it changed.
    CommandState clear = menuState(Action::clearAgentMarks);
    EXPECT_FALSE(clear.enabled) << "nothing is marked yet";
    const auto moveClip = [](double x) {
        return model::CommandDictionary{
            {"type", JsonValue("set_transform")},
            {"id", JsonValue("clip-0")},
            {"transform", model::to_json(model::Transform{x, 0.5, 1, "fill", std::nullopt, std::nullopt})}};
    };
    const auto plannedEdit = [&](model::CommandDictionary command) {
        std::optional<bool> applied;
        editor->applyPlannedEdit(
            editor->storeToken(),
            [command](const model::Snapshot& current) {
                return editor::encodeCommandBatch({command}, current.project, std::nullopt, std::nullopt);
            },
            [&](auto result) { applied = result.has_value(); });
        ASSERT_TRUE(wait_until([&] { return applied.has_value(); }));
        ASSERT_TRUE(*applied);
        ASSERT_TRUE(wait_until_shown(*editor));
    };
    ASSERT_NO_FATAL_FAILURE(plannedEdit(moveClip(0.4)));
    EXPECT_EQ(timeline.agentMarkedIDs(), std::set<std::string>{"clip-0"});
    EXPECT_TRUE(menuState(Action::clearAgentMarks).enabled);
    // The view draws both: a band over the selected time and the outline of the marked clip.
    timeline.resize(timeline.width(), 150);
    const QImage marked = test_support::keep_screenshot(timeline, "timeline-selection-and-agent-marks");
    EXPECT_GT(test_support::distinct_colours(marked), 8);

    // The user moving the same clip takes the mark away; Clear Agent Marks takes the rest.
    editor->submitEdit({moveClip(0.6)});
    settle();
    EXPECT_TRUE(wait_until([&] { return timeline.agentMarkedIDs().empty(); }));
    ASSERT_NO_FATAL_FAILURE(plannedEdit(moveClip(0.3)));
    EXPECT_EQ(timeline.agentMarkedIDs(), std::set<std::string>{"clip-0"});
    // A planned cut of a word marks that word in the transcript too, by the segment that shows it.
    ASSERT_NO_FATAL_FAILURE(plannedEdit(
        {{"type", JsonValue("cut_units")}, {"unitIds", JsonValue(JsonValue::Array{JsonValue(words[2].id)})}}));
    const std::vector<std::string> cutKeys = AgentChangeSet::wordKeys(words[2]);
    ASSERT_FALSE(cutKeys.empty());
    EXPECT_TRUE(editor->views().transcript->marks().agentMarkedWords().contains(cutKeys.front()));
    perform(Action::clearAgentMarks);
    EXPECT_TRUE(timeline.agentMarkedIDs().empty());
    EXPECT_TRUE(editor->views().transcript->marks().agentMarkedWords().empty());
    EXPECT_FALSE(menuState(Action::clearAgentMarks).enabled);

    // Escape clears the word selection and its band.
    timeline.setFocus();
    QTest::keyClick(&timeline, Qt::Key_Escape);
    EXPECT_TRUE(timeline.selectedWordIDs().empty());
    EXPECT_FALSE(geometry.selectionRange.has_value());
}

TEST_F(EditCommandsWindowTest, ZoomItemsScaleTheTimelineAndDropsShowWhereTheyGo) {
    EXPECT_FALSE(menuState(Action::zoomTimelineIn).enabled) << "no project";
    open({0, 2, {}});
    TimelineView& timeline = *editor->views().timeline;
    const TimelineGeometry& geometry = timeline.timelineGeometry();
    const double fit = geometry.pointsPerSecond();
    QAction* zoomIn = menuItem("Zoom In");
    QAction* zoomOut = menuItem("Zoom Out");
    QAction* toFit = menuItem("Zoom to Fit");
    ASSERT_TRUE(zoomIn && zoomOut && toFit);
    EXPECT_EQ(zoomIn->shortcut(), QKeySequence("Ctrl++"));
    EXPECT_EQ(toFit->shortcut(), QKeySequence("Ctrl+0"));
    EXPECT_TRUE(menuState(Action::zoomTimelineIn).enabled);
    zoomIn->trigger();
    EXPECT_DOUBLE_EQ(timeline.zoom(), 1.5);
    EXPECT_DOUBLE_EQ(geometry.pointsPerSecond(), fit * 1.5);
    zoomIn->trigger();
    EXPECT_DOUBLE_EQ(timeline.zoom(), 2.25);
    zoomOut->trigger();
    EXPECT_DOUBLE_EQ(timeline.zoom(), 1.5);
    toFit->trigger();
    EXPECT_DOUBLE_EQ(timeline.zoom(), 1);
    zoomOut->trigger();
    EXPECT_DOUBLE_EQ(timeline.zoom(), 1) << "never below the fitted scale";
    for (int step = 0; step < 40; ++step) zoomIn->trigger();
    EXPECT_DOUBLE_EQ(geometry.pointsPerSecond(), 2400) << "never wider than 2400 points a second";
    toFit->trigger();

    // Files hovering over the timeline: the mark shows where the drop would place one of them.
    const fs::path dropped = temp.path() / "dropped.mp4";
    std::ofstream(dropped) << "movie";
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    const auto hover = [&](QPointF at) {
        QDragMoveEvent event(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&timeline, &event);
        const std::optional<QPointF> location = timeline.dropLocation();
        EXPECT_TRUE(location.has_value());
        return location ? timeline.dropDestination({location->x(), location->y()}) : std::nullopt;
    };
    QDragEnterEvent enter(QPoint(int(geometry.timelineX(0.5)), 50), Qt::CopyAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&timeline, &enter);
    const auto over = hover(QPointF(geometry.timelineX(0.5), 50));
    ASSERT_TRUE(over.has_value());
    const auto* overlay = std::get_if<project::ImportDestination::Overlay>(&over->value);
    ASSERT_NE(overlay, nullptr) << "over the middle of a clip: on top of it";
    EXPECT_EQ(overlay->parentID, "clip-0");
    const auto between = hover(QPointF(geometry.timelineX(1.0), 50));
    ASSERT_TRUE(between.has_value());
    const auto* main = std::get_if<project::ImportDestination::Main>(&between->value);
    ASSERT_NE(main, nullptr) << "on the boundary of two clips: between them";
    EXPECT_EQ(main->index, 1);
    timeline.resize(timeline.width(), 150);
    test_support::keep_screenshot(timeline, "timeline-drop-between-clips");
    QDragLeaveEvent leave;
    QApplication::sendEvent(&timeline, &leave);
    EXPECT_FALSE(timeline.dropLocation().has_value());
}

}  // namespace
}  // namespace tessary::app
