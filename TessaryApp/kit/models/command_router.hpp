#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryApp/kit/models/command_action.hpp"

namespace tessary::app {

// Where a menu item or shortcut sends its action.
enum class CommandTarget {
    firstResponder,  // the focused widget and its ancestors, then the editor, then the application
    editor,          // the editor controller
    application,     // the application delegate
};

// What a menu item or shortcut asks for: its action and the data that tells items of one action apart.
struct Command {
    Action action;
    std::optional<std::string> representedObject = std::nullopt;
    int tag = 0;
    std::string title = {};  // the item's title when the command was made
};

// The state a validation gives a menu item; titles and check marks may change, as "Play" becomes "Pause".
struct CommandState {
    bool enabled = false;
    std::optional<std::string> title;
    std::optional<bool> checked;
    std::optional<std::string> toolTip;
};

// An object that can carry out actions: a focused view, the editor controller, the application delegate.
class CommandResponder {
public:
    virtual ~CommandResponder() = default;
    // Whether this responder implements the action at all (it may still refuse it in `validate`).
    [[nodiscard]] virtual bool respondsTo(Action action) const = 0;
    // Whether the command can run now; may set the title, check mark and tool tip in `state`.
    [[nodiscard]] virtual bool validate(const Command& command, CommandState& state) = 0;
    virtual void perform(const Command& command) = 0;
};

// The one route of every menu item and keyboard shortcut. A command with an explicit target goes to that
// responder; a first-responder command goes to the first of the focused chain, the editor and the application
// that implements it. A command is validated before its menu shows and again before it runs, so a shortcut of
// a disabled item does nothing.
class CommandRouter {
public:
    void setResponder(CommandTarget target, CommandResponder* responder);
    // The responders from the focused widget outwards; asked anew for every command.
    void setFocusedChain(std::function<std::vector<CommandResponder*>()> chain);

    // The responder that would handle the command, or none.
    [[nodiscard]] CommandResponder* resolve(CommandTarget target, Action action) const;
    // The state of a menu item: disabled without a responder.
    [[nodiscard]] CommandState validate(CommandTarget target, const Command& command) const;
    // Validates, then performs; false when nothing handled the command.
    bool perform(CommandTarget target, const Command& command) const;

private:
    CommandResponder* m_editor = nullptr;
    CommandResponder* m_application = nullptr;
    std::function<std::vector<CommandResponder*>()> m_focused;
};

}  // namespace tessary::app
