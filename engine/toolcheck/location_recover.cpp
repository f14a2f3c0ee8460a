/*
 * Finds a location value in the request and extends it to the right for as long as the user's
 * words still belong to the place. `recover_location_phrase` splits the request into words,
 * anchors the value with `match_value_at`, and then moves an index `last` forward by one rule per
 * kind of next word: after a comma, a preposition, a clause word or a quoted name. The span from
 * first to last word is cut from the original request and cleaned, so it keeps the user's
 * spelling. When the value cannot be anchored, it is returned unchanged.
 */
#include "engine/toolcheck/location_recover.hpp"

#include <algorithm>
#include <array>

#include "engine/toolcheck/doubt_checks.hpp"
#include "engine/toolcheck/location_clean.hpp"

namespace tessary::engine {
namespace {

// Skipped in the request while the value's words are matched.
constexpr std::array<std::string_view, 22> kLocationFillerWords{
    "in", "at",  "on",  "near", "that", "a",   "the", "an", "of", "de",      "la",
    "le", "les", "del", "des",  "du",   "los", "las", "el", "is", "located", "which"};
// Any of these as the next word ends the phrase. "on" is not among them because it may open an
// address; "on the map" is recognised separately in `location_phrase_ends_after`.
constexpr std::array<std::string_view, 19> kBoundaryWords{
    "and",   "or",  "also",        "then",           "while", "so",     "but",     "please", "can", "could",
    "right", "now", "immediately", "simultaneously", "after", "before", "because", "map",    "maps"};
constexpr std::array<std::string_view, 4> kPlacePrepositions{"at", "in", "on", "near"};
constexpr std::array<std::string_view, 4> kClauseWords{"which", "is", "that", "located"};
constexpr std::array<std::string_view, 23> kStreetWords{
    "street", "st",    "road", "rd",      "avenue", "ave",   "boulevard", "blvd",  "lane",   "ln",     "drive",  "rue",
    "via",    "plaza", "plac", "highway", "hwy",    "calle", "strasse",   "platz", "square", "piazza", "avenida"};
// Connecting parts of an address, accepted only after a stronger word: "de" counts in "Rue de
// Rivoli" but cannot open an address.
constexpr std::array<std::string_view, 32> kAddressWords{
    "de",    "del",  "la",   "le",       "les",    "des",   "du",  "los",   "las",  "el", "of",
    "the",   "and",  "n",    "s",        "e",      "w",     "ne",  "nw",    "se",   "sw", "north",
    "south", "east", "west", "downtown", "uptown", "suite", "ste", "floor", "unit", "apt"};
// Common nouns that may follow a quoted name; without a quotation mark they do not extend the
// phrase.
constexpr std::array<std::string_view, 60> kVenueWords{
    "bakery",    "cafe",      "restaurant", "bookstore",   "gallery", "hotel",   "museum",     "store",    "shop",
    "market",    "library",   "venue",      "park",        "garden",  "kitchen", "bistro",     "pub",      "bar",
    "cinema",    "theater",   "theatre",    "stadium",     "arena",   "school",  "university", "hospital", "clinic",
    "pharmacy",  "station",   "airport",    "mall",        "plaza",   "office",  "building",   "tower",    "center",
    "centre",    "branch",    "exhibition", "studio",      "salon",   "gym",     "church",     "temple",   "mosque",
    "downtown",  "uptown",    "campus",     "hall",        "club",    "lounge",  "diner",      "eatery",   "pizzeria",
    "trattoria", "brasserie", "boutique",   "supermarket", "grocery", "deli"};

// Any high byte counts as a possible capital, since the case of a non-ASCII letter is not
// examined.
[[nodiscard]] bool has_name_start(std::string_view word) {
    return !word.empty() && (is_ascii_upper(word[0]) || is_ascii_digit(word[0]) || is_high_byte(word[0]));
}

// Needs a word after k. Callers make sure of it with their loop condition or with
// `location_phrase_ends_after`, which returns true at the last word.
[[nodiscard]] std::string_view gap_after(const RequestWords& words, size_t k) {
    const size_t end = words.words[k].end;
    return words.text.substr(end, words.words[k + 1].start - end);
}

[[nodiscard]] bool has_sentence_mark(std::string_view gap) {
    // The comma is left out on purpose of the marks that end a phrase: it may join two parts of a
    // place and is judged by the callers.
    return gap.find_first_of("!.;?") != std::string_view::npos;
}

[[nodiscard]] std::string trim_blank(std::string_view gap) { return trim_chars(gap, " \t\n"); }

[[nodiscard]] bool only_quote_characters(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\'' || text[i] == '"') {
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("\xE2\x80\x98") || rest.starts_with("\xE2\x80\x99") || rest.starts_with("\xE2\x80\x9C") ||
            rest.starts_with("\xE2\x80\x9D")) {
            i += 3;
            continue;
        }
        return false;
    }
    // Empty text passes as well, so a plain blank between two words is accepted where this is
    // asked.
    return true;
}

