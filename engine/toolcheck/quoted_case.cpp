/*
 * Undoes changes that a tool call's value made to the user's own wording. restore_quoted_phrase
 * swaps a value for the quoted phrase it matches or begins, and restore_letter_case takes the
 * capitals from the place in the request where the value occurs. Both hand back the value
 * unchanged when no rule applies.
 */
#include "engine/toolcheck/quoted_case.hpp"

#include <algorithm>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

constexpr std::string_view kValueBlank = " \t";
constexpr std::string_view kPhraseEdge = " \t\n.,!?:;";
// Narrower than kPhraseEdge, so a restored phrase keeps its own final full stop or question mark.
constexpr std::string_view kResultTrim = ",; ";

}  // namespace

std::string restore_quoted_phrase(std::string_view value, const std::vector<std::string>& quoted_phrases) {
    if (trim_chars(value, kValueBlank).empty()) {
        return std::string(value);
    }
    const std::string key = ascii_lower(trim_chars(value, kPhraseEdge));
    for (const std::string& phrase : quoted_phrases) {
        if (ascii_lower(trim_chars(phrase, kPhraseEdge)) == key && phrase != value) {
            return trim_chars(phrase, kResultTrim);
        }
    }
    // A cut-off beginning: the phrase is clearly longer, but not more than twice as long.
    std::string prefix = ascii_lower(value);
    while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '.')) {
        prefix.pop_back();
    }
    for (const std::string& phrase : quoted_phrases) {
        // A 20-byte value takes phrases of 29 to 40 bytes; the two bounds together rule out values
        // under 9 bytes.
        if (phrase.size() > value.size() + 8 && phrase.size() <= 2 * value.size() &&
            ascii_lower(phrase).starts_with(prefix)) {
            return trim_chars(phrase, kResultTrim);
        }
    }
    return std::string(value);
}

std::string restore_letter_case(std::string_view value, std::string_view user_text, std::string_view description) {
    if (value.size() < 4) {
        return std::string(value);
    }
    const bool lower = std::ranges::any_of(value, is_ascii_lower);
    const bool upper = std::ranges::any_of(value, is_ascii_upper);
    const bool space = contains(value, " ");
    const bool at = contains(value, "@");
    // A single word in one case, such as "kitchen", is left alone; mixed case, a space or an @ is
    // needed to go on.
    if (!(lower || upper) || !(at || space || (lower && upper))) {
        return std::string(value);
    }
    // A literal of the schema keeps its case.
    if (!description.empty() && contains(description, value)) {
        return std::string(value);
    }
    // Lowering keeps the byte count, so the offset found here also fits user_text.
    const size_t found = ascii_lower(user_text).find(ascii_lower(value));
    if (found == std::string::npos) {
        return std::string(value);
    }
    const std::string_view users = user_text.substr(found, value.size());
    if (users == value) {
        return std::string(value);
    }
    const auto capitals = [](std::string_view text) { return std::ranges::count_if(text, is_ascii_upper); };
    // Capitals are only gained: "john smith" becomes the user's "John Smith", never the reverse.
    return capitals(users) > capitals(value) ? std::string(users) : std::string(value);
}

bool key_contains_word(const JsonMember& member, std::string_view word) {
    return contains(ascii_lower(member.key), word);
}

}  // namespace tessary::engine
