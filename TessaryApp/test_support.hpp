#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/core/command_router.hpp"

namespace tessary::app {

// An editor responder for view tests: everything enabled unless told otherwise; reports one current preset.
class FakeEditor final : public CommandResponder {
public:
    bool respondsTo(Action) const override { return true; }
    bool validate(const Command& command, CommandState& state) override {
        if (command.action == Action::chooseOutputFormat)
            state.checked = currentPreset && command.representedObject == currentPreset;
        return enabled;
    }
    void perform(const Command& command) override { performed.push_back(command); }

    bool enabled = true;
    std::optional<std::string> currentPreset;
    std::vector<Command> performed;
};

}  // namespace tessary::app
