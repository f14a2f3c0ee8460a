#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryProject/library/library_search_result.hpp"

// The texts of the library pane's search: the words of a sentence a query highlights, the row texts of a hit,
// the message for a query without results and the count told to assistive technologies.
namespace tessary::app {

// Whether a query has a search word: only such a query searches.
[[nodiscard]] bool is_active_query(std::string_view query);

// The byte ranges {offset, length} of the words of `text` to draw semibold: each word (by ICU's word
// boundaries) whose first search token begins with one of the query's tokens.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> highlighted_words(std::string_view text,
                                                                                 std::string_view query);

// "3 sentences found", "1 sentence and 2 moments found", "4 moments found".
[[nodiscard]] std::string search_summary(std::size_t says, std::size_t shows);

// The message for an active query that found nothing, the query trimmed of white space.
[[nodiscard]] std::string no_match_message(std::string_view query, bool includesPictures);

// What a result row shows: its main text, the source and time line, its tip and its accessible name.
struct SearchRowTexts {
    std::string sentence;
    std::string detail;
    std::string tip;
    std::string accessibleName;
    friend bool operator==(const SearchRowTexts&, const SearchRowTexts&) = default;
};
// A sentence hit's row; `showsKind` (while pictures are searched too) adds "Says: " to its tip and name.
[[nodiscard]] SearchRowTexts says_row_texts(const project::LibrarySearchHit& hit, bool showsKind);
// A picture hit's row, quoting the query trimmed of white space.
[[nodiscard]] SearchRowTexts shows_row_texts(const project::LibraryPictureHit& hit, std::string_view query);

}  // namespace tessary::app
