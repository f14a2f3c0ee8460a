#include "editcore/core/session/snapshot_json.hpp"

#include "editcore/core/codec/member_table.hpp"
#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/compile/plan_json.hpp"

namespace tessary::codec {

// The render plan, through its own writers.
struct PlanForm {
    template <Order O> static void text(std::string& out, const compile::RenderPlan& plan) {
        static_assert(O == Order::sorted, "the plan is written in snapshot order only");
        compile::append_render_plan_json(out, plan);
    }
    static json::Value value(const compile::RenderPlan& plan) { return compile::render_plan_to_value(plan); }
};

template <> struct Members<edit::Snapshot> {
    using R = edit::Snapshot;
    static constexpr auto table =
        codec::table("Snapshot", member("project", &R::project), member<PlanForm>("renderPlan", &R::render_plan),
                     member("canUndo", &R::can_undo), member("canRedo", &R::can_redo),
                     member<GivenForm<TextForm>>("undoAction", &R::undo_action, Presence::optional),
                     member<GivenForm<TextForm>>("redoAction", &R::redo_action, Presence::optional));
};

}  // namespace tessary::codec

namespace tessary::edit {

json::Value snapshot_to_value(const Snapshot& snapshot) { return codec::members_value(snapshot); }

void append_snapshot_json(std::string& out, const Snapshot& snapshot) {
    codec::write_members<codec::Order::sorted>(out, snapshot);
}

}  // namespace tessary::edit
