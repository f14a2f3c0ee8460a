#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"

// The agent endpoint's reading of a request frame (bytes any program of this user may send over its sockets):
// the envelope, each method's options and the parameter rules the methods share. Apart from the methods
// themselves, so that it is read, checked and fuzzed alone.
namespace tessary::agent {

// One request as its frame says it: the method named and its params.
struct AgentRequest {
    std::string method;
    platform::JsonValue::Object params;
};

// The request of one frame (the bytes before its line feed): at most kMaxMessageBytes of JSON whose top level is
// an object with a string "method" and, when present, an object "params", that method's options checked (only
// those it takes, paging within its rules, Booleans where it wants them). Fails with "invalid_request" (an
// envelope or option out of shape), "invalid_query" (paging or search text) or "operation_failed" (not JSON),
// each with its sentence.
[[nodiscard]] project::Result<AgentRequest> readAgentRequest(std::string_view frame);

// The shared parameter rules of the methods that change the project.
// "expectedRevision": a JSON number (not a Boolean) of integral value from 0 to 2^53 - 1, so 3.0 is 3.
[[nodiscard]] project::Result<std::uint64_t> requireExpectedRevision(const platform::JsonValue::Object& params);
// "operationId": a string of 1 to 256 UTF-8 bytes holding no control or format character.
[[nodiscard]] project::Result<std::string> requireOperationID(const platform::JsonValue::Object& params);

// The paging parameters of the library page and of search: the query (at most 4 KiB), the first item and the
// page length. "invalid_query" names the first one that breaks its rule.
struct Paging {
    std::string query;
    std::uint64_t offset = 0;
    std::uint64_t limit = 20;
};
[[nodiscard]] project::Result<Paging> readPaging(const platform::JsonValue::Object& params);

}  // namespace tessary::agent
