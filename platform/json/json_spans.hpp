#pragma once

// The members of one JSON object read as pieces of its text, without building a tree: for a text of megabytes
// (an agent's reply holding a whole project) of which a caller wants one member whole, or one small member.

#include <optional>
#include <string_view>
#include <vector>

namespace tessary::platform {

struct JsonMemberText {
    std::string_view key;    // the key's bytes between its quotation marks, escapes as written
    std::string_view value;  // the value's text, from its first byte to its last
};

// The members of the object that `text` holds, in their order; none when the text holds anything else, or holds
// an object whose layout is broken: a string or bracket left open, a bracket closed by the other kind, a missing
// colon or comma, text after the object. What the values hold inside (numbers, escapes) is not checked.
[[nodiscard]] std::optional<std::vector<JsonMemberText>> json_object_members(std::string_view text);

// The value text of the member `key` (compared with the key's bytes as written; of repeated keys the last counts)
// of the object that `text` holds; none without one, or as json_object_members refuses the text.
[[nodiscard]] std::optional<std::string_view> json_member_text(std::string_view text, std::string_view key);

}  // namespace tessary::platform
