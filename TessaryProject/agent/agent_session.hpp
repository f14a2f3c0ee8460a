#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::agent {

// The failure envelope of an error: {"error":{"code":C,"message":M},"ok":false}, compact, keys sorted. The
// error's detail is for logs and never sent.
[[nodiscard]] std::string agentError(const project::StoreError& error);

// The success envelope of a method's value: {"ok":true,"value":V}, compact, keys sorted; a value that cannot be
// written (a NaN) gives the writer's error as "operation_failed".
[[nodiscard]] std::string agentReply(const platform::JsonValue& value);

// The shared parameter rules of the methods that change the project.
// "expectedRevision": a JSON number (not a Boolean) of integral value from 0 to 2^53 - 1, so 3.0 is 3.
[[nodiscard]] project::Result<std::uint64_t> requireExpectedRevision(const platform::JsonValue::Object& params);
// "operationId": a string of 1 to 256 UTF-8 bytes holding no control or format character.
[[nodiscard]] project::Result<std::string> requireOperationID(const platform::JsonValue::Object& params);

// The dispatcher of one project's agent requests: it checks the envelope and each method's options, then runs
// the method. `handle` never fails: every failure, a crash of understanding included, becomes a failure
// envelope. Methods whose services this build does not have yet answer "operation_failed" naming what is
// missing, so an agent learns at once instead of waiting.
class AgentSession {
public:
    // The reply envelope of one request (JSON text of at most 32 MiB). `stop` is the request's cancellation:
    // a request stopped before it starts answers "cancelled".
    [[nodiscard]] std::string handle(std::string_view request, std::stop_token stop = {}) const;
};

}  // namespace tessary::agent
