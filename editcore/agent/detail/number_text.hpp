#pragma once

#include <string>

// Decimal texts of doubles shared inside the agent library; nothing outside the target includes this header.
namespace tessary::agent_detail {

// printf's "%.*f": exact decimal expansion rounded to `decimals`, an exact half going to the even digit.
[[nodiscard]] std::string fixed(double value, int decimals);
// Without trailing "0" characters, then without trailing "." characters: "12.50" gives "12.5".
[[nodiscard]] std::string trim_fraction_zeros(std::string text);

}  // namespace tessary::agent_detail
