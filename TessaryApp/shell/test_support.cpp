/*
 * Gives shell tests a real editor window to drive, along with the projects, clips, assets and
 * colours they feed it. A registered application environment installs throwaway settings before
 * the tests and drops them afterwards. A test launches a delegate that owns its editor window,
 * lets work proceed through wait_until, which runs the event loop on the calling thread, and
 * closes the window the same way. Creating a project chains two waits, first for the store's
 * answer and then for the caption look, so the caller goes on with a settled editor.
 */
#include "TessaryApp/shell/test_support.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include "TessaryApp/editor/project_services.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "platform/sha256.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/test_application.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

// The process id keeps test programs that run side by side out of each other's folder, and it
// stays the same between set-up and clean-up, so both name the same folder.
QString settings_folder() {
    return QDir::tempPath() + "/tessary-app-test-" + QString::number(QCoreApplication::applicationPid());
}

// The settings stores every shell test runs with, installed once the application object exists. Their folder goes
// once the last test is done: the stores first, since a store writes what it holds when it is dropped.
[[maybe_unused]] const auto* const kShellEnvironment = test_support::add_application_environment(
    "tessary_app_test",
    [] {
        // A folder left by an earlier process with the same id goes first; otherwise its settings
        // would be read into this run.
        const QString folder = settings_folder();
        QDir(folder).removeRecursively();
        AppDefaults::install(SettingsStore::open(folder + "/standard.json", SettingsStore::Access::writable), nullptr);
        LaunchSettings settings;
        settings.arguments = {"Tessary", "--fresh"};
        set_launch_settings(settings);
    },
    [] {
        AppDefaults::install(nullptr, nullptr);
        QDir(settings_folder()).removeRecursively();
    });

}  // namespace

// The condition is tested before the clock, so one that already holds gives true without running a
// single event. The limit is checked between rounds, so a slow event handler can carry the wait
// past it.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from spinning and leaves time to the worker threads whose results it waits for.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::unique_ptr<TessaryDelegate> launch_editor_window(EditorWindow*& editor, Launch launch,
                                                      const std::function<void(TessaryDelegate&)>& before_show) {
    auto owned = std::make_unique<EditorWindow>();
    // Taken before ownership moves into the delegate, after which `owned` is empty. The pointer is
    // good for as long as the delegate lives.
    editor = owned.get();
    auto delegate = std::make_unique<TessaryDelegate>(std::move(owned));
    delegate->willFinishLaunching();
    if (before_show) before_show(*delegate);
    // This path returns without the show and activation below: what appears on screen is left to
    // didFinishLaunching.
    if (launch == Launch::finished) {
        delegate->didFinishLaunching();
        return delegate;
    }
    delegate->window()->show();
    delegate->window()->activateWindow();
    (void)QTest::qWaitForWindowActive(delegate->window());
    return delegate;
}

bool close_editor_window(std::unique_ptr<TessaryDelegate>& delegate, EditorWindow* editor) {
    bool closed = false;
    editor->close([&] { closed = true; });
    // The answer is kept before the delegate goes, because dropping the delegate destroys the
    // editor; the caller's `editor` pointer must not be used after this function.
    const bool done = wait_until([&] { return closed; });
    delegate.reset();
    return done;
}

void LaunchedWindowTest::SetUp() { delegate = launch_editor_window(editor); }

void LaunchedWindowTest::TearDown() { EXPECT_TRUE(close_editor_window(delegate, editor)); }

std::string wait_for_first_caption_look(EditorWindow& editor) {
    // Once open, the session looks on its services' worker for clips still owed captions. Were that look still to
    // come when a test adds a clip with sound, it would start the clip's captions at a moment the machine's load
    // decides, and their notices would land among what the test watches. A look asked for after the session's own
    // (main-thread posts run in order, the worker runs its calls in order) ends after it.
    auto looked = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        qApp,
        [&editor, looked] {
            // The flag is shared because the answer may come after the wait has given up and this
            // frame is gone. The result is ignored: a look that failed has ended too.
            editor.session().services()->reconcile([looked](const project::Result<void>&) { *looked = true; });
        },
        Qt::QueuedConnection);
    if (!wait_until([&] { return *looked; })) return "the opened project's first look for captions never ended";
    return std::string();
}

