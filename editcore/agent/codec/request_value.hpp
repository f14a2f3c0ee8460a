#pragma once

#include "editcore/core/edit/command.hpp"
#include "editcore/core/json/value.hpp"
#include "editcore/core/request/request.hpp"

// Edit requests and commands as JSON values for the agent's answers: the same members, optional-member
// rules, names and number forms as the core's canonical request text, only with every object's keys in
// byte order, so a request the agent hands back and the caller submits unchanged behaves exactly like one
// written by the core. None of these writers can fail.
namespace tessary::agent::codec {

// {actionName?, commands, expectedRevision, operationId, projectId, undoGroup?}; each command an object with
// `type` holding its word (edit::command_to_value).
[[nodiscard]] json::Value request_to_json(const edit::Request& request);

}  // namespace tessary::agent::codec
