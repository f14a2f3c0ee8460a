#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TessaryProject/store_error.hpp"
#include "project-model/command_dictionary.hpp"
#include "project-model/project.hpp"

namespace tessary::editor {

// The value unchanged when every number in it is finite; invalid_command otherwise, so a NaN or an infinity
// from a slider or a drag never reaches the store.
[[nodiscard]] project::Result<platform::JsonValue> jsonSafeValue(const platform::JsonValue& value);
// jsonSafeValue of every value of the command; the first refusal.
[[nodiscard]] project::Result<model::CommandDictionary> jsonSafeCommand(const model::CommandDictionary& command);

// The edit request for the project as the store now holds it: its id and revision, a fresh operation id and
// the commands in order, plus "undoGroup" and "actionName" only when given; compact JSON. Fails with the first
// refused value.
[[nodiscard]] project::Result<std::string> encodeCommandBatch(const std::vector<model::CommandDictionary>& commands,
                                                              const model::Project& project,
                                                              const std::optional<std::string>& undoGroup,
                                                              const std::optional<std::string>& actionName);

// Whether an edit refused with this error may be tried again at once: the store was busy, or the project moved
// between reading it and applying.
[[nodiscard]] bool isRetryableEditError(const project::StoreError& error);

}  // namespace tessary::editor
