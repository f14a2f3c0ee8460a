#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/kit/models/app_defaults.hpp"

namespace tessary::app {

// The small record that brings the editor back to the same project, playhead and left pane at the next launch.
struct EditorRestorationState {
    enum class Pane { transcript, library };

    int version = 1;
    std::optional<std::string> projectPath;  // absolute path of the open project folder; absent with no project open
    double playhead = 0;                     // seconds on the edited timeline
    Pane pane = Pane::transcript;

    // The JSON text {"version","projectPath"?,"playhead","pane"}; nothing when the playhead is not finite.
    [[nodiscard]] std::optional<std::string> write() const;

    // The record in `json`, or nothing when it is not JSON, a required key is missing or mistyped, the pane is
    // unknown or the version is not 1. A relative or empty project path reads as absent; a non-finite or
    // negative playhead reads as 0. Unknown keys are ignored.
    [[nodiscard]] static std::optional<EditorRestorationState> read(const std::string& json);

    friend bool operator==(const EditorRestorationState&, const EditorRestorationState&) = default;
};

// The settings key under which the record's bytes are kept.
inline constexpr const char* kEditorStateKey = "TessaryEditorState";

// What the application opens at launch.
struct LaunchChoice {
    enum class Kind { open, restore, nothing };
    Kind kind = Kind::nothing;
    std::string path;                             // the project folder for open and restore
    std::optional<EditorRestorationState> state;  // for restore

    friend bool operator==(const LaunchChoice&, const LaunchChoice&) = default;
};

namespace LaunchRestoration {

// First rule that applies: "--project <path>" opens that path; "--smoke-test" or "--fresh" opens nothing;
// a restored state restores its project (nothing without a project path); else the most recent project.
[[nodiscard]] LaunchChoice choice(const Arguments& arguments, const std::optional<EditorRestorationState>& restored,
                                  const std::vector<std::string>& recent);

}  // namespace LaunchRestoration

}  // namespace tessary::app
