/*
 * Finds which responder takes an action and asks it to validate or perform the command. Menu state
 * and execution both go through the same resolve step, so they follow the same precedence.
 */
#include "TessaryApp/kit/models/command_router.hpp"

#include <utility>

namespace tessary::app {

// The router stores the bare pointer and never deletes it, so a responder must outlive its
// registration or be replaced with nullptr first.
void CommandRouter::setResponder(CommandTarget target, CommandResponder* responder) {
    switch (target) {
    case CommandTarget::editor: m_editor = responder; break;
    case CommandTarget::application: m_application = responder; break;
    case CommandTarget::firstResponder: break;  // the focused chain is asked for, never stored
    }
}

void CommandRouter::setFocusedChain(std::function<std::vector<CommandResponder*>()> chain) {
    m_focused = std::move(chain);
}

CommandResponder* CommandRouter::resolve(CommandTarget target, Action action) const {
    auto accepts = [&](CommandResponder* responder) { return responder && responder->respondsTo(action); };
    switch (target) {
    case CommandTarget::editor: return accepts(m_editor) ? m_editor : nullptr;
    case CommandTarget::application: return accepts(m_application) ? m_application : nullptr;
    case CommandTarget::firstResponder: break;
    }
    // Calling an empty std::function would throw, so an unset chain is skipped and the search
    // moves on to the editor.
    if (m_focused)
        for (CommandResponder* responder : m_focused())
            if (accepts(responder)) return responder;
    if (accepts(m_editor)) return m_editor;
    if (accepts(m_application)) return m_application;
    return nullptr;
}

CommandState CommandRouter::validate(CommandTarget target, const Command& command) const {
    CommandState state;
    if (CommandResponder* responder = resolve(target, command.action))
        state.enabled = responder->validate(command, state);
    return state;
}

bool CommandRouter::perform(CommandTarget target, const Command& command) const {
    CommandResponder* responder = resolve(target, command.action);
    if (!responder) return false;
    CommandState state;
    // Validation may have changed since the menu was shown, so it is asked again here. The title
    // or check mark it sets is dropped; only the verdict counts.
    if (!responder->validate(command, state)) return false;
    responder->perform(command);
    return true;
}

}  // namespace tessary::app
