#pragma once

namespace tessary::app {

// Makes assistive clients meet the chat's rows, its transcript and its panel as groups, named by their accessible
// names ("You" or "Chat" for a row). Once a process; later calls do nothing.
void installChatAccessibility();

}  // namespace tessary::app
