#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/parse/value.hpp"
#include "editcore/agent/plan/plan.hpp"

// The one place where an operation name meets its planner.
namespace tessary::agent::ops {

// Runs one operation call on the plan: finds the operation by the name as written, binds and reads its
// arguments against the plan's current view, and hands them to the operation's planner. Answers the
// planner's step message, or one failure sentence: "Unknown operation <name>. Available: <the 25 names>",
// a binding or reader refusal, a target that does not resolve, or the planner's own failure. Nothing is
// changed before the planner runs.
[[nodiscard]] std::expected<std::string, std::string> run_op(plan::Plan& plan, std::string_view name,
                                                             const std::vector<parse::Value>& args);

}  // namespace tessary::agent::ops
