#include "editcore/core/session/snapshot_json.hpp"

#include "editcore/core/codec/member_table.hpp"
#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/compile/plan_json.hpp"

namespace tessary::codec {

// A snapshot as printed: the snapshot, and what printing its plan may copy and note.
struct PrintedSnapshot {
    const edit::Snapshot* snapshot = nullptr;
    const compile::RunReuse* reuse = nullptr;

    friend bool operator==(const PrintedSnapshot&, const PrintedSnapshot&) = default;
};

// The render plan, through its own writers.
struct PlanForm {
    template <Order O> static void text(std::string& out, const PrintedSnapshot& printed) {
        static_assert(O == Order::sorted, "the plan is written in snapshot order only");
        const compile::RenderPlan& plan = printed.snapshot->render_plan;
        if (printed.reuse != nullptr) {
            compile::append_render_plan_json(out, plan, *printed.reuse);
        } else {
            compile::append_render_plan_json(out, plan);
        }
    }
    static json::Value value(const PrintedSnapshot& printed) {
        return compile::render_plan_to_value(printed.snapshot->render_plan);
    }
};

template <> struct Members<PrintedSnapshot> {
    using R = PrintedSnapshot;
    using Action = const std::optional<std::string>&;
    static constexpr auto table = codec::table(
        "Snapshot",
        derived<FormOf<timeline::Project>>(
            "project", +[](const R& s) -> const timeline::Project& { return s.snapshot->project; }),
        derived<PlanForm>(
            "renderPlan", +[](const R& s) { return s; }),
        derived<FormOf<bool>>(
            "canUndo", +[](const R& s) { return s.snapshot->can_undo; }),
        derived<FormOf<bool>>(
            "canRedo", +[](const R& s) { return s.snapshot->can_redo; }),
        derived<GivenForm<TextForm>>(
            "undoAction", +[](const R& s) -> Action { return s.snapshot->undo_action; }, Presence::optional),
        derived<GivenForm<TextForm>>(
            "redoAction", +[](const R& s) -> Action { return s.snapshot->redo_action; }, Presence::optional));
};

}  // namespace tessary::codec

namespace tessary::edit {

json::Value snapshot_to_value(const Snapshot& snapshot) {
    return codec::members_value(codec::PrintedSnapshot{&snapshot});
}

void append_snapshot_json(std::string& out, const Snapshot& snapshot) {
    codec::write_members<codec::Order::sorted>(out, codec::PrintedSnapshot{&snapshot});
}

void append_snapshot_json(std::string& out, const Snapshot& snapshot, const compile::RunReuse& reuse) {
    codec::write_members<codec::Order::sorted>(out, codec::PrintedSnapshot{&snapshot, &reuse});
}

}  // namespace tessary::edit
