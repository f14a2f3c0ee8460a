#pragma once

#include "TessaryApp/core/chat/chat_error.hpp"
#include "TessaryApp/core/chat/chat_outline_names.hpp"
#include "platform/json/json_value.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A model reply put into the user's words: outline times and notation, operation names and the outline's ids
// (sentences, clips, texts, overlays) rewritten; plus the small texts of a chat turn around it. Pure.
namespace tessary::chat {

// Seconds for people: "12 seconds", "12.5 seconds", "1:05", "1:05.5" ("%.1f" everywhere with `tenths`).
[[nodiscard]] std::string timeText(double seconds, bool tenths);
// Durations of a minute or more ("90 seconds", "95s") as clock times; decades ("90s", "1990s") stay.
[[nodiscard]] std::string clockTimes(std::string_view text);
// The outline's bracket times, pause marks and "[cut]" marks as words, then clockTimes.
[[nodiscard]] std::string plainTimes(std::string_view text);
// Operation names ("cut_fillers") and time targets ("from12.5", "before30", "from10-20") as words.
[[nodiscard]] std::string plainOperations(std::string_view text);
// The whole rewrite of a reply with the outline the model was shown (none: every id gets generic words).
[[nodiscard]] std::string plainReply(std::string_view reply, const std::optional<std::string>& outline);

// plainReply over a reply that grows, as a turn streams it: each rewrite reads only the text after the last
// part an earlier one kept. A reply is cut into parts where no rewrite reaches across (after a blank line,
// before a word of letters that no time, list or range goes on with); a part is rewritten once and kept while
// later texts begin with it. Every result equals plainReply of the whole text. One thread at a time.
class PlainReplyStream {
public:
    // plainReply(reply, outline); a text that no longer begins with a kept part (or another outline) drops it.
    [[nodiscard]] std::string update(std::string_view reply, const std::optional<std::string>& outline);
    // How much of the last reply is kept rewritten (where its last part ends).
    [[nodiscard]] std::size_t settled() const { return m_parts.empty() ? 0 : m_parts.back().end; }

private:
    struct Part {
        std::size_t end = 0;               // where it ends in the reply: a cut
        std::size_t checked = 0;           // the reply up to here decided the cut (the word after it and what ends it)
        std::string times;                 // times and operation names in words
        bool ids = false;                  // `times` holds an id
        std::optional<std::string> words;  // ids in words too, made once a part of the reply holds one
    };
    std::string m_read;  // the reply as far as the last part's `checked`
    std::vector<Part> m_parts;
    std::optional<std::string> m_outline;
    std::optional<ChatOutlineNames> m_names;  // made when an id first needs it
};
// The question asked instead of a model turn when the message holds no letter; none otherwise.
[[nodiscard]] std::optional<std::string> clarifyingQuestion(std::string_view message);
// The compiled edit request with its action named "Chat Edit". The JSON parser's error as badReply("not JSON")
// for text that is not JSON, badReply("request") for JSON that is not an object.
[[nodiscard]] ChatResult<std::string> requestWithActionName(std::string_view request);
// A tool call's arguments as JSON object text: a string holding a JSON object is kept as it is, an object is
// written out, anything else is "{}".
[[nodiscard]] std::string argumentsJSON(const std::optional<platform::JsonValue>& arguments);

}  // namespace tessary::chat
