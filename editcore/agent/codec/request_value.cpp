#include "editcore/agent/codec/request_value.hpp"

#include "editcore/core/request/request_members.hpp"

namespace tessary::codec {

json::Value command_to_json(const edit::Command& command) { return edit::command_to_value(command); }

json::Value commands_to_json(std::span<const edit::Command> commands) {
    json::Value out = json::Value::array();
    for (const auto& command : commands) out.push_back(command_to_json(command));
    return out;
}

json::Value request_to_json(const edit::Request& request) { return members_value(request); }

}  // namespace tessary::codec
