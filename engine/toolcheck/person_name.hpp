#pragma once

#include <string>
#include <string_view>

#include "engine/json/json_value.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// Leading titles gone, a whole name in one field split, and a missing half of the name taken from the word next to
// the given half in the request. Only texts of existing first- and last-name arguments change.
void repair_person_name(JsonValue& arguments, const ValidationRequest& request);
// The text without leading titles (Dr., Mrs, ...), words joined by single spaces.
[[nodiscard]] std::string strip_leading_titles(std::string_view text);
// Smith's -> Smith (straight or curly apostrophe).
[[nodiscard]] std::string strip_possessive(std::string_view word);
[[nodiscard]] bool is_first_name_key(std::string_view lowered_key);
[[nodiscard]] bool is_last_name_key(std::string_view lowered_key);
[[nodiscard]] bool is_name_command_word(std::string_view lowered_word);
[[nodiscard]] bool is_name_boundary_word(std::string_view lowered_word);

}  // namespace tessary::engine
