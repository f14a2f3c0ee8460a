#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"

namespace tessary::engine {

// The user's quoted phrase for a value that is the phrase with other case or punctuation, or its cut-off start.
[[nodiscard]] std::string restore_quoted_phrase(std::string_view value, const std::vector<std::string>& quoted_phrases);
// The user's own capitalisation of a name, address or e-mail address that the value changed.
[[nodiscard]] std::string restore_letter_case(std::string_view value, std::string_view user_text,
                                              std::string_view description);
// The member's key, lowered, contains the word (an empty word always).
[[nodiscard]] bool key_contains_word(const JsonMember& member, std::string_view word);

}  // namespace tessary::engine
