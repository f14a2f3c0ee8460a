#pragma once

#include <optional>
#include <string>

#include "platform/json/json_value.hpp"
#include "project-model/lazy_render_plan.hpp"
#include "project-model/preview_media_key.hpp"
#include "project-model/project.hpp"

namespace tessary::model {

// What the application holds of a project after each snapshot or apply call: the document, its render plan
// and the undo and redo state.
struct Snapshot {
    Project project;
    LazyRenderPlan renderPlan;  // read from the edit core's text when first asked for
    bool canUndo = false;
    bool canRedo = false;
    std::optional<std::string> undoAction;  // name of the step undo would revert, such as "Cut"
    std::optional<std::string> redoAction;  // name of the step redo would repeat
    KeptMediaKey keptMediaKey;

    // The render plan, read now if it was not yet (see LazyRenderPlan::get).
    [[nodiscard]] const RenderPlan& plan() const { return renderPlan.get(); }
    // The render plan, to change in place (tests and tools that build a snapshot by hand).
    [[nodiscard]] RenderPlan& editPlan() { return renderPlan.edit(); }

    // The render plan's preview media key (preview_media_key), made on the first call and kept.
    [[nodiscard]] const std::optional<std::string>& mediaKey() const { return keptMediaKey.of(plan()); }
    // The same key, taken from `earlier` when it has made its key and its plan differs from this one's only in
    // the revision.
    [[nodiscard]] const std::optional<std::string>& mediaKeyAfter(const Snapshot& earlier) const {
        return keptMediaKey.of(plan(), earlier.keptMediaKey, earlier.plan());
    }
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const Snapshot& snapshot);

}  // namespace tessary::model
