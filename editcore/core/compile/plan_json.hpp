#pragma once

#include <string>

#include "editcore/core/compile/printed_runs.hpp"
#include "editcore/core/compile/render_plan.hpp"
#include "editcore/core/json/value.hpp"

namespace tessary::compile {

// The render plan's snapshot object (printed with sorted keys at every level). Every member is written,
// lists included when empty, except a text's "typewriterCps" and an element's "cutId" and "pauseBounds",
// which are left out while absent. Writing cannot fail.
[[nodiscard]] json::Value render_plan_to_value(const RenderPlan& plan);

// Appends exactly the text json::print(render_plan_to_value(plan)) gives, written straight from the plan:
// a plan of tens of thousands of words prints several times faster without its value tree.
void append_render_plan_json(std::string& out, const RenderPlan& plan);

// append_render_plan_json, copying what it can from an earlier text and noting the runs of its own (offsets
// counted from the start of `out`, whatever it held before). The text is the same.
void append_render_plan_json(std::string& out, const RenderPlan& plan, const RunReuse& reuse);

}  // namespace tessary::compile
