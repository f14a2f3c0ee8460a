// The editor controller in the real window: New, Open, rename, inspector edits, outside edits, quitting and a
// second process, against the real project store and edit core.
#include "TessaryApp/window/editor_window.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "QuorvelUI/calm_slider.hpp"
#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/hover_pop_up_button.hpp"
#include "TessaryApp/editor/edit_request.hpp"
#include "TessaryApp/editor/subject_track_loader.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/models/clip_adjustment.hpp"
#include "TessaryApp/kit/models/recent_projects.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/preview/preview_view.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/window/project_views.hpp"
#include "TessaryProject/import/import_rules.hpp"
#include "TessaryProject/project_store.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/child_process.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/edit_command.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;
using test_support::TemporaryFolder;

JsonValue project_file(const fs::path& folder) {
    auto parsed = platform::parse_json(test_support::read_file(folder / "project.json"));
    return parsed ? *parsed : JsonValue();
}

std::string title_on_disk(const fs::path& folder) {
    const JsonValue project = project_file(folder);
    const JsonValue* title = project.find("title");
    return title && title->is_string() ? title->as_string() : std::string();
}

// Fills the non-native file dialog that the editor is about to run with `path` and accepts it.
void fill_next_dialog(const fs::path& path) {
    QTimer::singleShot(0, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        dialog->selectFile(QString::fromStdString(path.string()));
        QMetaObject::invokeMethod(dialog, "accept");
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog did not take " << path;
            dialog->reject();
        }
    });
}

const char* const kAsset =
    R"({"id":"a1","name":"talk.mov","kind":"video","locator":{"kind":"external","path":"/media/talk.mov"},)"
    R"("duration":{"value":8,"timescale":1},"width":1280,"height":720,"hasAudio":true})";

model::CommandDictionary command(const std::string& json) { return platform::parse_json(json)->as_object(); }

// An editor in its window, as the application builds it, with a project created through the New dialog.
class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = launch_editor_window(editor);
        delegate->replyToTermination = [this](bool yes) { quitReplied = yes; };
        editor->panes().projects->setExternalCheckInterval(std::chrono::milliseconds(100));
    }

    void TearDown() override { EXPECT_TRUE(close_editor_window(delegate, editor)); }

    // Creates `name` through File > New with the dialog filled in.
    fs::path createThroughNew(const std::string& name) {
        const fs::path folder = temp.path() / name;
        fill_next_dialog(folder);
        delegate->router().perform(CommandTarget::editor, Command{Action::newProject});
        EXPECT_TRUE(wait_until([&] { return editor->snapshot() != nullptr && !editor->isStarting(); }));
        EXPECT_EQ(wait_for_first_caption_look(*editor), "");
        return folder;
    }

    // Adds one clip of an 8-second video through the edit chain.
    void addClip() {
        std::optional<bool> added;
        editor->submitEdit({command(std::string(R"({"type":"register_asset","asset":)") + kAsset + "}")});
        editor->submitEdit({command(std::string(R"({"type":"append","asset":)") + kAsset +
                                    R"(,"segmentId":"clip-1","occurrenceId":"occurrence-1"})")},
                           std::nullopt, std::nullopt, [&](bool applied) { added = applied; });
        ASSERT_TRUE(wait_until([&] { return added.has_value(); }));
        ASSERT_TRUE(*added) << (editor->panes().statusLine->failure()
                                    ? editor->panes().statusLine->failure()->first.message
                                    : std::string());
        ASSERT_TRUE(wait_until_shown(*editor));
    }

    // Appends a clip of a one-second 64 x 48 movie with a tone, made by ffmpeg, as asset "m1".
    void appendRealClip(const std::string& segmentId) {
        const fs::path movie = temp.path() / (segmentId + ".mp4");
        ASSERT_TRUE(make_test_clip(movie, {.rate = 30, .seconds = 1, .tone = true}));
        const std::optional<model::Asset> asset = imported_asset(movie, "m1");
        ASSERT_TRUE(asset.has_value());
        editor->submitEdit({model::to_command(
            model::commands::Append{*asset, segmentId, "occurrence-" + segmentId, std::nullopt, std::nullopt})});
    }
    // Gives the title field the keyboard focus, waiting for it (the event loop runs meanwhile).
    void focusTitle() {
        ui::CalmTextField* field = editor->header()->titleField();
        field->window()->activateWindow();
        field->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(wait_until([&] { return field->hasFocus(); }, std::chrono::seconds(2)))
            << field->isEnabled() << field->isVisible() << field->focusPolicy()
            << (QApplication::activeWindow() != nullptr) << (QApplication::activeModalWidget() != nullptr)
            << field->window()->objectName().toStdString();
    }

    void typeTitle(const QString& text) {
        focusTitle();
        ui::CalmTextField* field = editor->header()->titleField();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    TemporaryFolder temp{"tessary-editor"};
    std::unique_ptr<TessaryDelegate> delegate;
    EditorWindow* editor = nullptr;
    std::optional<bool> quitReplied;
};

