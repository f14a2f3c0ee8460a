#include "editcore/agent/codec/request_value.hpp"

#include "editcore/core/request/request_members.hpp"

namespace tessary::codec {

json::Value request_to_json(const edit::Request& request) { return members_value(request); }

}  // namespace tessary::codec
