/*
 * Searches a QString copy of the text, so ranges count in UTF-16 units.
 */
#include "TessaryApp/transcript/transcript_find.hpp"

#include "TessaryApp/kit/qt_text.hpp"

namespace tessary::app {

std::vector<TextRange> transcript_find_matches(const std::u16string& text, const QString& needle) {
    std::vector<TextRange> matches;
    // An empty needle matches in place and advances by zero, so the loop below would never end.
    if (needle.isEmpty()) return matches;
    const QString haystack = qt(text);
    for (qsizetype at = haystack.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = haystack.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
        matches.push_back({static_cast<int>(at), static_cast<int>(needle.size())});
    return matches;
}

}  // namespace tessary::app