TEST_F(EditorWindowTest, NewCreatesTheFolderAndATypedTitleLandsInProjectJson) {
    const fs::path folder = createThroughNew("Interview.tessary");
    ASSERT_TRUE(fs::is_regular_file(folder / "project.json"));
    ASSERT_TRUE(fs::is_regular_file(folder / ".tessary" / "owner.lock"));
    EXPECT_FALSE(test_support::project_lockable_from_outside(folder));
    EXPECT_EQ(editor->header()->titleField()->text(), "Interview");
    EXPECT_EQ(recent_project_paths(AppDefaults::current()).front(), fs::canonical(folder).string());

    typeTitle("  Spring Interview ");
    EXPECT_TRUE(wait_until([&] { return editor->snapshot()->project.title == "Spring Interview"; }));
    // The window shows an edit once it is durable; project.json follows.
    EXPECT_TRUE(wait_until([&] { return title_on_disk(folder) == "Spring Interview"; }));
    EXPECT_EQ(editor->header()->titleField()->text(), "Spring Interview");
    EXPECT_EQ(delegate->window()->windowTitle(), "Spring Interview");

    // Creating where something exists fails and leaves the open project as it was.
    std::optional<project::StoreError> refused;
    editor->panes().projects->createProject(folder, [&](std::optional<project::StoreError> error) { refused = error; });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, "project_exists");
    EXPECT_EQ(refused->message, "Choose a new project folder.");
    EXPECT_EQ(editor->session().store()->directory(), fs::canonical(folder));

    // Quitting releases the project; the next launch with --project shows it first in the recent list.
    ASSERT_TRUE(delegate->requestQuit(false));
    ASSERT_TRUE(wait_until([&] { return quitReplied.has_value(); }));
    EXPECT_TRUE(test_support::project_lockable_from_outside(folder));
    delegate.reset();

    auto next = std::make_unique<EditorWindow>();
    editor = next.get();
    delegate = std::make_unique<TessaryDelegate>(std::move(next));
    delegate->replyToTermination = [](bool) {};
    LaunchSettings settings = launch_settings();
    const LaunchSettings before = settings;
    settings.arguments = {"Tessary", "--fresh", "--project", folder.string()};
    set_launch_settings(settings);
    delegate->willFinishLaunching();
    delegate->didFinishLaunching();
    set_launch_settings(before);
    ASSERT_TRUE(wait_until([&] { return editor->snapshot() != nullptr; }));
    EXPECT_EQ(editor->header()->titleField()->text(), "Spring Interview");
    EXPECT_EQ(recent_project_paths(AppDefaults::current()).front(), fs::canonical(folder).string());
    EXPECT_EQ(recentProjectTitle(fs::canonical(folder).string(), AppDefaults::current()), "Spring Interview");
}

TEST_F(EditorWindowTest, InspectorVolumeThenRenameLandInOrderAndScreenshots) {
    const fs::path folder = createThroughNew("Clips.tessary");
    addClip();
    ASSERT_EQ(editor->snapshot()->plan().clips.size(), 1u);

    // Select the clip on the timeline; the inspector follows.
    TimelineView* timeline = editor->views().timeline;
    const QRectF band = timeline->itemRect("clip-1");
    ASSERT_FALSE(band.isEmpty());
    QTest::mouseClick(timeline, Qt::LeftButton, {}, band.center().toPoint());
    ASSERT_EQ(timeline->selectedClipIDs(), std::set<std::string>{"clip-1"});
    ASSERT_TRUE(editor->panes().inspector->controls()->volume()->isVisible());
    EXPECT_EQ(editor->panes().inspector->controls()->volumeValue()->text(), "100%");

    // A volume dragged on the slider, then a rename, queued back to back on the same snapshot. The title field
    // takes the focus first: waiting for it runs the event loop, which could let the volume edit land before
    // the rename is queued.
    focusTitle();
    ui::CalmSlider* slider = editor->panes().inspector->controls()->volume();
    slider->setSliderDown(true);
    slider->setValue(35);
    slider->setSliderDown(false);
    typeTitle("Clip Talk");
    EXPECT_EQ(editor->session().edits().localEdits().pending, 2);
    ASSERT_TRUE(
        wait_until([&] { return title_on_disk(folder) == "Clip Talk" && editor->session().edits().tail()->isDone(); }));
    const JsonValue project = project_file(folder);
    EXPECT_EQ(project.find("main")->as_array()[0].find("volume")->as_number(), 0.35);
    ASSERT_TRUE(wait_until_shown(*editor));
    EXPECT_EQ(editor->panes().inspector->controls()->volumeValue()->text(), "35%");
    EXPECT_EQ(editor->session().edits().editFailures(), 0);
    test_support::keep_screenshot(*delegate->window(), "editor-clip-selected");
    // Nothing in the inspector is cut: a worded control is as wide as its words, the sound toggle shows its symbol.
    for (QAbstractButton* control : {static_cast<QAbstractButton*>(editor->panes().inspector->controls()->picture()),
                                     static_cast<QAbstractButton*>(editor->panes().inspector->controls()->follow())}) {
        if (!control->isVisible()) continue;
        SCOPED_TRACE(control->text().toStdString());
        EXPECT_GE(control->width(), control->sizeHint().width());
    }
    ASSERT_TRUE(editor->panes().inspector->controls()->sound()->isVisible());
    EXPECT_LE(editor->panes().inspector->controls()->sound()->sizeHint().width(),
              editor->panes().inspector->controls()->sound()->width());
    EXPECT_GT(test_support::drawn_pixels(*delegate->window(), *editor->panes().inspector->controls()->sound()), 20);

    // A refused edit shows one failure notice with its button; the next edit still runs.
    editor->submitEdit({command(R"({"type":"set_volume","id":"no-such-clip","volume":0.5})")});
    editor->submitEdit({command(R"({"type":"rename","title":"After the failure"})")});
    ASSERT_TRUE(wait_until([&] { return title_on_disk(folder) == "After the failure"; }));
    ASSERT_TRUE(editor->panes().statusLine->failure().has_value());
    EXPECT_EQ(editor->session().edits().editFailures(), 1);
    EXPECT_TRUE(editor->header()->actionButton()->isVisible());
    EXPECT_EQ(editor->header()->actionButton()->text(), "OK");
    // A person sees it: its place in the window's picture changes when it is hidden.
    EXPECT_GT(test_support::drawn_pixels(*delegate->window(), *editor->header()->actionButton()), 20);
    test_support::keep_screenshot(*delegate->window(), "editor-failure-notice");
}

