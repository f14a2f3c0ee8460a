#pragma once

#include <string>
#include <string_view>

namespace tessary::engine {

// A place phrase without quotation marks, relative-clause glue (which is located at, ...), a trailing "on the map"
// and dangling function words; may be empty. Letters keep their case.
[[nodiscard]] std::string clean_location_phrase(std::string_view phrase);

}  // namespace tessary::engine
