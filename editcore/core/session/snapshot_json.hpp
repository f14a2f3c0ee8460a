#pragma once

#include <string>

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

}  // namespace tessary::edit
