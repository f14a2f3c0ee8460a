#pragma once

#include <span>
#include <string_view>

#include "editcore/core/edit/command.hpp"
#include "editcore/core/model/project.hpp"

namespace tessary::edit {

// The name of the undo step one command makes, judged against the project as it was before the request
// (set_flags and set_typewriter name what they change: "Picture", "Sound", "Animate", ...).
[[nodiscard]] std::string_view command_action_name(const Command& command, const timeline::Project& project);

// The name of the undo step a request makes when it carries no actionName: "Add Clip" when it appends,
// "Add Overlay" or "Text Style" for those commands with transforms, else the one name all its commands
// share, else "Edit".
[[nodiscard]] std::string_view default_action_name(std::span<const Command> commands, const timeline::Project& project);

}  // namespace tessary::edit
