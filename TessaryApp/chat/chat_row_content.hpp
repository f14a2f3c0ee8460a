#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/chat/chat_row_view.hpp"
#include "TessaryApp/chat/models/chat_controller.hpp"

namespace tessary::app {

// What a row of the chat's conversation shows for an entry: its style, its text and its buttons.
struct ChatRowContent {
    ChatRowView::Style style = ChatRowView::Style::reply;
    std::string text;
    std::vector<ChatRowView::Action> actions;
    friend bool operator==(const ChatRowContent&, const ChatRowContent&) = default;
};

// Where an entry stands: whether it ends the conversation, the turn's state, whether the failed request can be
// sent again, and whether an applied edit can still be undone (asked only of an applied entry not undone yet).
struct ChatRowContext {
    bool isLast = false;
    chat::TurnState turn = chat::TurnState::idle;
    bool canRetry = false;
    std::function<bool(const chat::EditKey& key)> canUndo;
};

// The row of an entry: a failed request offers Try Again while it is the last and no turn runs; a question offers
// Apply and Don't Apply while it is the last and waits; an applied edit offers Undo (disabled, with the reason,
// once later edits changed the project) or says it was undone.
[[nodiscard]] ChatRowContent chat_row_content(const chat::Entry& entry, const ChatRowContext& context);

// The gap above a row that follows another part of the conversation (`before`: that row's style; none for the
// suggestions): wide before the user's next request, narrow between a reply and its receipt, else 12. The first
// part of the conversation has none above it.
[[nodiscard]] int chat_row_gap(ChatRowView::Style style, std::optional<ChatRowView::Style> before);

}  // namespace tessary::app
