#pragma once

#include <optional>
#include <string>

#include "editcore/core/compile/render_plan.hpp"
#include "editcore/core/model/project.hpp"

namespace tessary::edit {

// What every successful session call answers: the project, the plan compiled from it, and the undo state.
// A plain value: what it shares with the session (the plan's per-clip units, the transcripts' atoms) is never
// changed in place, so it may cross threads freely.
struct Snapshot {
    timeline::Project project;
    compile::RenderPlan render_plan;
    bool can_undo = false;
    bool can_redo = false;
    std::optional<std::string> undo_action;  // name of the newest undo step; none when there is none
    std::optional<std::string> redo_action;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

}  // namespace tessary::edit
