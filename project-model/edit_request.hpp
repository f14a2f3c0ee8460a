#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_value.hpp"
#include "project-model/command_dictionary.hpp"

namespace tessary::model {

// The envelope of an edit request: the project and the revision it was made against, an operation id, the
// commands (each made by to_command) applied in order as one change, and the optional undo group and undo step
// name. The one place that writes a request's members.
struct EditRequest {
    std::string projectId;
    std::uint64_t expectedRevision = 0;
    std::string operationId;
    std::vector<CommandDictionary> commands;
    std::optional<std::string> undoGroup;
    std::optional<std::string> actionName;
};

// The request as a tree (keys sorted, as every tree prints); undoGroup and actionName only when given, never as
// null, which the edit core refuses for them.
[[nodiscard]] platform::JsonValue to_json(const EditRequest& request);

}  // namespace tessary::model