bool wait_until_shown(EditorWindow& editor) {
    return wait_until([&] {
        const editor::SnapshotPtr newest = editor.session().snapshot();
        const editor::SnapshotPtr& shown = editor.snapshot();
        // The ids are compared first because revisions count per project: a window still showing
        // an old project at revision 12 would otherwise pass for a new one at revision 3. Within
        // one project a later revision than the one asked about also counts.
        return !newest || (shown && shown->project.id == newest->project.id &&
                           shown->project.revision >= newest->project.revision);
    });
}

std::string create_project(EditorWindow& editor, const std::filesystem::path& folder) {
    // Two layers tell three states apart: outer empty means no answer yet, outer set with inner
    // empty means the project was created, and both set means the store refused.
    std::optional<std::optional<project::StoreError>> created;
    editor.panes().projects->createProject(folder, [&](auto error) { created = error; });
    if (!wait_until([&] { return created.has_value(); })) return "no answer from the store in time";
    if (*created) return (*created)->message;
    return wait_for_first_caption_look(editor);
}

void collect_statuses(EditorWindow& editor, std::vector<std::string>& statuses) {
    // The editor is the connection's context, so the connection ends with it; `statuses` is held
    // by reference and must live at least that long.
    QObject::connect(editor.header(), &TitleHeader::statusShown, &editor,
                     [&statuses](const QString& text) { statuses.push_back(text.toStdString()); });
}

PrivateRuntimeFolder::PrivateRuntimeFolder() : TemporaryFolder("tessary-runtime", test_support::FolderPlace::memory) {
    ::chmod(path().c_str(), 0700);
    // Copied into a string, since the setenv below may invalidate the pointer getenv gave. A
    // variable that was not set leaves m_old empty.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_old = old;
    ::setenv("XDG_RUNTIME_DIR", path().c_str(), 1);
}

PrivateRuntimeFolder::~PrivateRuntimeFolder() {
    // This runs before the base class's destructor, so the variable stops naming the folder first.
    // A variable that was unset is removed again rather than left empty.
    if (m_old)
        ::setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

bool make_test_clip(const std::filesystem::path& path, const TestClip& clip) {
    // The error is not looked at: without the folder ffmpeg cannot write its output, and the
    // result reports that.
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // to_string writes six decimals, so the default clip's input reads
    // "testsrc=size=64x48:rate=10:duration=0.200000", which is two frames.
    const std::string seconds = std::to_string(clip.seconds);
    std::vector<std::string> arguments{
        "ffmpeg", "-v",
        "error",  "-y",
        "-f",     "lavfi",
        "-i",     clip.pattern + "=size=" + clip.size + ":rate=" + std::to_string(clip.rate) + ":duration=" + seconds};
    // ffmpeg applies options to the next file named, so the second input has to come before the
    // output's codec options.
    if (clip.tone) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds});
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    if (clip.tone) arguments.insert(arguments.end(), {"-c:a", "aac", "-shortest"});

    // Made once a run (run_tool): the tests ask for the same few clips dozens of times.
    arguments.push_back(path.string());
    return media::testing::run_tool(arguments);
}

std::optional<model::Asset> imported_asset(const std::filesystem::path& path, const std::string& id) {
    auto probed = media::MediaProbe().probe(path.string(), id, false, std::nullopt);
    if (!probed) return std::nullopt;
    model::Asset asset = probed->asset;
    // Replaces the probe's locator with the path exactly as given, not one relative to a project
    // folder.
    asset.locator = model::Locator{"external", path.string()};
    asset.contentHash = platform::sha256_hex(test_support::read_file(path));
    return asset;
}

QPalette dark_desktop_palette() {
    // Starting from the current palette keeps the roles not set here. setColor without a group
    // sets active, inactive and disabled alike, so disabled text has the same colour as enabled
    // text.
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return dark;
}

}  // namespace tessary::app
