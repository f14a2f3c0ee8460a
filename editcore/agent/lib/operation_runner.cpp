/*
 * Forwards to ops::run_op; this is the runner used by run_steps, run_program and run_tool_calls
 * when none is given.
 */
#include "editcore/agent/lib/steps.hpp"

#include "editcore/agent/run/runner.hpp"

namespace tessary::agent::lib {

std::expected<std::string, std::string> run_operation(plan::Plan& plan, std::string_view name,
                                                      const std::vector<parse::Value>& args) {
    return ops::run_op(plan, name, args);
}

}  // namespace tessary::agent::lib