TEST_F(EditorWindowTest, OutsideRewriteShowsAndAnEditOverItIsCarriedOverItWithNothingLost) {
    const fs::path folder = createThroughNew("Outside.tessary");
    ASSERT_TRUE(wait_until(
        [&] { return editor->session().edits().tail() == nullptr || editor->session().edits().tail()->isDone(); }));

    // Another program rewrites project.json with a new title.
    JsonValue project = project_file(folder);
    project.as_object()["title"] = JsonValue("Written Elsewhere");
    test_support::write_file(folder / "project.json", *platform::write_json(project, platform::JsonStyle::pretty));
    ASSERT_TRUE(
        wait_until([&] { return editor->snapshot()->project.title == "Written Elsewhere"; }, std::chrono::seconds(5)));
    EXPECT_EQ(editor->header()->titleField()->text(), "Written Elsewhere");

    // An edit submitted over an outside change it has not seen is carried over it: the outside file is taken in
    // first, the edit lands on it, and Undo gives the outside version back.
    editor->panes().projects->setExternalCheckInterval(std::chrono::hours(1));
    project = project_file(folder);
    project.as_object()["title"] = JsonValue("Second Outside Title");
    test_support::write_file(folder / "project.json", *platform::write_json(project, platform::JsonStyle::pretty));
    std::optional<bool> applied;
    editor->submitEdit({command(R"({"type":"rename","title":"Local"})")}, std::nullopt, std::nullopt,
                       [&](bool ok) { applied = ok; });
    ASSERT_TRUE(wait_until([&] { return applied.has_value(); }));
    EXPECT_TRUE(*applied);
    ASSERT_TRUE(wait_until_shown(*editor));
    EXPECT_EQ(title_on_disk(folder), "Local");
    EXPECT_EQ(editor->snapshot()->project.title, "Local");
    EXPECT_FALSE(editor->panes().statusLine->failure().has_value());
    applied.reset();
    editor->session().undo([&](bool ok) { applied = ok; });
    ASSERT_TRUE(wait_until([&] { return applied.has_value(); }));
    EXPECT_TRUE(*applied);
    EXPECT_EQ(title_on_disk(folder), "Second Outside Title");
}

TEST_F(EditorWindowTest, QuitWaitsForQueuedEditsBeforeReleasingTheProject) {
    const fs::path folder = createThroughNew("Slow.tessary");
    std::atomic<int> commits = 0;
    std::atomic<bool> lockedThroughout = true;
    bool hooked = false;
    editor->session().store()->run(
        [&, folder](project::ProjectStore& store) {
            store.setFaultHook([&, folder](project::StoreFaultPoint point) -> project::Result<void> {
                if (point == project::StoreFaultPoint::beforeJournal) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    if (test_support::project_lockable_from_outside(folder)) lockedThroughout = false;
                }
                if (point == project::StoreFaultPoint::afterProject) ++commits;
                return {};
            });
        },
        [&] { hooked = true; });
    ASSERT_TRUE(wait_until([&] { return hooked; }));

    editor->submitEdit({command(R"({"type":"rename","title":"First"})")});
    editor->submitEdit({command(R"({"type":"rename","title":"Second"})")});
    ASSERT_TRUE(delegate->requestQuit(false));
    EXPECT_FALSE(test_support::project_lockable_from_outside(folder));
    ASSERT_TRUE(wait_until([&] { return quitReplied.has_value(); }));
    EXPECT_EQ(commits.load(), 2);
    EXPECT_TRUE(lockedThroughout.load());
    EXPECT_EQ(title_on_disk(folder), "Second");  // both landed, in submission order
    EXPECT_EQ(project_file(folder).find("revision")->as_uint64(), 2u);
    EXPECT_TRUE(test_support::project_lockable_from_outside(folder));
}

// Runs a program to its end with our environment but for `set` ("NAME=value" entries); its exit code, and what
// it wrote to its standard output and error in `said`.
int run_program(const fs::path& program, std::vector<std::string> arguments, const std::vector<std::string>& set,
                const fs::path& log, std::string* said = nullptr) {
    platform::SpawnRequest request;
    request.program = program.has_parent_path() ? program : platform::find_on_path(program.string()).value_or(program);
    request.arguments = std::move(arguments);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (std::ranges::none_of(set, [&](const std::string& own) { return own.starts_with(std::string(name) + "="); }))
            environment.emplace_back(text);
    }
    environment.insert(environment.end(), set.begin(), set.end());
    request.environment = std::move(environment);
    request.log =
        std::make_shared<const platform::UniqueFd>(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto status = platform::run_to_end(request);
    if (said) *said = test_support::read_file(log);
    return status.value_or(-1);
}

TEST_F(EditorWindowTest, ASecondProcessFindsTheProjectOpenElsewhereAndOpensNothing) {
    const fs::path folder = createThroughNew("Shared.tessary");
    const char* program = std::getenv("TESSARY_PROGRAM");
    ASSERT_NE(program, nullptr);
    std::string said;
    const int status =
        run_program(program, {"--defaults-suite", "editor.second", "--project", folder.string(), "--smoke-test"},
                    {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (temp.path() / "second-config").string()},
                    temp.path() / "second.log", &said);
    EXPECT_NE(said.find("“Shared” is already open elsewhere, so it wasn’t reopened"), std::string::npos) << said;
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(test_support::project_lockable_from_outside(folder));  // still ours

    const std::vector<std::string> flock{"-n", (folder / ".tessary" / "owner.lock").string(), "true"};
    EXPECT_NE(run_program("flock", flock, {}, temp.path() / "flock.log"), 0);

    bool closed = false;
    editor->close([&] { closed = true; });
    ASSERT_TRUE(wait_until([&] { return closed; }));
    EXPECT_EQ(run_program("flock", flock, {}, temp.path() / "flock.log"), 0);
}

QString status_text(EditorWindow& editor) { return editor.header()->statusLabel()->text(); }

// Makes a short, small video with a tone, with ffmpeg; its bytes.
std::string make_clip(const fs::path& path) {
    EXPECT_TRUE(make_test_clip(path, {.tone = true}));
    return test_support::read_file(path);
}