// A word that a name may continue with after a comma or another name word.
[[nodiscard]] bool is_name_word(const RequestWords& words, size_t k) {
    return has_name_start(words.words[k].text) && !is_non_place_word(words.lowered[k]) &&
           words.words[k].text.size() >= 2;
}

// Whether the words of the value stand in order from request word i, fillers between them skipped; the index of
// the word that matched the value's last word.
[[nodiscard]] bool match_value_at(const RequestWords& request, const std::vector<std::string>& value, size_t i,
                                  size_t& last) {
    // `value` must not be empty. A request word is compared with the value before it is tried as a
    // filler, so fillers that belong to the value are matched and not skipped. With the value
    // "blue cafe main street" and the request "Blue Cafe on the Main Street", "on" and "the" are
    // passed over and `last` becomes 5. It is written only on success.
    size_t j = 0;
    for (size_t r = i; r < request.words.size(); ++r) {
        if (request.lowered[r] == value[j]) {
            if (++j == value.size()) {
                last = r;
                return true;
            }
        } else if (!word_in(request.lowered[r], kLocationFillerWords)) {
            return false;
        }
    }
    return false;
}

}  // namespace

RequestWords make_request_words(std::string_view text) {
    RequestWords words{text, split_words(text), {}};
    // `lowered` gets one entry per word, so an index is good for both lists.
    for (const WordSpan& word : words.words) {
        words.lowered.push_back(ascii_lower(word.text));
    }
    return words;
}

bool location_phrase_ends_after(const RequestWords& words, size_t k) {
    const size_t n = words.words.size();
    if (k + 1 >= n || has_sentence_mark(gap_after(words, k)) || word_in(words.lowered[k + 1], kBoundaryWords)) {
        return true;
    }
    // "on" ends the phrase only when a map follows: "Blue Cafe on the map" stops at Cafe, while
    // "Blue Cafe on Main Street" may go on.
    if (words.lowered[k + 1] != "on" || k + 2 >= n) {
        return false;
    }
    const std::string& a = words.lowered[k + 2];
    const std::string b = k + 3 < n ? words.lowered[k + 3] : std::string();
    return (a == "the" && (b == "map" || b == "maps")) || (a == "a" && b == "map") || a == "map" || a == "maps";
}

bool looks_like_year_or_time(std::string_view word) {
    if (word.size() == 4 && all_ascii_digits(word) && (word.starts_with("19") || word.starts_with("20"))) {
        return true;
    }
    if (word.empty() || !is_ascii_digit(word[0])) {
        return false;
    }
    // At most two digits are taken as the hour. "10am" leaves "am" and "9:30" leaves ":30", so
    // both are times; "42" leaves nothing and can still be a house number.
    const size_t digits = word.size() >= 2 && is_ascii_digit(word[1]) ? 2 : 1;
    const std::string rest = ascii_lower(word.substr(digits));
    return rest.starts_with("am") || rest.starts_with("pm") || rest.starts_with(":");
}

AddressExtent extend_address_words(const RequestWords& words, size_t k) {
    // Word k itself, usually the preposition, is not counted. If nothing is accepted, `last` stays
    // at k.
    AddressExtent extent{k, 0, false, false};
    while (extent.last + 1 < words.words.size()) {
        const size_t next = extent.last + 1;
        const std::string_view gap = gap_after(words, extent.last);
        if (has_sentence_mark(gap) || word_in(words.lowered[next], kBoundaryWords)) {
            break;
        }
        const std::string trimmed = trim_blank(gap);
        if (!trimmed.empty() && trimmed != ",") {
            break;
        }
        const std::string& word = words.words[next].text;
        const std::string& lowered = words.lowered[next];
        const bool street = word_in(lowered, kStreetWords);
        // For "at 12 Rue de Rivoli, Paris" the digit admits 12, the street list Rue, the earlier
        // hits "de", and the capitals Rivoli and Paris. That makes five accepted words with both
        // `street` and `comma_name` set.
        const bool accept =
            is_ascii_digit(word[0]) ||
            ((is_ascii_upper(word[0]) || is_high_byte(word[0])) && word.size() >= 2 && !is_non_place_word(lowered)) ||
            street || (word_in(lowered, kAddressWords) && extent.accepted > 0);
        if (!accept) {
            break;
        }
        extent.street = extent.street || street;
        extent.comma_name = extent.comma_name || (trimmed == "," && has_name_start(word));
        ++extent.accepted;
        extent.last = next;
    }
    return extent;
}

