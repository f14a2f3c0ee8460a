#pragma once

// The members of one JSON object read as pieces of its text, without building a tree: for a text of megabytes
// (an agent's reply holding a whole project) of which a caller wants one member whole, or one small member.

#include <initializer_list>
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

// The value text at `path` inside the object that `text` holds: the member of the first key, within it the member
// of the second, and so on, each step the first member of that key. The text is read only as far as needed: up to
// the end of the value found, members after a step's own never (a long reply's one small member costs a scan of
// what comes before it alone). None when a step is missing or not an object, or the layout is broken before it.
[[nodiscard]] std::optional<std::string_view> json_member_at(std::string_view text,
                                                             std::initializer_list<std::string_view> path);

}  // namespace tessary::platform