TEST_F(EditorWindowTest, CollectAssetsCopiesLinkedSourcesAndSaysSo) {
    const fs::path folder = createThroughNew("Collect.tessary");
    CommandState state;
    EXPECT_FALSE(editor->validate(Command{Action::collectAssets}, state));  // nothing to collect

    const fs::path tone = temp.path() / "tone.mp4";
    const std::string hash = project::digest(make_clip(tone));
    editor->submitEdit({command(R"({"type":"register_asset","asset":{"id":"a1","name":"tone.mp4","kind":"video",)"
                                R"("locator":{"kind":"external","path":")" +
                                tone.string() +
                                R"("},"duration":{"value":1,"timescale":5},"width":64,"height":48,"hasAudio":true,)"
                                R"("contentHash":")" +
                                hash + R"("}})")});
    ASSERT_TRUE(wait_until(
        [&] { return editor->snapshot()->project.assets.size() == 1 || editor->panes().statusLine->failure(); }));
    ASSERT_FALSE(editor->panes().statusLine->failure()) << editor->panes().statusLine->failure()->first.message;
    ASSERT_TRUE(editor->validate(Command{Action::collectAssets}, state));

    // A notice shown while the collection runs suppresses its completion message; the relink still lands.
    delegate->router().perform(CommandTarget::editor, Command{Action::collectAssets});
    editor->panes().statusLine->showNotice("Meanwhile", std::nullopt);
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.assets.front().locator.kind == "relative"; }));
    ASSERT_TRUE(wait_until([&] { return editor->session().storeTasks().running().empty(); }));
    EXPECT_EQ(status_text(*editor), "Meanwhile");
    const model::Locator locator = editor->snapshot()->project.assets.front().locator;
    EXPECT_TRUE(locator.path.starts_with("assets/" + hash)) << locator.path;
    EXPECT_EQ(test_support::read_file(folder / locator.path), test_support::read_file(tone));
    const JsonValue onDisk = project_file(folder).find("assets")->as_array()[0];
    EXPECT_EQ(onDisk.find("locator")->find("kind")->as_string(), "relative");
    EXPECT_FALSE(editor->validate(Command{Action::collectAssets}, state));  // collected: nothing more to do

    // Linked elsewhere again, the next collection says it is done.
    editor->submitEdit({command(R"({"type":"relink_asset","assetId":"a1","locator":{"kind":"external","path":")" +
                                tone.string() + R"("},"contentHash":")" + hash + R"("})")});
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.assets.front().locator.kind == "external"; }));
    editor->collectAssets();
    ASSERT_TRUE(wait_until([&] { return status_text(*editor) == "Assets collected in this project"; }));
    EXPECT_TRUE(wait_until([&] { return editor->snapshot()->project.assets.front().locator.kind == "relative"; }));
}

TEST_F(EditorWindowTest, StoreTaskFailureShowsOnlyInItsProjectAndClosingWaitsForIt) {
    createThroughNew("Tasks.tessary");
    // A failure in the same project: one notice worded for the operation.
    auto failed =
        editor->session().storeTasks().start(FailureNotice::Context::edit, [](editor::StoreTasks::Finish finish) {
            finish(project::StoreError{"missing_source", "The source is missing."});
        });
    ASSERT_TRUE(wait_until([&] { return failed->isDone(); }));
    ASSERT_TRUE(editor->panes().statusLine->failure().has_value());
    EXPECT_EQ(status_text(*editor).toStdString(), "A clip’s file is missing. Locate it, then try again.");
    editor->perform(Command{Action::dismissStatus});

    // A failure arriving after another project opened is dropped.
    editor::StoreTasks::Finish held;
    auto late = editor->session().storeTasks().start(
        FailureNotice::Context::edit, [&](editor::StoreTasks::Finish finish) { held = std::move(finish); });
    ASSERT_TRUE(wait_until([&] { return held != nullptr; }));
    auto second = std::make_shared<bool>(false);
    editor->panes().projects->createProject(temp.path() / "Other.tessary", [second](auto) { *second = true; });
    // The switch waits for the running operation before the new project is shown.
    QTest::qWait(200);
    EXPECT_FALSE(*second);
    held(std::nullopt);
    ASSERT_TRUE(wait_until([&] { return *second; }));
    auto after = editor->session().storeTasks().start(
        FailureNotice::Context::edit, [&](editor::StoreTasks::Finish finish) { held = std::move(finish); });
    ASSERT_TRUE(wait_until([&] { return editor->session().storeTasks().running().size() == 1 && held; }));
    const fs::path otherFolder = editor->session().store()->directory();
    editor->panes().projects->createProject(temp.path() / "Third.tessary", [](auto) {});
    // Closing waits for the running operation; the lock stays until it ends.
    bool closed = false;
    QTimer::singleShot(300, [&] {
        EXPECT_FALSE(closed);
        held(project::StoreError{"write_failed", "Failed."});
    });
    editor->close([&] { closed = true; });
    ASSERT_TRUE(wait_until([&] { return closed; }));
    EXPECT_TRUE(after->isDone());
    EXPECT_TRUE(late->isDone());
    EXPECT_TRUE(test_support::project_lockable_from_outside(otherFolder));
}

TEST_F(EditorWindowTest, PreviewDragShowsLiveAndSubmitsOneEditWhenReleased) {
    const fs::path folder = createThroughNew("Drag.tessary");
    addClip();
    const std::uint64_t revision = editor->snapshot()->project.revision;
    model::Transform placement = ClipAdjustment::defaultTransform();
    for (double x : {0.45, 0.35, 0.25}) {
        placement.x = x;
        editor->panes().preview->transform(PreviewSelection::clip("clip-1"), placement, false);
    }
    ASSERT_TRUE(editor->panes().preview->liveOverride().has_value());
    EXPECT_EQ(editor->panes().preview->liveOverride()->second.x, 0.25);
    QTest::qWait(100);
    EXPECT_EQ(project_file(folder).find("revision")->as_uint64(), revision);  // nothing sent during the drag

    editor->panes().preview->transform(PreviewSelection::clip("clip-1"), placement, true);
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.revision == revision + 1; }));
    EXPECT_TRUE(wait_until([&] { return project_file(folder).find("revision")->as_uint64() == revision + 1; }));
    EXPECT_EQ(project_file(folder).find("main")->as_array()[0].find("transform")->find("x")->as_number(), 0.25);
    EXPECT_EQ(editor->snapshot()->project.revision, revision + 1);

    // Resizing the captions halves their size; a refused placement takes the live override back.
    const double fontSize = editor->snapshot()->project.captionSettings.fontSize;
    editor->panes().preview->transform(PreviewSelection::captions(), {0.5, 0.7, 0.5, "fill", {}, {}}, true);
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.revision == revision + 2; }));
    EXPECT_EQ(editor->snapshot()->project.captionSettings.fontSize, std::max(std::min(fontSize, 16.0), fontSize / 2));
    EXPECT_EQ(editor->snapshot()->project.captionSettings.y, 0.7);

    // (The clip's file does not exist: the missing-source notice is up already, so the refusal is counted.)
    const int refusals = editor->session().edits().editFailures();
    editor->panes().preview->transform(PreviewSelection::clip("no-such-clip"), placement, false);
    editor->panes().preview->transform(PreviewSelection::clip("no-such-clip"), placement, true);
    ASSERT_TRUE(wait_until([&] { return editor->session().edits().editFailures() > refusals; }));
    EXPECT_TRUE(editor->panes().statusLine->failure().has_value());
    EXPECT_FALSE(editor->panes().preview->liveOverride().has_value());
}

