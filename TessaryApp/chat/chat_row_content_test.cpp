// What each row of the chat's conversation shows, without a window: which entry offers which buttons when, and
// the gaps between rows.

#include <gtest/gtest.h>

#include "TessaryApp/chat/chat_row_content.hpp"

namespace tessary::app {
namespace {

using chat::EntryKind;
using chat::TurnState;
using Style = ChatRowView::Style;

// Makes an entry with a fixed id and text and a default key, so the cases differ only in kind and
// in whether the edit was undone.
chat::Entry conversation_entry(EntryKind kind, bool undone = false) {
    chat::Entry made;
    made.id = "e1";
    made.kind = kind;
    made.text = "Cut the last sentence.";
    made.undone = undone;
    return made;
}

// Runs one table of entries through chat_row_content and compares the whole result, so a wrong
// style, text, button order, tooltip or enabled flag fails the case.
TEST(ChatRowContent, ButtonsFollowTheEntryAndTheTurn) {
    const ChatRowView::Action tryAgain{"Try Again", true, "Send the request again", false};
    const ChatRowView::Action apply{"Apply", true, "", true};
    const ChatRowView::Action dontApply{"Don\u2019t Apply", true, "", false};
    // Undo appears in two forms with the same label: this one enabled, the next disabled with the
    // reason as its tooltip.
    const ChatRowView::Action undo{"Undo", true, "Undo this chat edit", false};
    const ChatRowView::Action stale{"Undo", false, "Later edits changed the project; use Edit > Undo", false};
    const std::string text = "Cut the last sentence.";
    // Some cases set flags that must have no effect: the request has both canRetry and canUndo
    // true and still expects no buttons. The applied edit is neither last nor in an idle turn, yet
    // offers Undo, since that button depends on canUndo alone.
    const struct Case {
        const char* name;
        chat::Entry entry;
        bool isLast;
        TurnState turn;
        bool canRetry;
        bool canUndo;
        ChatRowContent want;
    } cases[] = {
        {"a request", conversation_entry(EntryKind::user), true, TurnState::idle, true, true, {Style::user, text, {}}},
        {"a note reads as a receipt",
         conversation_entry(EntryKind::note),
         true,
         TurnState::idle,
         false,
         false,
         {Style::receipt, text, {}}},
        {"the last failure while idle",
         conversation_entry(EntryKind::error),
         true,
         TurnState::idle,
         true,
         false,
         {Style::error, text, {tryAgain}}},
        {"a failure the controller cannot retry",
         conversation_entry(EntryKind::error),
         true,
         TurnState::idle,
         false,
         false,
         {Style::error, text, {}}},
        {"an earlier failure",
         conversation_entry(EntryKind::error),
         false,
         TurnState::idle,
         true,
         false,
         {Style::error, text, {}}},
        {"the last failure while a turn runs",
         conversation_entry(EntryKind::error),
         true,
         TurnState::working,
         true,
         false,
         {Style::error, text, {}}},
        {"the question being asked",
         conversation_entry(EntryKind::confirm),
         true,
         TurnState::confirming,
         false,
         false,
         {Style::question, text, {apply, dontApply}}},
        {"a question already answered",
         conversation_entry(EntryKind::confirm),
         true,
         TurnState::idle,
         false,
         false,
         {Style::question, text, {}}},
        {"an applied edit",
         conversation_entry(EntryKind::applied),
         false,
         TurnState::working,
         false,
         true,
         {Style::receipt, text, {undo}}},
        {"an applied edit later edits changed",
         conversation_entry(EntryKind::applied),
         true,
         TurnState::idle,
         false,
         false,
         {Style::receipt, text, {stale}}},
        {"an undone edit says so and offers nothing",
         conversation_entry(EntryKind::applied, true),
         true,
         TurnState::idle,
         false,
         true,
         {Style::receipt, text + " Undone.", {}}},
    };
    // Each case builds its own context, and the trace puts the case's name into any failure
    // message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that the count starts at 0 for each case; the callback below
        // adds to it by reference.
        int undoAsked = 0;
        const ChatRowContext context{c.isLast, c.turn, c.canRetry, [&](const chat::EditKey&) {
                                         ++undoAsked;
                                         return c.canUndo;
                                     }};
        // Uses the defaulted operator== of ChatRowContent, which also compares the actions in
        // order, so Apply has to come before Don't Apply.
        EXPECT_EQ(chat_row_content(c.entry, context), c.want);
        // Whether an edit can be undone asks the editor: only an applied entry not undone yet asks.
        EXPECT_EQ(undoAsked, c.entry.kind == EntryKind::applied && !c.entry.undone ? 1 : 0);
    }
}

// Covers both special gaps and near misses of each: a request after a request and a receipt after
// a request both fall back to 12, as does a request with no row before it.
TEST(ChatRowContent, GapsBetweenRows) {
    const struct Case {
        Style style;
        std::optional<Style> before;
        int gap;
    } cases[] = {
        {Style::user, Style::reply, 24},   {Style::user, Style::receipt, 24}, {Style::user, Style::user, 12},
        {Style::receipt, Style::reply, 6}, {Style::receipt, Style::user, 12}, {Style::reply, Style::user, 12},
        {Style::user, std::nullopt, 12},   {Style::live, Style::reply, 12},
    };
    for (const Case& c : cases) {
        // The styles have no names to print here, so a failure shows the style's number; the row
        // before is not part of the trace.
        SCOPED_TRACE(static_cast<int>(c.style));
        EXPECT_EQ(chat_row_gap(c.style, c.before), c.gap);
    }
}

}  // namespace
}  // namespace tessary::app
