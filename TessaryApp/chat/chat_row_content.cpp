/*
 * Maps a conversation entry and its context to a row's style, text and buttons, and a pair of
 * neighbouring styles to the gap between them. Both functions keep no state, so the panel can call
 * them again for every row on each refresh.
 */
#include "TessaryApp/chat/chat_row_content.hpp"

namespace tessary::app {

ChatRowContent chat_row_content(const chat::Entry& entry, const ChatRowContext& context) {
    using chat::EntryKind;
    using chat::TurnState;
    using Style = ChatRowView::Style;
    // Starts as a plain reply with the entry's text; the cases below change only what differs.
    ChatRowContent row{Style::reply, entry.text, {}};
    switch (entry.kind) {
    case EntryKind::user: row.style = Style::user; break;
    case EntryKind::reply: row.style = Style::reply; break;
    case EntryKind::error:
        row.style = Style::error;
        if (context.isLast && context.canRetry && context.turn == TurnState::idle)
            row.actions.push_back({"Try Again", true, "Send the request again", false});
        break;
    case EntryKind::note: row.style = Style::receipt; break;
    case EntryKind::confirm:
        row.style = Style::question;
        if (context.isLast && context.turn == TurnState::confirming) {
            row.actions.push_back({"Apply", true, "", true});
            row.actions.push_back({"Don\u2019t Apply", true, "", false});
        }
        break;
    case EntryKind::applied:
        row.style = Style::receipt;
        if (entry.undone) {
            row.text += " Undone.";
        } else {
            // An empty canUndo counts as no, where calling it would throw.
            const bool can = context.canUndo && context.canUndo(entry.key);
            row.actions.push_back(
                {"Undo", can, can ? "Undo this chat edit" : "Later edits changed the project; use Edit > Undo", false});
        }
        break;
    }
    return row;
}

int chat_row_gap(ChatRowView::Style style, std::optional<ChatRowView::Style> before) {
    using Style = ChatRowView::Style;
    // Both special gaps need a row before: a request after a receipt gets 24, one after another
    // request 12.
    if (style == Style::user && before && *before != Style::user) return 24;
    if (style == Style::receipt && before && *before == Style::reply) return 6;
    return 12;
}

}  // namespace tessary::app
