#pragma once

#include <optional>
#include <string>

#include "project-model/render_plan.hpp"

namespace tessary::app {

// What the preview's composition is built from: the plan's JSON with sorted keys, its revision set to 0 and its
// assets narrowed to those a span or an overlay plays (order kept). Two plans that differ only in revision or
// in assets nothing plays share a key, so such snapshots never rebuild the composition. None when the plan
// cannot be written (a number JSON cannot hold).
[[nodiscard]] std::optional<std::string> previewMediaKey(const model::RenderPlan& plan);

}  // namespace tessary::app