TEST_F(EditorWindowTest, ImportStatusesDriveTheProgressLineAndNotices) {
    createThroughNew("Imports.tessary");
    auto status = [](std::string asset, std::string state, std::optional<std::string> message = std::nullopt) {
        return project::ImportStatus{std::move(asset), std::move(state), std::move(message), std::nullopt,
                                     std::nullopt};
    };
    // Two assets working: the line shows the one that reported last, then the other, then nothing.
    editor->handleImportStatus(status("B", "transcribing", "Transcribing B…"));
    editor->handleImportStatus(status("A", "extracting", "Reading A…"));
    EXPECT_EQ(status_text(*editor), "Reading A…");
    EXPECT_EQ(editor->views().transcript->statuses.at("A"), "Reading A…");
    editor->panes().statusLine->showNotice("Held back", 4.0);  // waits until no asset is working
    EXPECT_EQ(status_text(*editor), "Reading A…");
    editor->handleImportStatus(status("A", "complete"));
    EXPECT_EQ(status_text(*editor), "Transcribing B…");
    EXPECT_EQ(editor->views().transcript->statuses.at("A"), "Captions ready");
    editor->handleImportStatus(status("B", "complete"));
    EXPECT_EQ(status_text(*editor), "Held back");

    // Another flow's message is never overwritten by the progress line moving on.
    editor->handleImportStatus(status("A", "transcribing"));
    editor->handleImportStatus(status("B", "transcribing", "Transcribing B…"));
    editor->header()->showStatus("Something else");
    editor->handleImportStatus(status("B", "complete"));
    EXPECT_EQ(status_text(*editor), "Something else");
    editor->handleImportStatus(status("A", "noSpeech"));
    EXPECT_TRUE(editor->panes().statusLine->workingAssets().empty());

    // A failed asset shows its caption notice with Retry; a later non-working status withdraws it.
    project::ImportStatus failed = status("A", "failed", "The helper stopped.");
    failed.code = "speech_failed";
    editor->handleImportStatus(failed);
    ASSERT_TRUE(editor->panes().statusLine->failure().has_value());
    EXPECT_EQ(editor->panes().statusLine->failure()->first.recovery, FailureNotice::Recovery::retryTranscription);
    EXPECT_EQ(editor->header()->actionButton()->text(), "Retry");
    editor->handleImportStatus(status("A", "cancelled"));
    EXPECT_FALSE(editor->panes().statusLine->failure().has_value());
    EXPECT_EQ(status_text(*editor), "");

    // A finished import with left-out words shows the short headline for a while, the sentence as detail.
    const std::string notice = *project::omittedWordsNotice(3, true);
    editor->handleImportStatus(status("A", "complete", notice));
    EXPECT_EQ(status_text(*editor).toStdString(), *project::omittedWordsHeadline(notice));
    EXPECT_TRUE(editor->header()->statusLabel()->tip().value_or("").contains(QString::fromStdString(notice)));
}

TEST_F(EditorWindowTest, InspectorFollowsATextOverlayAndSendsItsAnimation) {
    const fs::path folder = createThroughNew("Inspector.tessary");
    addClip();
    std::optional<bool> added;
    editor->submitEdit(
        {command(R"({"type":"add_text","id":"T1","timeline":{"start":{"value":0,"timescale":1},)"
                 R"("end":{"value":2,"timescale":1}},"content":{"kind":"text","text":"Hello","fontSize":64,)"
                 R"("maxWidth":0.8,"elapsed":{"value":0,"timescale":1}},)"
                 R"("transform":{"x":0.5,"y":0.5,"scale":1,"fit":"fit"}})")},
        std::nullopt, std::nullopt, [&](bool applied) { added = applied; });
    ASSERT_TRUE(wait_until([&] { return added.has_value(); }));
    ASSERT_TRUE(*added) << editor->panes().statusLine->failure()->first.message;
    ASSERT_TRUE(wait_until_shown(*editor));
    const std::string overlayId = editor->snapshot()->project.overlays.at(0).id;

    ControlBar* bar = editor->panes().inspector->controls();
    editor->setSelection(overlayId);
    EXPECT_EQ(bar->picture()->text(), "Show text");
    EXPECT_EQ(bar->picture()->toolTip(), "Show or hide the selected text");
    EXPECT_FALSE(bar->sound()->isVisibleTo(bar));
    EXPECT_FALSE(bar->volume()->isVisibleTo(bar));
    EXPECT_TRUE(bar->animate()->isVisibleTo(bar));
    EXPECT_FALSE(bar->speed()->isVisibleTo(bar));  // no typing rate yet
    EXPECT_EQ(bar->animate()->currentText(), "No animation");
    EXPECT_EQ(bar->speed()->value(), 15);

    // Choosing Typewriter sends the slider's rate; the speed slider then shows.
    bar->animate()->setCurrentIndex(1);
    emit bar->animate()->activated(1);
    ASSERT_TRUE(
        wait_until([&] { return editor->snapshot()->project.overlays.at(0).content.typewriterCps.has_value(); }));
    EXPECT_EQ(*editor->snapshot()->project.overlays.at(0).content.typewriterCps, 15);
    EXPECT_TRUE(wait_until([&] {
        const JsonValue saved = project_file(folder);
        return saved.find("overlays")->as_array()[0].find("content")->find("typewriterCps") != nullptr;
    }));
    const JsonValue onDisk = project_file(folder).find("overlays")->as_array()[0];
    EXPECT_EQ(onDisk.find("content")->find("typewriterCps")->as_number(), 15);
    EXPECT_TRUE(bar->speed()->isVisibleTo(bar));
    EXPECT_EQ(bar->speed()->tip(), std::optional<QString>("Typing speed: 15 characters per second"));
    delegate->window()->activateWindow();
    editor->panes().inspector->revealAdjustmentControl(ClipAdjustment::Kind::typewriter);
    EXPECT_TRUE(wait_until([&] { return bar->speed()->hasFocus(); }, std::chrono::seconds(2)));

    // The clip shows its own controls; an id the project lacks shows none.
    editor->setSelection("clip-1");
    EXPECT_EQ(bar->picture()->text(), "Picture");
    EXPECT_TRUE(bar->sound()->isVisibleTo(bar));
    EXPECT_FALSE(bar->animate()->isVisibleTo(bar));
    editor->setSelection("no-such-item");
    EXPECT_FALSE(bar->picture()->isVisibleTo(bar));
    EXPECT_FALSE(bar->volume()->isVisibleTo(bar));
    EXPECT_EQ(bar->volumeValue()->text(), "100%");

    // Preview zoom stops at 100 % and at 25 %.
    QTest::mouseClick(bar->zoomInButton(), Qt::LeftButton);
    EXPECT_EQ(editor->panes().inspector->previewZoom(), 1);
    for (int i = 0; i < 8; ++i) bar->zoomOutButton()->click();
    EXPECT_EQ(editor->panes().inspector->previewZoom(), 0.25);
    EXPECT_EQ(bar->zoomLabel()->text(), "25%");
    EXPECT_FALSE(bar->zoomOutButton()->isEnabled());
    EXPECT_EQ(bar->zoomOutButton()->toolTip(), "Zoom preview out\n\nThe preview is at its smallest size");
}

