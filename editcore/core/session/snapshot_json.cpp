/*
 * Writes a snapshot as JSON, either as a value tree or as text appended directly to a string. Both
 * ways go through one member table over PrintedSnapshot, which carries the snapshot together with
 * optional reuse data down to the project and plan writers. With reuse data, the project writer
 * looks up each transcript's atoms among the runs of an earlier text, copies the bytes if they
 * still match their check, and notes where each run lands in the new text. Those notes can serve
 * as the earlier runs of a later call.
 */
#include "editcore/core/session/snapshot_json.hpp"

#include <unordered_map>

#include "editcore/core/codec/document_tables.hpp"
#include "editcore/core/codec/member_table.hpp"
#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/compile/plan_json.hpp"
#include "editcore/core/json/write.hpp"

namespace tessary::codec {

// A snapshot as printed: the snapshot, and what printing its plan may copy and note.
struct PrintedSnapshot {
    // Both pointers are borrowed and must outlive the printing. `snapshot` must be set, while a
    // null `reuse` means that everything is printed afresh. The defaulted comparison compares
    // addresses, not snapshot contents.
    const edit::Snapshot* snapshot = nullptr;
    const compile::RunReuse* reuse = nullptr;

    friend bool operator==(const PrintedSnapshot&, const PrintedSnapshot&) = default;
};

// The transcripts' atoms of an earlier text, found by the atoms they printed.
class EarlierAtoms {
public:
    // Without earlier runs the index and the text stay empty, so find answers null for every list
    // and the atoms are printed afresh.
    explicit EarlierAtoms(const compile::RunReuse* reuse) {
        if (reuse == nullptr || reuse->earlier_runs == nullptr) return;
        m_text = reuse->earlier;
        m_by_atoms.reserve(reuse->earlier_runs->atoms.size());
        for (const compile::PrintedAtoms& run : reuse->earlier_runs->atoms) m_by_atoms.emplace(run.atoms, &run);
    }

    // The earlier run of these atoms, not yet checked: the caller checks its bytes as it copies them.
    [[nodiscard]] const compile::PrintedAtoms* find(const std::shared_ptr<const void>& atoms) const {
        const auto found = m_by_atoms.find(atoms.get());
        if (found == m_by_atoms.end()) return nullptr;
        const compile::PrintedAtoms& run = *found->second;
        // An equal address does not prove that it is the same list. Only when neither owner orders
        // before the other do both share one control block.
        if (run.owner.owner_before(atoms) || atoms.owner_before(run.owner)) return nullptr;
        // Subtracting after the first test avoids the wrap-around that `begin + size` could have.
        // In a text of 100 bytes, a run at 90 of size 20 is refused because 20 exceeds the 10
        // bytes left.
        if (run.begin > m_text.size() || run.size > m_text.size() - run.begin) return nullptr;
        return &run;
    }

    // Expects a run that find returned, whose range is known to lie inside the text; substr throws
    // when the start is past the end.
    [[nodiscard]] std::string_view bytes(const compile::PrintedAtoms& run) const {
        return m_text.substr(run.begin, run.size);
    }

private:
    std::string_view m_text;
    std::unordered_map<const void*, const compile::PrintedAtoms*> m_by_atoms;
};

// The project, its transcripts' atoms copied from an earlier text that holds the same atoms: a long project is
// mostly atoms, and an edit that cuts or moves words changes none of them.
struct ProjectForm {
    template <Order O> static void text(std::string& out, const PrintedSnapshot& printed) {
        static_assert(O == Order::sorted, "the project is written in snapshot order here");
        const timeline::Project& project = printed.snapshot->project;
        const compile::RunReuse* reuse = printed.reuse;
        if (reuse == nullptr) {
            FormOf<timeline::Project>::text<O>(out, project);
            return;
        }
        std::vector<compile::PrintedAtoms>* noted = reuse->printed != nullptr ? &reuse->printed->atoms : nullptr;
        // Old notes must go first, because their offsets belong to another text.
        if (noted != nullptr) noted->clear();
        const EarlierAtoms earlier(reuse);
        const auto transcripts = [&](std::string& out) {
            json::ArrayWriter array(out);
            for (const timeline::Transcript& transcript : project.transcripts) {
                const auto atoms = [&](std::string& out) {
                    const std::shared_ptr<const std::vector<timeline::Atom>>& shared = transcript.atoms.shared();
                    // Offsets count from the start of `out`, including whatever it held before the
                    // snapshot, so a later call must be given an earlier text that starts at the
                    // same place.
                    const std::size_t begin = out.size();
                    const compile::PrintedAtoms* found = shared ? earlier.find(shared) : nullptr;
                    // Copied and checked in one pass; bytes changed since they were printed are printed afresh.
                    if (found != nullptr && compile::append_checked(out, earlier.bytes(*found)) != found->check) {
                        // Cuts off the bytes just appended, so that the fresh printing below
                        // starts at `begin` again instead of following a bad copy.
                        out.resize(begin);
                        found = nullptr;
                    }
                    if (found == nullptr) FormOf<timeline::AtomList>::text<O>(out, transcript.atoms);
                    if (noted != nullptr && shared) {
                        // Taken once the run is complete, as the view is valid only until `out`
                        // grows again. If `begin` is 100 and `out` now has 160 bytes, the run has
                        // size 60.
                        const std::string_view run = std::string_view(out).substr(begin);
                        // A copied run keeps the check it was just verified against; only a
                        // freshly printed one has its check computed.
                        noted->push_back(
                            compile::PrintedAtoms{shared.get(), shared, begin, run.size(),
                                                  found != nullptr ? found->check : compile::printed_run_check(run)});
                    }
                };
                write_members_writing<O>(array.element(), transcript, &timeline::Transcript::atoms, atoms);
            }
            array.finish();
        };
        write_members_writing<O>(out, project, &timeline::Project::transcripts, transcripts);
    }
    // The value tree is built from the project alone, so reuse data has no effect on it.
    static json::Value value(const PrintedSnapshot& printed) {
        return FormOf<timeline::Project>::value(printed.snapshot->project);
    }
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

// Project and plan receive the whole PrintedSnapshot, two pointers copied by value, because their
// writers need `reuse` as well. The action getters name a reference as return type, since a
// deduced one would copy the optional string. The table order is not the printed order: the text
// writers ask for sorted keys.
template <> struct Members<PrintedSnapshot> {
    using R = PrintedSnapshot;
    using Action = const std::optional<std::string>&;
    static constexpr auto table = codec::table(
        "Snapshot",
        derived<ProjectForm>(
            "project", +[](const R& s) { return s; }),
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

// `reuse` stays null here, and the temporary only has to last for the call.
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
