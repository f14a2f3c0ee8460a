#pragma once

#include <string_view>

namespace tessary::project {

// A store identifier (operation ids, project ids in stored records): 1 to 256 UTF-8 bytes, valid UTF-8, with no
// control or format character (Unicode categories Cc and Cf).
[[nodiscard]] bool isValidIdentifier(std::string_view text);

// True when any character is a control or format character (Cc, Cf); text that is not UTF-8 counts as one.
[[nodiscard]] bool containsControlCharacter(std::string_view text);

}  // namespace tessary::project