TEST_F(EditorWindowTest, OpeningAProjectReconcilesItsImportsAndShowsTheirStatus) {
    const fs::path first = createThroughNew("Reconcile.tessary");
    addClip();  // placed by an edit, never imported: it has no import identity to transcribe from
    std::optional<std::optional<project::StoreError>> created, reopened;
    editor->panes().projects->createProject(temp.path() / "Elsewhere.tessary", [&](auto error) { created = error; });
    ASSERT_TRUE(wait_until([&] { return created.has_value(); }));
    ASSERT_FALSE(*created);
    EXPECT_TRUE(editor->views().transcript->statuses.empty());

    editor->panes().projects->openProject(first, [&](auto error) { reopened = error; });
    ASSERT_TRUE(wait_until([&] { return reopened.has_value(); }));
    ASSERT_FALSE(*reopened);
    ASSERT_TRUE(wait_until([&] { return editor->panes().statusLine->failedAssets().contains("a1"); }));
    EXPECT_EQ(status_text(*editor), "Add this clip again to make its captions");
    EXPECT_EQ(editor->views().transcript->statuses.at("a1"), "Add this clip again to make its captions");
    EXPECT_EQ(editor->header()->actionButton()->text(), "Choose Another File…");
}

TEST_F(EditorWindowTest, AProjectThatCannotBeOpenedSaysWhyWithItsButtonDrawn) {
    const fs::path damaged = temp.path() / "Damaged.tessary";
    fs::create_directories(damaged);
    { std::ofstream(damaged / "project.json") << "{\"schemaVersion\": 1, \"main\": ["; }
    // Handed in as a dropped or double-clicked project is.
    editor->receive(editor::IncomingMedia{.items = {}, .projects = {damaged.string()}, .images = {}});
    ASSERT_TRUE(wait_until([&] { return !status_text(*editor).isEmpty(); }));
    EXPECT_EQ(status_text(*editor).toStdString(),
              "This project’s file is damaged, so it can’t be opened. Choose another.");
    EXPECT_FALSE(editor->header()->actionButton()->text().isEmpty());
    EXPECT_GT(test_support::drawn_pixels(*delegate->window(), *editor->header()->actionButton()), 20);
    test_support::keep_screenshot(*delegate->window(), "editor-damaged-project");
}

TEST_F(EditorWindowTest, PlannedEditsApplyOnlyToTheProjectTheyWerePlannedFor) {
    using Outcome = project::Result<std::pair<editor::SnapshotPtr, editor::SnapshotPtr>>;
    auto planRename = [](std::string title) {
        return [title](const model::Snapshot& snapshot) -> project::Result<std::string> {
            return editor::encodeCommandBatch({command(R"({"type":"rename","title":")" + title + R"("})")},
                                              snapshot.project, std::nullopt, std::nullopt);
        };
    };
    auto run = [&](std::optional<QUuid> token, std::string title) {
        std::optional<Outcome> outcome;
        editor->applyPlannedEdit(token, planRename(std::move(title)), [&](Outcome result) { outcome = result; });
        EXPECT_TRUE(wait_until([&] { return outcome.has_value(); }));
        return outcome.value_or(std::unexpected(project::StoreError{"timeout", ""}));
    };
    // Before any project is open.
    EXPECT_EQ(run(std::nullopt, "x").error().code, "no_project");
    EXPECT_EQ(run(QUuid::createUuid(), "x").error().code, "other_project");

    const fs::path folder = createThroughNew("Planned.tessary");
    const std::optional<QUuid> token = editor->storeToken();
    ASSERT_TRUE(token.has_value());
    const Outcome applied = run(token, "Planned Title");
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(applied->first->project.title, "Planned");
    EXPECT_EQ(applied->second->project.title, "Planned Title");
    EXPECT_EQ(title_on_disk(folder), "Planned Title");
    EXPECT_EQ(editor->session().edits().localEdits().pending, 0);

    // Planned for a project that has since been replaced: refused, nothing queued.
    std::optional<std::optional<project::StoreError>> created;
    editor->panes().projects->createProject(temp.path() / "Next.tessary", [&](auto error) { created = error; });
    ASSERT_TRUE(wait_until([&] { return created.has_value(); }));
    EXPECT_NE(editor->storeToken(), token);
    EXPECT_EQ(run(token, "Stale").error().code, "other_project");
    EXPECT_EQ(editor->session().edits().localEdits().pending, 0);
    EXPECT_EQ(title_on_disk(folder), "Planned Title");
}

