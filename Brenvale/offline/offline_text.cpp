/*
 * Prepares recognised UTF-8 text for output by turning word markers into spaces and trimming the
 * ends. Trimming decodes to code points first, so a multi-byte space is tested as one character,
 * and encodes the remaining range again.
 */
#include "Brenvale/offline/offline_text.hpp"

#include "base/utf8.hpp"

#include <unicode/uchar.h>

namespace tessary::brenvale {
namespace {

template <class Predicate> std::string trimmed(std::string_view text, Predicate strip) {
    const std::u32string scalars = utf8::decode(text);
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && strip(static_cast<UChar32>(scalars[first]))) ++first;
    while (last > first && strip(static_cast<UChar32>(scalars[last - 1]))) --last;
    return utf8::encode(std::u32string_view(scalars).substr(first, last - first));
}

}  // namespace

std::string replaceWordMarkers(std::string_view text) {
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // The marker takes three bytes in UTF-8. Stepping through other text bytewise cannot match
        // inside a character, and a shorter tail compares unequal.
        if (text.substr(at, 3) == "\u2581") {
            spaced += ' ';
            at += 3;
        } else {
            spaced += text[at++];
        }
    }
    return spaced;
}

std::string trimHorizontalSpace(std::string_view text) {
    return trimmed(text, [](UChar32 c) { return u_isblank(c) != 0; });
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    return trimmed(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

}  // namespace tessary::brenvale
