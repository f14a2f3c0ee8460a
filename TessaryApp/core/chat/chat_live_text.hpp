#pragma once

#include <string>
#include <string_view>

namespace tessary::chat {

// The readable part of a model reply: reasoning blocks and chat-template tokens removed; while it still streams
// (`isFinal` false) also tool-call notation, a half-written tag and the word still being written, so nothing is
// shown that later text could still change. Leading white space is never shown; trailing white space is
// trimmed only from the final text. Pure; any thread.
[[nodiscard]] std::string visibleText(std::string_view text, bool isFinal);

// The progress line shown while the edit core works on a call of this agent operation (exact, case-sensitive
// names; "Working on the edit…" for any other).
[[nodiscard]] std::string progressText(std::string_view operation);

}  // namespace tessary::chat
