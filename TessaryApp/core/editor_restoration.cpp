/*
 * Saves the editor's state as one JSON record, reads it back, and decides what a launch opens.
 * read() refuses a record whose required fields are absent or of the wrong type, but merely drops
 * a path or playhead value it can't use. LaunchRestoration::choice takes such a state, or none,
 * and weighs it against the arguments and the recent projects.
 */
#include "TessaryApp/core/editor_restoration.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tessary::app {

using Json = nlohmann::json;

std::optional<std::string> EditorRestorationState::write() const {
    // JSON has no number for NaN or infinity; the library would write null, which read() refuses.
    if (!std::isfinite(playhead)) return std::nullopt;
    Json record = Json::object();
    record["version"] = version;
    if (projectPath) record["projectPath"] = *projectPath;
    record["playhead"] = playhead;
    record["pane"] = pane == Pane::library ? "library" : "transcript";
    return record.dump();
}

std::optional<EditorRestorationState> EditorRestorationState::read(const std::string& json) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // fails the next check.
    const Json record = Json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) return std::nullopt;
    const auto version = record.find("version");
    const auto playhead = record.find("playhead");
    const auto pane = record.find("pane");
    if (version == record.end() || !version->is_number_integer()) return std::nullopt;
    if (playhead == record.end() || !playhead->is_number()) return std::nullopt;
    if (pane == record.end() || !pane->is_string()) return std::nullopt;

    EditorRestorationState state;
    const std::string& pane_text = pane->get_ref<const std::string&>();
    if (pane_text == "library")
        state.pane = Pane::library;
    else if (pane_text != "transcript")
        return std::nullopt;
    // Compared as an integer: 1 passes, while 1.0 was already refused above as a floating-point
    // number.
    if (version->get<std::int64_t>() != 1) return std::nullopt;

    if (const auto path = record.find("projectPath"); path != record.end()) {
        if (!path->is_string()) return std::nullopt;
        const std::string& text = path->get_ref<const std::string&>();
        // An empty or relative path doesn't fail the read; the state just comes back without a
        // project.
        if (!text.empty() && text.front() == '/') state.projectPath = text;
    }
    const double seconds = playhead->get<double>();
    // A negative playhead such as -3 becomes 0.
    state.playhead = std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
    return state;
}

namespace LaunchRestoration {

// The first match wins: "--project" with a value, then the flags for an empty start, then the
// restored state, then the newest recent entry.
LaunchChoice choice(const Arguments& arguments, const std::optional<EditorRestorationState>& restored,
                    const std::vector<std::string>& recent) {
    const auto project = std::ranges::find(arguments, std::string_view("--project"));
    // A trailing "--project" without a value is ignored and the later rules decide.
    if (project != arguments.end() && std::next(project) != arguments.end())
        return {LaunchChoice::Kind::open, *std::next(project), std::nullopt};
    if (has_argument(arguments, "--smoke-test") || has_argument(arguments, "--fresh")) return {};
    if (restored) {
        // A restored state without a project gives the default choice and does not fall through to
        // the recent list.
        if (!restored->projectPath) return {};
        return {LaunchChoice::Kind::restore, *restored->projectPath, restored};
    }
    if (!recent.empty()) return {LaunchChoice::Kind::open, recent.front(), std::nullopt};
    return {};
}

}  // namespace LaunchRestoration

}  // namespace tessary::app
