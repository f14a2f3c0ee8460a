#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "editcore/agent/lib/steps.hpp"
#include "editcore/agent/plan/plan.hpp"
#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/value.hpp"
#include "editcore/core/request/request.hpp"
#include "editcore/core/session/snapshot.hpp"

// The agent's entry: one JSON request against a snapshot of the caller's session, answered by one JSON
// value or one English failure sentence. Nothing here changes the session; methods that edit answer an
// edit request for the caller to apply.
namespace tessary::agent::lib {

// Reads "method", checks the signals, and answers the method: "view", "outline", "facts", "locate",
// "prose", "signatures", "schema", "edit", "ops" and "tools". Fails with "method is required", the signals' sentence,
// "target is required" (locate) or locate's own sentence, "text is required" (prose), "source is required" (edit, ops),
// "source must be an array of tool calls" (tools) or "Unknown agent method <method>". The same snapshot and request
// give the same bytes.
[[nodiscard]] std::expected<json::Value, std::string> handle_request(plan::Start start, const json::Value& request,
                                                                     const OperationRunner& runner = run_operation);

// The same for a request as parsed from its text: only what handle_request reads is built (request_value),
// and a tool-call array is read one call at a time as the calls run. The answer is the one handle_request
// gives for the whole value of the text.
[[nodiscard]] std::expected<json::Value, std::string> handle_request(plan::Start start, const json::HeldValue& request,
                                                                     const OperationRunner& runner = run_operation);

// Whether the request's method plans edits on a scratch session ("edit", "ops" and "tools"): a caller that
// holds a session can then start the plan from a copy of it (plan::Start).
[[nodiscard]] bool plans_edits(const json::HeldValue& request);

// The members of a request that handle_request reads; it ignores any other.
inline constexpr std::array<std::string_view, 6> kRequestMembers = {"method", "signals", "operationId",
                                                                    "source", "target",  "text"};

// The outline of the snapshot with the request's measured silences and shots.
[[nodiscard]] std::string outline_text(const edit::Snapshot& snapshot, const signals::Signals& signals);

// The project-view text of the snapshot.
[[nodiscard]] std::string view_text(const edit::Snapshot& snapshot);

// The request's "source" text without a code fence around it, or "source is required".
[[nodiscard]] std::expected<std::string, std::string> edit_source(const json::Value& request);

// "agent-edit-<base revision>-<8 hexadecimal digits>" of the SHA-256 of the request's commands as canonical
// text: distinct edits get distinct ids, and the same edit on the same revision the same id (a retry replays).
[[nodiscard]] std::string default_operation_id(const edit::Request& request);
// The same over the commands of a plan's requests, in order, and the first one's revision: the id the parts of a
// plan are named under.
[[nodiscard]] std::string default_operation_id(std::span<const edit::Request> requests);

// The plan answer {errors, lengthAfter?, lengthBefore?, ok, request?, requests?, steps}: "request" when one
// request applies the plan, "requests" (in order, one undo group) when it needs more; lengths only with a
// snapshot after the plan, a length that is not finite as null.
[[nodiscard]] json::Value plan_answer(plan::PlanOutcome outcome);

}  // namespace tessary::agent::lib
