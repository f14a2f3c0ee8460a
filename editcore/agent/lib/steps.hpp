#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/parse/value.hpp"
#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/signals/signals.hpp"
#include "editcore/core/json/value.hpp"
#include "editcore/core/session/snapshot.hpp"

// Running operation calls on a plan: from a program text, from a model's tool calls, or given as values.
// Every runner here answers a plan outcome; a failure inside it (no plan, a program that does not parse,
// a failing call) is an outcome with ok false, never a failure of the request.
namespace tessary::agent::lib {

// One operation call: the name as written and its argument values.
struct OperationCall {
    std::string name;
    std::vector<parse::Value> args;

    friend bool operator==(const OperationCall&, const OperationCall&) = default;
};

// Runs one call on the plan: the step message, or the failure sentence.
using OperationRunner = std::function<std::expected<std::string, std::string>(plan::Plan&, std::string_view,
                                                                              const std::vector<parse::Value>&)>;

// The runner of the operation table.
[[nodiscard]] std::expected<std::string, std::string> run_operation(plan::Plan& plan, std::string_view name,
                                                                    const std::vector<parse::Value>& args);

// "name(arg, arg)" with each argument as compact JSON (numbers as doubles, so 60 reads 60.0).
[[nodiscard]] std::string call_text(const OperationCall& call);

// Creates a plan over the snapshot, runs the calls in order and stops at the first failure ("<call>:
// <failure>" in the errors); no calls give the error "No operations found.".
[[nodiscard]] plan::PlanOutcome run_steps(plan::Start start, const signals::Signals& signals,
                                          const std::vector<OperationCall>& calls, std::string_view operation_id,
                                          const OperationRunner& runner = run_operation);
// The same over `count` calls that `next` hands out in order, each only when it is about to run, so a long
// list that fails early is never built whole.
[[nodiscard]] plan::PlanOutcome run_steps(plan::Start start, const signals::Signals& signals, std::size_t count,
                                          const std::function<OperationCall()>& next, std::string_view operation_id,
                                          const OperationRunner& runner = run_operation);

// The operation calls of a program text run as steps; a parse error is the single error "line N: ...".
[[nodiscard]] plan::PlanOutcome run_program(plan::Start start, const signals::Signals& signals,
                                            std::string_view program, std::string_view operation_id,
                                            const OperationRunner& runner = run_operation);

// An edited project view applied on a plan over the snapshot: each committed group or operation, then each
// note, becomes an ok step (call "file"); with any error the outcome holds those errors, no steps and no
// request, so nothing of a failed edit reaches the project.
[[nodiscard]] plan::PlanOutcome edit_view(plan::Start start, const signals::Signals& signals, std::string_view source,
                                          std::string_view operation_id);

// One tool call of a language model: its name (empty when not a string) and its arguments.
struct ToolCall {
    std::string name;
    json::Value arguments;

    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// One element of a tool-call array: "name" when a string; "arguments" taken as it is, a string parsed as
// JSON text (null when it does not parse), absent as null.
[[nodiscard]] ToolCall tool_call(const json::Value& element);
// Every element of a tool-call array, as tool_call reads it.
[[nodiscard]] std::vector<ToolCall> tools(const json::Array& source);

// The tool calls of a request handed out one at a time, in order: `count` of them, `next` giving each.
struct ToolCallList {
    std::size_t count = 0;
    std::function<ToolCall()> next;
};
// The calls of a tool-call array read only as they are run; the array must outlive the list.
[[nodiscard]] ToolCallList tool_calls(const json::Array& source);

// Each tool call run as one operation call whose single argument is its arguments value.
[[nodiscard]] plan::PlanOutcome run_tool_calls(plan::Start start, const signals::Signals& signals,
                                               const std::vector<ToolCall>& calls, std::string_view operation_id,
                                               const OperationRunner& runner = run_operation);
[[nodiscard]] plan::PlanOutcome run_tool_calls(plan::Start start, const signals::Signals& signals,
                                               const ToolCallList& calls, std::string_view operation_id,
                                               const OperationRunner& runner = run_operation);

}  // namespace tessary::agent::lib
