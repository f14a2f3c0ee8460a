#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale::StringUtils {

// Insertions, deletions and substitutions each cost 1 (a swap of neighbours costs 2).
template <class T> [[nodiscard]] std::int64_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
    const std::size_t m = a.size();
    const std::size_t n = b.size();
    if (m == 0) return static_cast<std::int64_t>(n);
    if (n == 0) return static_cast<std::int64_t>(m);
    std::vector<std::vector<std::int64_t>> cell(m + 1, std::vector<std::int64_t>(n + 1, 0));
    for (std::size_t j = 0; j <= n; ++j) cell[0][j] = static_cast<std::int64_t>(j);
    for (std::size_t i = 0; i <= m; ++i) cell[i][0] = static_cast<std::int64_t>(i);
    for (std::size_t i = 1; i <= m; ++i)
        for (std::size_t j = 1; j <= n; ++j)
            cell[i][j] =
                std::min({cell[i - 1][j] + 1, cell[i][j - 1] + 1, cell[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    return cell[m][n];
}

// The same over user-perceived characters of UTF-8 texts, canonically equivalent characters being equal.
[[nodiscard]] std::int64_t levenshteinDistance(std::string_view a, std::string_view b);

// The user-perceived characters of a UTF-8 text, each in its canonical composed form.
[[nodiscard]] std::vector<std::string> characters(std::string_view text);
// How many `characters` the text has, without making them: plain ASCII is counted by its bytes (a carriage
// return before a line feed joins it, as the segmentation does), anything else segmented.
[[nodiscard]] std::size_t characterCount(std::string_view text);

}  // namespace tessary::brenvale::StringUtils