std::string recover_location_phrase(std::string_view value, std::string_view request) {
    std::vector<std::string> value_words;
    for (const WordSpan& word : split_words(value)) {
        value_words.push_back(ascii_lower(word.text));
    }
    if (value_words.empty()) {
        return std::string(value);
    }
    const RequestWords words = make_request_words(request);
    const size_t count = words.words.size();
    // `count` serves as the mark for "not found", as no word has that index. The first place where
    // the whole value matches wins, even if it occurs again later.
    size_t first = count;
    size_t last = 0;
    for (size_t i = 0; i < count; ++i) {
        if (words.lowered[i] == value_words[0] && match_value_at(words, value_words, i, last)) {
            first = i;
            break;
        }
    }
    if (first == count) {
        return std::string(value);
    }

    bool quoted = false;  // never reset: a quote seen once admits a venue word later
    // The condition also guarantees that `last + 1` exists, which the body relies on. Each
    // `continue` has moved `last` forward, so the loop ends.
    while (!location_phrase_ends_after(words, last)) {
        const size_t next = last + 1;
        const std::string_view gap = gap_after(words, last);
        if (gap.find_first_of("'\"") != std::string_view::npos ||
            (gap.size() >= 3 && (contains(gap, "\xE2\x80\x9D") || contains(gap, "\xE2\x80\x99")))) {
            quoted = true;
        }
        const std::string trimmed = trim_blank(gap);
        const std::string& lowered = words.lowered[next];
        if (trimmed == ",") {
            if (!is_name_word(words, next)) {
                break;
            }
            last = next;
            // Words right after it continue the name; these may be short (a one-letter initial).
            while (!location_phrase_ends_after(words, last) && trim_blank(gap_after(words, last)).empty() &&
                   has_name_start(words.words[last + 1].text) && !is_non_place_word(words.lowered[last + 1]) &&
                   !looks_like_year_or_time(words.words[last + 1].text)) {
                ++last;
            }
            continue;
        }
        if (word_in(lowered, kPlacePrepositions)) {
            const std::string_view after = next + 1 < count ? std::string_view(words.words[next + 1].text) : "";
            // "at 5pm" or "in 2025" says when, not where, so the phrase stops before the
            // preposition.
            if (after.empty() || looks_like_year_or_time(after) || is_non_place_word(ascii_lower(after))) {
                break;
            }
            const AddressExtent extent = extend_address_words(words, next);
            const bool digit = is_ascii_digit(after[0]);
            // A lone number is too little for an address: "at 5" stops here, "at 5 Main Street"
            // goes on.
            if (extent.accepted == 0 || (extent.accepted == 1 && digit)) {
                break;
            }
            // One name is enough, as in "in Rome". A longer run must show that it is an address,
            // by a leading number, a street word or a name after a comma.
            if (extent.accepted == 1 || digit || extent.street || extent.comma_name) {
                last = extent.last;
                continue;
            }
            break;
        }
        if (word_in(lowered, kClauseWords)) {
            const std::string a = next + 1 < count ? words.lowered[next + 1] : std::string();
            const std::string b = next + 2 < count ? words.lowered[next + 2] : std::string();
            // Clause words are taken one at a time, and only if a place preposition or "located"
            // is in sight. In "Blue Cafe which is at 5 Main Street", "which" passes because "is
            // at" follows, "is" because "at" follows, and the preposition branch then takes the
            // address. The cleaning at the end removes the glue, leaving "Blue Cafe 5 Main
            // Street".
            if (a == "located" || word_in(a, kPlacePrepositions) ||
                (word_in(b, kPlacePrepositions) && (a == "is" || a == "located"))) {
                last = next;
                continue;
            }
            break;
        }
        // With the value Roma and the request "\"Roma\" bakery", the gap holds the closing mark
        // and bakery joins the name.
        if (quoted && only_quote_characters(trimmed) && word_in(lowered, kVenueWords)) {
            last = next;
            continue;
        }
        break;
    }
    const size_t start = words.words[first].start;
    const std::string cleaned = clean_location_phrase(request.substr(start, words.words[last].end - start));
    // A value made only of function words, such as "the", is cleaned away to nothing; the original
    // value is then kept.
    return cleaned.empty() ? std::string(value) : cleaned;
}

}  // namespace tessary::engine
