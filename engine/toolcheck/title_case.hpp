#pragma once

#include <string>
#include <string_view>

namespace tessary::engine {

// The value of a title-like key with its first byte upper-cased when that is a lower-case ASCII letter.
[[nodiscard]] std::string capitalize_title_argument(std::string_view key, std::string_view value);
// One of title, subject, event_name, event_title, extra_message, note, label, message (key already lowered).
[[nodiscard]] bool is_title_key(std::string_view lowered_key);

}  // namespace tessary::engine
