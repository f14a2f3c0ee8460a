#pragma once

#include <string>

#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/model_error.hpp"

// The reply envelopes of the agent sockets, written alike by the endpoint that answers and by the caller that
// answers for it (a tool that could not reach the endpoint, an edit refused on the caller's side).
namespace tessary::agent {

// The failure envelope of an error: {"error":{"code":C,"message":M},"ok":false}, compact, keys sorted. The
// error's detail is for logs and never sent.
[[nodiscard]] std::string agentError(const project::StoreError& error);

// The success envelope of a method's value: {"ok":true,"value":V}, compact, keys sorted; a value that cannot be
// written (a NaN) gives the writer's error as "operation_failed".
[[nodiscard]] std::string agentReply(const platform::JsonValue& value);

// A model error as an agent sees it: the edit core's code and message, any other kind "operation_failed".
[[nodiscard]] project::StoreError agentModelError(const model::ModelError& error);

}  // namespace tessary::agent
