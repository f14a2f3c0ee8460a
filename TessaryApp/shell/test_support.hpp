#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPalette>

#include <gtest/gtest.h>

#include "TessaryApp/kit/models/command_router.hpp"
#include "project-model/asset.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {

class EditorWindow;
class TessaryDelegate;

// Runs the event loop until `done` holds or the time is up; whether it held.
[[nodiscard]] bool wait_until(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(20));

// How far launch_editor_window goes: `window` shows the window and makes it active (offscreen that is at
// once); `finished` runs the whole launch as well (menus, speech model, the project the launch opens).
enum class Launch { window, finished };

// A delegate over a new editor controller, launched as the program launches it; `editor` is set to the
// controller the delegate owns. `before_show` runs once the window exists, before it is shown.
[[nodiscard]] std::unique_ptr<TessaryDelegate> launch_editor_window(
    EditorWindow*& editor, Launch launch = Launch::window,
    const std::function<void(TessaryDelegate&)>& before_show = {});

// Closes the editor, waits until it has closed, then ends the delegate (also when it did not close in time);
// whether it closed.
[[nodiscard]] bool close_editor_window(std::unique_ptr<TessaryDelegate>& delegate, EditorWindow* editor);

// A test of the real window: one launched before each test and closed after it (the test fails when it does
// not close in time), with a temporary folder that outlives it.
class LaunchedWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    test_support::TemporaryFolder temp;
    EditorWindow* editor = nullptr;
    std::unique_ptr<TessaryDelegate> delegate;
};

// Waits until the just opened project's first look for clips owed captions has ended, so that captions of a clip a
// test adds next start from that clip's own edit: empty once it ended, else what went wrong.
[[nodiscard]] std::string wait_for_first_caption_look(EditorWindow& editor);

// Runs the event loop until the window shows the open project as its session last received it: the window shows
// an edit once its views are prepared, which on a loaded machine comes after the edit's completion. Whether it did
// in time; at once when no project is open.
[[nodiscard]] bool wait_until_shown(EditorWindow& editor);

// Creates a project in `folder` through the window's project pane and waits for the store's answer and the new
// project's first look for captions: empty once it is open, else what went wrong (the store's message, or that no
// answer came in time).
[[nodiscard]] std::string create_project(EditorWindow& editor, const std::filesystem::path& folder);

// Collects, in order, the status texts the window's title header shows from now on.
void collect_statuses(EditorWindow& editor, std::vector<std::string>& statuses);

// A private runtime folder (XDG_RUNTIME_DIR: in memory, only its owner may enter) for as long as it lives, as
// a desktop session gives one; the earlier value comes back when it is dropped.
class PrivateRuntimeFolder : public test_support::TemporaryFolder {
public:
    PrivateRuntimeFolder();
    ~PrivateRuntimeFolder();

private:
    std::optional<std::string> m_old;
};

// A small H.264 clip (yuv420p) made by ffmpeg from one of its test patterns, optionally with a 440 Hz tone as
// AAC sound of the same length. A clip with no sound gives captions nothing to do.
struct TestClip {
    std::string size = "64x48";
    int rate = 10;
    double seconds = 0.2;
    bool tone = false;
    // "testsrc2" gives other pictures than "testsrc", for a file recorded again under the same name.
    std::string pattern = "testsrc";
};

// Writes the clip at `path` (its folder made when missing); whether ffmpeg made it.
[[nodiscard]] bool make_test_clip(const std::filesystem::path& path, const TestClip& clip = {});

// The asset of the media file at `path`, probed as asset `id` and recorded as an import records it (its file as
// an outside locator, its content hash); none when the probe fails.
[[nodiscard]] std::optional<model::Asset> imported_asset(const std::filesystem::path& path, const std::string& id);

// The application's palette as a dark desktop theme gives it (window, text, base and button colours): for
// screenshots and colour checks of the hand-drawn parts in the dark.
[[nodiscard]] QPalette dark_desktop_palette();

// An editor responder for view tests: everything enabled unless told otherwise; reports one current preset.
class FakeEditor final : public CommandResponder {
public:
    bool respondsTo(Action) const override { return true; }
    bool validate(const Command& command, CommandState& state) override {
        if (command.action == Action::chooseOutputFormat)
            state.checked = currentPreset && command.representedObject == currentPreset;
        return enabled;
    }
    void perform(const Command& command) override { performed.push_back(command); }

    bool enabled = true;
    std::optional<std::string> currentPreset;
    std::vector<Command> performed;
};

}  // namespace tessary::app
