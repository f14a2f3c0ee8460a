/*
 * Hands an edit request to the core's member writer and returns its JSON value unchanged.
 */
#include "editcore/agent/codec/request_value.hpp"

#include "editcore/core/request/request_members.hpp"

namespace tessary::agent::codec {

json::Value request_to_json(const edit::Request& request) { return tessary::codec::members_value(request); }

}  // namespace tessary::agent::codec
