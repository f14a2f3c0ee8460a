#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessary::project {

// The text as library search compares it, case and accents set aside: canonically decomposed, nonspacing marks
// dropped, fully case folded, as UTF-8 ("Café" and "CAFE" both give "cafe"). Bytes that are not UTF-8 become
// U+FFFD first.
[[nodiscard]] std::string libraryFold(std::string_view text);

// The query's pieces between Unicode white space, empty pieces dropped.
[[nodiscard]] std::vector<std::string> queryPieces(std::string_view query);

}  // namespace tessary::project
