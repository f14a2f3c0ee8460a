#pragma once

#include <string>

#include "editcore/core/compile/plan_json.hpp"
#include "editcore/core/json/value.hpp"
#include "editcore/core/session/snapshot.hpp"

namespace tessary::edit {

// The snapshot object: "project", "renderPlan", "canUndo", "canRedo", and "undoAction" and "redoAction"
// only while their history is not empty (never null). Printed, its keys come out sorted at every depth.
// Writing cannot fail.
[[nodiscard]] json::Value snapshot_to_value(const Snapshot& snapshot);

// Appends exactly the text json::print(snapshot_to_value(snapshot)) gives, without building the plan's
// value tree (the largest part of a long project's snapshot).
void append_snapshot_json(std::string& out, const Snapshot& snapshot);

// The same text, copying what it can of the plan from an earlier text and noting the runs of its own
// (compile::append_render_plan_json).
void append_snapshot_json(std::string& out, const Snapshot& snapshot, const compile::RunReuse& reuse);

}  // namespace tessary::edit
