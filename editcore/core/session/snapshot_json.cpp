#include "editcore/core/session/snapshot_json.hpp"

#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/compile/plan_json.hpp"
#include "editcore/core/json/write.hpp"

namespace tessary::edit {

json::Value snapshot_to_value(const Snapshot& snapshot) {
    json::Value value = json::Value::object();
    value.set("project", codec::to_value(snapshot.project));
    value.set("renderPlan", compile::render_plan_to_value(snapshot.render_plan));
    value.set("canUndo", snapshot.can_undo);
    value.set("canRedo", snapshot.can_redo);
    if (snapshot.undo_action) value.set("undoAction", *snapshot.undo_action);
    if (snapshot.redo_action) value.set("redoAction", *snapshot.redo_action);
    return value;
}

void append_snapshot_json(std::string& out, const Snapshot& snapshot) {
    // The members in sorted key order: canRedo, canUndo, project, redoAction, renderPlan, undoAction.
    json::ObjectWriter object(out);
    object.boolean("canRedo", snapshot.can_redo);
    object.boolean("canUndo", snapshot.can_undo);
    json::print(object.member("project"), codec::to_value(snapshot.project));
    if (snapshot.redo_action) object.string("redoAction", *snapshot.redo_action);
    compile::append_render_plan_json(object.member("renderPlan"), snapshot.render_plan);
    if (snapshot.undo_action) object.string("undoAction", *snapshot.undo_action);
    object.finish();
}

}  // namespace tessary::edit