TEST_F(EditorWindowTest, PlayMovesThePlayheadThroughARealClip) {
    createThroughNew("Play.tessary");
    CommandState state;
    EXPECT_FALSE(editor->validate(Command{Action::togglePlayback}, state));  // an empty reel does not play
    ASSERT_NO_FATAL_FAILURE(appendRealClip("clip-play"));

    // The reel is prepared off the main thread; then Play is offered and moves the playhead to the end.
    ASSERT_TRUE(wait_until([&] { return editor->validate(Command{Action::togglePlayback}, state); }));
    EXPECT_EQ(state.title, "Play");
    const int clockAt = editor->views().root->clockLabel()->x();
    delegate->router().perform(CommandTarget::editor, Command{Action::togglePlayback});
    EXPECT_TRUE(editor->views().playback->isPlaying());
    QApplication::processEvents();
    EXPECT_EQ(editor->views().root->playButton()->text(), "Pause");
    EXPECT_EQ(editor->views().root->clockLabel()->x(), clockAt) << "the clock stays where it was";
    (void)editor->validate(Command{Action::togglePlayback}, state);
    EXPECT_EQ(state.title, "Pause");
    ASSERT_TRUE(wait_until([&] { return !editor->views().playback->isPlaying(); }, std::chrono::seconds(20)));
    EXPECT_GT(editor->views().playhead, 0.9);
    EXPECT_EQ(editor->views().timeline->playhead(), editor->views().playhead);
}

TEST_F(EditorWindowTest, AddedTextShowsInThePausedPreviewAtOnce) {
    createThroughNew("Text.tessary");
    ASSERT_NO_FATAL_FAILURE(appendRealClip("clip-text"));
    PreviewView& preview = *editor->views().playback->view();
    ASSERT_TRUE(wait_until([&] { return preview.composition() != nullptr && !preview.isPreparing(); }));
    editor->views().timeline->onSeek(0.517, false);                       // a click on the ruler, inside frame 15
    ASSERT_TRUE(wait_until([&] { return preview.shownFrame() == 15; }));  // 30 frames a second
    const auto picture = [&] { return preview.grab(preview.videoRect().toAlignedRect()).toImage(); };
    const QImage before = picture();

    // Paused, Add Text: the new composition's frame is drawn with the text, without moving the playhead.
    const auto shown = preview.composition();
    editor->panes().edits->addText();
    ASSERT_TRUE(wait_until([&] {
        return editor->snapshot()->project.overlays.size() == 1 && preview.composition() != shown &&
               !preview.isPreparing();
    }));
    EXPECT_TRUE(wait_until([&] { return test_support::differ(picture(), before); }, std::chrono::seconds(5)))
        << "the paused picture still shows no text";
    test_support::keep_picture(picture(), "preview-added-text");
    EXPECT_EQ(preview.shownFrame(), 15);  // the same frame, now with the text
    EXPECT_DOUBLE_EQ(editor->views().playhead, 0.517);
}

TEST_F(EditorWindowTest, ThePreviewSelectsTheClipAndFollowSubjectFindsItsSubject) {
    const fs::path folder = createThroughNew("Follow.tessary");
    ASSERT_NO_FATAL_FAILURE(appendRealClip("clip-follow"));
    PreviewView& preview = *editor->views().playback->view();
    ASSERT_TRUE(wait_until([&] { return preview.composition() != nullptr && !preview.isPreparing(); }));
    EXPECT_NE(preview.parentWidget(), nullptr);  // placed in the preview area

    // A click on the picture selects the clip under the playhead; its inspector offers Follow Subject (a wide
    // clip filling a portrait frame shows a crop that can move).
    QTest::mouseClick(&preview, Qt::LeftButton, {}, preview.videoRect().center().toPoint());
    QCheckBox* follow = editor->panes().inspector->controls()->follow();
    ASSERT_FALSE(follow->isHidden());
    EXPECT_TRUE(follow->isEnabled());
    EXPECT_FALSE(follow->isChecked());
    EXPECT_EQ(follow->toolTip(), "Keep the clip’s main subject in the frame instead of a fixed crop");

    // Turning it on edits the clip's placement; the subject is then searched for once, and its track arrives
    // as a new composition.
    const auto before = editor->views().playback->composition();
    const std::uint64_t analyses = editor::subject_analysis_count();
    follow->click();
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.main[0].transform.reframe == "subject"; }))
        << (editor->panes().statusLine->failure() ? editor->panes().statusLine->failure()->first.message
                                                  : std::string("no failure shown"));
    ASSERT_TRUE(
        wait_until([&] { return editor->views().playback->subjectTracks().contains("m1"); }, std::chrono::seconds(60)));
    EXPECT_TRUE(editor->views().playback->subjects().analyzing().empty());
    ASSERT_TRUE(wait_until([&] {
        const auto now = editor->views().playback->composition();
        return now && now != before && now->followingSubject().contains("clip-follow") &&
               !editor->views().playback->isPreparing();
    }));
    EXPECT_TRUE(follow->isChecked());
    EXPECT_EQ(editor::subject_analysis_count(), analyses + 1);

    // The track is kept in the project folder: opened again, the project follows the subject from its first
    // preparation on, and the source is not analysed a second time.
    std::optional<std::optional<project::StoreError>> switched;
    editor->panes().projects->createProject(temp.path() / "Elsewhere.tessary", [&](auto error) { switched = error; });
    ASSERT_TRUE(wait_until([&] { return switched.has_value(); }));
    std::optional<std::optional<project::StoreError>> reopened;
    editor->panes().projects->openProject(folder, [&](auto error) { reopened = error; });
    ASSERT_TRUE(wait_until([&] { return reopened.has_value(); }));
    ASSERT_FALSE(reopened->has_value()) << (*reopened)->message;
    ASSERT_TRUE(wait_until([&] {
        const auto now = editor->views().playback->composition();
        return now && now->followingSubject().contains("clip-follow") && !editor->views().playback->isPreparing();
    }));
    EXPECT_TRUE(editor->views().playback->subjects().requested().empty()) << "nothing was missing";
    EXPECT_EQ(editor::subject_analysis_count(), analyses + 1);
}

