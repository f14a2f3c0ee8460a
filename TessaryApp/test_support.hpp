#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPalette>

#include "TessaryApp/core/command_router.hpp"

namespace tessary::app {

// Runs the event loop until `done` holds or the time is up; whether it held.
[[nodiscard]] bool wait_until(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(20));

// The application's palette as a dark desktop theme gives it (window, text, base and button colours): for
// screenshots and colour checks of the hand-drawn parts in the dark.
[[nodiscard]] QPalette dark_desktop_palette();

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
