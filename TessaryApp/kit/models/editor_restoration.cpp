/*
 * Turns the editor's saved state into JSON text and back, and decides what to open at launch.
 * Reading rejects a record whose structure is wrong but repairs a bad path or playhead, so one odd
 * value does not lose the rest. The launch choice takes the already parsed state along with the
 * arguments and the recent projects, and does no reading itself.
 */
#include "TessaryApp/kit/models/editor_restoration.hpp"

#include <algorithm>
#include <cmath>

#include "platform/json/json_value.hpp"

namespace tessary::app {

using platform::JsonValue;

std::optional<std::string> EditorRestorationState::write() const {
    // JSON has no spelling for infinity or NaN, so such a playhead yields no record at all.
    if (!std::isfinite(playhead)) return std::nullopt;
    JsonValue::Object record{
        {"version", version}, {"playhead", playhead}, {"pane", pane == Pane::library ? "library" : "transcript"}};
    if (projectPath) record.emplace("projectPath", *projectPath);
    auto text = platform::write_json(record, platform::JsonStyle::compact);
    if (!text) return std::nullopt;  // cannot happen: the only float was checked above
    return std::move(*text);
}

std::optional<EditorRestorationState> EditorRestorationState::read(const std::string& json) {
    const auto parsed = platform::parse_json(json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const JsonValue& record = *parsed;
    const JsonValue* version = record.find("version");
    const JsonValue* playhead = record.find("playhead");
    const JsonValue* pane = record.find("pane");
    if (version == nullptr || !version->is_integer()) return std::nullopt;
    if (playhead == nullptr || !playhead->is_number()) return std::nullopt;
    if (pane == nullptr || !pane->is_string()) return std::nullopt;

    EditorRestorationState state;
    const std::string& pane_text = pane->as_string();
    if (pane_text == "library")
        state.pane = Pane::library;
    else if (pane_text != "transcript")
        return std::nullopt;
    // The unsigned test comes first so that as_uint64 is reached only for a non-negative integer;
    // a version of -1 is rejected here.
    if (!version->is_unsigned() || version->as_uint64() != 1) return std::nullopt;

    if (const JsonValue* path = record.find("projectPath")) {
        if (!path->is_string()) return std::nullopt;
        const std::string& text = path->as_string();
        // A path that is not absolute leaves projectPath unset while the pane and playhead are
        // still restored.
        if (!text.empty() && text.front() == '/') state.projectPath = text;
    }
    const double seconds = playhead->as_number();
    // A playhead of -2.5 becomes 0, while 12.5 is kept.
    state.playhead = std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
    return state;
}

namespace LaunchRestoration {

LaunchChoice choice(const Arguments& arguments, const std::optional<EditorRestorationState>& restored,
                    const std::vector<std::string>& recent) {
    const auto project = std::ranges::find(arguments, std::string_view("--project"));
    // A "--project" that is the last argument has no path after it, so it is ignored and the later
    // rules decide.
    if (project != arguments.end() && std::next(project) != arguments.end())
        return {LaunchChoice::Kind::open, *std::next(project), std::nullopt};
    if (has_argument(arguments, "--smoke-test") || has_argument(arguments, "--fresh")) return {};
    if (restored) {
        // A saved state without a project means none was open, so the choice is nothing and the
        // recent list is not consulted.
        if (!restored->projectPath) return {};
        return {LaunchChoice::Kind::restore, *restored->projectPath, restored};
    }
    if (!recent.empty()) return {LaunchChoice::Kind::open, recent.front(), std::nullopt};
    return {};
}

}  // namespace LaunchRestoration

}  // namespace tessary::app
