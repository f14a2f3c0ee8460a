#pragma once

#include <string>

// Decimal texts of doubles shared inside the agent library; nothing outside the target includes this header.
namespace tessary::agent::detail {

// printf's "%.*f": exact decimal expansion rounded to `decimals`, an exact half going to the even digit.
[[nodiscard]] std::string fixed(double value, int decimals);
// Without trailing "0" characters, then without trailing "." characters: "12.50" gives "12.5".
[[nodiscard]] std::string trim_fraction_zeros(std::string text);
// The fewest digits that read back as the same double, never in exponent form and without a trailing ".0":
// 3, 2.5, 0.1, 1e21 as "1" and 21 zeros; "inf", "-inf" and "nan" for values that are not finite.
[[nodiscard]] std::string shortest(double value);

}  // namespace tessary::agent::detail