TEST_F(EditorWindowTest, AnEditThatKeepsWhatPlaysKeepsThePreparedPreviewAndItsSourceChecks) {
    createThroughNew("Keep.tessary");
    ASSERT_NO_FATAL_FAILURE(appendRealClip("clip-keep"));
    PreviewPlayback& playback = *editor->views().playback;
    ASSERT_TRUE(wait_until([&] { return playback.composition() && !playback.isPreparing(); }));
    const auto prepared = playback.composition();
    const std::uint64_t preparations = playback.preparations();
    const auto edit = [&](model::CommandDictionary command) {
        std::optional<bool> applied;
        editor->submitEdit({std::move(command)}, std::nullopt, std::nullopt, [&](bool done) { applied = done; });
        ASSERT_TRUE(wait_until([&] { return applied.has_value(); }));
        ASSERT_TRUE(*applied);
        ASSERT_TRUE(wait_until_shown(*editor));
    };
    const auto rename = [](std::string title) {
        return model::CommandDictionary{{"type", JsonValue("rename")}, {"title", JsonValue(std::move(title))}};
    };

    // A new title is a new revision, yet nothing that plays changed: the composition stays, confirmed for it.
    ASSERT_NO_FATAL_FAILURE(edit(rename("Kept")));
    // The confirmation reaches playback through the main queue, later than the edit on a loaded machine; the
    // pause after it lets a wrongful second preparation show.
    EXPECT_TRUE(wait_until([&] { return playback.preparedRevision() == editor->snapshot()->project.revision; }));
    QTest::qWait(50);
    EXPECT_EQ(playback.preparations(), preparations);
    EXPECT_EQ(playback.composition(), prepared);
    EXPECT_FALSE(playback.isPreparing());
    EXPECT_EQ(playback.preparedRevision(), editor->snapshot()->project.revision);

    // Moving the picture changes what plays: prepared once more.
    ASSERT_NO_FATAL_FAILURE(edit(model::CommandDictionary{
        {"type", JsonValue("set_transform")},
        {"id", JsonValue("clip-keep")},
        {"transform", model::to_json(model::Transform{0.4, 0.5, 1, "fill", std::nullopt, std::nullopt})}}));
    ASSERT_TRUE(wait_until([&] { return playback.composition() != prepared && !playback.isPreparing(); }));
    EXPECT_EQ(playback.preparations(), preparations + 1);

    // Without a preparation a file that went away is still noticed: the kept composition's sources are checked.
    fs::remove(temp.path() / "clip-keep.mp4");
    ASSERT_NO_FATAL_FAILURE(edit(rename("Gone")));
    EXPECT_TRUE(wait_until([&] { return editor->panes().sources->missingMarks().contains("m1"); }));
}

// An edit shows in the transcript first, as soon as the plan's transcript parts are read, and in the window's
// other views once the whole plan is: the transcript is never behind them, and then every view holds the one
// snapshot, laid out as a view given it afresh lays it out.
TEST_F(EditorWindowTest, AnEditShowsInTheTranscriptNoLaterThanInTheOtherViews) {
    createThroughNew("Shown.tessary");
    ASSERT_NO_FATAL_FAILURE(appendRealClip("clip-a"));
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.main.size() == 1; }));
    const TranscriptView& transcript = *editor->views().transcript;
    const std::uint64_t before = editor->snapshot()->project.revision;
    editor->submitEdit({model::CommandDictionary{{"type", JsonValue("rename")}, {"title", JsonValue("Renamed")}}});
    bool behind = false;
    ASSERT_TRUE(wait_until([&] {
        behind = behind || transcript.snapshot()->project.revision < editor->snapshot()->project.revision;
        return editor->snapshot()->project.revision > before;
    }));
    EXPECT_FALSE(behind);
    const editor::SnapshotPtr shown = editor->snapshot();
    EXPECT_EQ(transcript.snapshot(), shown);
    EXPECT_EQ(editor->views().timeline->snapshot(), shown);
    TranscriptView fresh;
    fresh.resize(transcript.size());
    fresh.setSnapshot(shown);
    EXPECT_EQ(transcript.model().items, fresh.model().items);
    EXPECT_EQ(transcript.layout().headings(), fresh.layout().headings());
}

TEST_F(EditorWindowTest, AnEditFailingBeforeItsJournalNeverShowsItsPreparedTranscript) {
    createThroughNew("Journal.tessary");
    ASSERT_NO_FATAL_FAILURE(appendRealClip("clip-a"));
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.main.size() == 1; }));
    bool hooked = false;
    editor->session().store()->run(
        [](project::ProjectStore& store) {
            store.setFaultHook([failed = false](project::StoreFaultPoint point) mutable -> project::Result<void> {
                if (point != project::StoreFaultPoint::beforeJournal || std::exchange(failed, true)) return {};
                return std::unexpected(project::StoreError{"file_error", "The disk is full."});
            });
        },
        [&] { hooked = true; });
    ASSERT_TRUE(wait_until([&] { return hooked; }));

    const TranscriptView& transcript = *editor->views().transcript;
    editor->submitEdit({model::CommandDictionary{{"type", JsonValue("rename")}, {"title", JsonValue("Lost")}}});
    editor->submitEdit({model::CommandDictionary{{"type", JsonValue("rename")}, {"title", JsonValue("Kept")}}});
    bool lostShown = false;
    ASSERT_TRUE(wait_until([&] {
        lostShown =
            lostShown || transcript.snapshot()->project.title == "Lost" || editor->snapshot()->project.title == "Lost";
        return editor->snapshot()->project.title == "Kept";
    }));
    EXPECT_FALSE(lostShown);
    EXPECT_EQ(transcript.snapshot(), editor->snapshot());
    ASSERT_TRUE(editor->panes().statusLine->failure().has_value());
    EXPECT_NE(editor->panes().statusLine->failure()->first.message.find("The disk is full"), std::string::npos);
}

}  // namespace
}  // namespace tessary::app
