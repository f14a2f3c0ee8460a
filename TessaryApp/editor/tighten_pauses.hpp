#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TessaryApp/editor/edit_commands.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/project.hpp"
#include "project-model/render_plan.hpp"

// Planning Tighten Pauses: every pause longer than the kept length plus a margin is shortened to a window
// around its centre by moving its two edges. Pure: it returns commands and never changes the project.
namespace tessary::editor::tighten_pauses {

inline constexpr double kKeep = 0.4;     // seconds a tightened pause keeps
inline constexpr double kMargin = 0.05;  // a pause must be longer than keep plus this to be shortened

// The selection when it names at least one editable pause; none (the whole project) otherwise.
[[nodiscard]] std::optional<std::set<std::string>> selectionScope(const model::RenderPlan& plan,
                                                                  const std::set<std::string>& selected);

// The set_pause_edge commands ("left" then "right" of each pause, in plan order) that shorten every editable
// pause in scope longer than keep + 0.05 s to keep seconds around its centre. An empty scope is the whole plan.
[[nodiscard]] CommandList pauseEdgeCommands(const model::RenderPlan& plan,
                                            const std::optional<std::set<std::string>>& scope, double keep = kKeep);

// The keys ("segment/first atom") of the pauses in scope that have atoms.
[[nodiscard]] std::set<std::string> selectedPauseKeys(const model::RenderPlan& plan,
                                                      const std::optional<std::set<std::string>>& scope);

// Whether the command is a set_pause_edge of a pause whose key is in the set.
[[nodiscard]] bool isSelectedPauseEdge(const model::CommandDictionary& command, const std::set<std::string>& keys);

struct Plan {
    CommandList commands;
    std::size_t silenceEdits = 0;
    bool silenceMeasured = false;
};

// The plan of a run: the pause edges of the plan in scope; with the sources' measured signals, followed by the
// pause edges of the edit core's dead-air removal, planned in a private session after those edges (pauses in
// scope only). Without signals the plan holds the pause edges alone and says the sound was not measured; an
// edit-core failure of the private session ends the run with that error.
[[nodiscard]] project::Result<Plan> run(const model::Project& project, const model::RenderPlan& plan,
                                        const std::optional<std::set<std::string>>& scope,
                                        const std::optional<platform::JsonValue>& silenceSignals);

}  // namespace tessary::editor::tighten_pauses
