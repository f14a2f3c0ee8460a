/*
 * Repairs the first-name and last-name arguments of a tool call. repair_person_name finds the two
 * fields, strips titles, and then takes one of four routes: split a full name found in the
 * last-name field, split one found in the first-name field, or look in the user's request for the
 * word next to a lone last or first name. The word lists decide which neighbouring words can pass
 * as names. Results are written back only to fields that exist and whose text differs.
 */
#include "engine/toolcheck/person_name.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// The key lists hold lower-case spellings, so callers lower the key first: "FirstName" matches as
// "firstname".
constexpr std::array<std::string_view, 6> kFirstNameKeys{"first",     "forename",   "firstname",
                                                         "givenname", "first_name", "given_name"};
constexpr std::array<std::string_view, 6> kLastNameKeys{"last",      "surname",    "lastname",
                                                        "last_name", "familyname", "family_name"};
constexpr std::array<std::string_view, 15> kNameTitles{"dr",   "dr.",  "mr",    "mr.", "mrs",   "mrs.", "ms", "ms.",
                                                       "miss", "prof", "prof.", "sir", "madam", "mx",   "mx."};
// Capitalised words that may stand before a last name without being a first name: in "Call Smith",
// "Call" is refused.
constexpr std::array<std::string_view, 12> kNameCommandWords{"my",   "add",  "for",   "the",    "new",    "save",
                                                             "name", "call", "named", "create", "please", "contact"};
// Words that end a name: one of these after a first name is not taken as the last name, even when
// capitalised.
constexpr std::array<std::string_view, 12> kNameBoundaryWords{"i",   "as",   "to",    "his",   "her",   "and",
                                                              "the", "with", "their", "phone", "email", "please"};

using Words = std::vector<std::string>;

// Letters outside ASCII start with a high byte in UTF-8 and are accepted without a check of their
// case.
[[nodiscard]] bool has_person_name_start(std::string_view word) {
    return !word.empty() && (is_ascii_upper(word[0]) || is_high_byte(word[0]));
}

// Nothing but blanks between two request words.
[[nodiscard]] bool adjacent(std::string_view text, const WordSpan& before, const WordSpan& after) {
    // The spans must be in text order. Any other character in the gap, such as a comma, separates
    // the words.
    return trim_chars(text.substr(before.end, after.start - before.end), " \t\n").empty();
}

// The capitalised word right after `word` in the request that may be a last name; npos when none.
[[nodiscard]] size_t word_after(std::string_view text, const std::vector<WordSpan>& words, std::string_view word) {
    const std::string wanted = ascii_lower(word);
    // Starts at 1 because each step looks back one word. A match whose follower fails a test does
    // not end the search; a later occurrence may still pass.
    for (size_t i = 1; i < words.size(); ++i) {
        if (ascii_lower(words[i - 1].text) == wanted && has_person_name_start(words[i].text) &&
            !is_name_boundary_word(ascii_lower(words[i].text)) && adjacent(text, words[i - 1], words[i])) {
            return i;
        }
    }
    return std::string::npos;
}

// Compares case-sensitively. An empty part fits any whole, and the size test keeps std::equal from
// reading past the end.
[[nodiscard]] bool is_leading_part(const Words& part, const Words& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

[[nodiscard]] bool is_trailing_part(const Words& part, const Words& whole) {
    return part.size() <= whole.size() &&
           std::equal(part.begin(), part.end(), whole.end() - static_cast<std::ptrdiff_t>(part.size()));
}

}  // namespace

bool is_first_name_key(std::string_view lowered_key) { return word_in(lowered_key, kFirstNameKeys); }
bool is_last_name_key(std::string_view lowered_key) { return word_in(lowered_key, kLastNameKeys); }
bool is_name_command_word(std::string_view lowered_word) { return word_in(lowered_word, kNameCommandWords); }
bool is_name_boundary_word(std::string_view lowered_word) { return word_in(lowered_word, kNameBoundaryWords); }

std::string strip_leading_titles(std::string_view text) {
    Words words = split_whitespace(text);
    // Stops at the first word that is no title: "Dr. Mr Anna Smith" becomes "Anna Smith". When all
    // words are titles the result is empty.
    const auto first_kept =
        std::ranges::find_if(words, [](const std::string& word) { return !word_in(ascii_lower(word), kNameTitles); });
    words.erase(words.begin(), first_kept);
    return join_words(words);
}

std::string strip_possessive(std::string_view word) {
    // The minimum sizes leave at least one byte of the word, so a bare "'s" is returned as it is.
    // The curly apostrophe takes three bytes, hence four are cut below.
    if (word.size() >= 3 && word.ends_with("'s")) {
        return std::string(word.substr(0, word.size() - 2));
    }
    if (word.size() >= 5 && word.ends_with("\xE2\x80\x99s")) {
        return std::string(word.substr(0, word.size() - 4));
    }
    return std::string(word);
}

void repair_person_name(JsonValue& arguments, const ValidationRequest& request) {
    JsonValue* first = nullptr;
    JsonValue* last = nullptr;
    // The first matching member of each kind is used. The pointers stay valid because no member is
    // added or removed below.
    for (JsonMember& member : arguments.members) {
        const std::string key = ascii_lower(member.key);
        if (first == nullptr && is_first_name_key(key)) {
            first = &member.value;
        }
        if (last == nullptr && is_last_name_key(key)) {
            last = &member.value;
        }
    }
    // One field that is present but not a string stops the whole repair, even if the other field
    // could be fixed.
    if ((first == nullptr && last == nullptr) || (first != nullptr && first->kind != JsonKind::string) ||
        (last != nullptr && last->kind != JsonKind::string)) {
        return;
    }
    const std::string first_text = first != nullptr ? first->text : std::string();
    const std::string last_text = last != nullptr ? last->text : std::string();
    Words f = split_whitespace(strip_leading_titles(trim_chars(first_text, " \t")));
    Words l = split_whitespace(strip_leading_titles(trim_chars(last_text, " \t")));

    // The last-name field holds the full name: "Anna" and "Anna Smith" become "Anna" and "Smith".
    // With three words, the first goes to `f` and the other two stay in `l`.
    if (l.size() >= 2 && (f.empty() || is_leading_part(f, l))) {
        f = {l.front()};
        l.erase(l.begin());
    } else if (f.size() >= 2 && (l.empty() || is_trailing_part(l, f))) {
        // The tail must be copied to `l` before `f` is cut to one word. "Anna Smith" with an empty
        // or equal last name "Smith" gives "Anna" and "Smith".
        l.assign(f.begin() + 1, f.end());
        f.resize(1);
    } else if (l.size() == 1 && f.empty()) {
        // Only a last name is given, so the capitalised word before it in the request is tried
        // first: "Call Anna Smith" with "Smith" yields "Anna".
        const std::string_view text = request.user_text;
        const std::vector<WordSpan> words = split_words(text);
        const std::string wanted = ascii_lower(l[0]);
        bool found = false;
        for (size_t i = 1; i < words.size() && !found; ++i) {
            const WordSpan& before = words[i - 1];
            const std::string lowered = ascii_lower(before.text);
            if (ascii_lower(words[i].text) == wanted && has_person_name_start(before.text) &&
                !word_in(lowered, kNameTitles) && !is_name_command_word(lowered) && adjacent(text, before, words[i])) {
                f = {before.text};
                found = true;
            }
        }
        if (!found) {
            // No first name stands before the word, so it may itself be the first name: "Anna" in
            // "Anna Smith" moves to `f`, and "Smith" becomes the last name. `f` must be set before
            // `l` is overwritten.
            if (const size_t i = word_after(text, words, l[0]); i != std::string::npos) {
                f = {l[0]};
                l = {strip_possessive(words[i].text)};
            }
        }
    } else if (l.empty() && f.size() == 1) {
        const std::vector<WordSpan> words = split_words(request.user_text);
        if (const size_t i = word_after(request.user_text, words, f[0]); i != std::string::npos) {
            l = {strip_possessive(words[i].text)};
        }
    }
    // The comparison is with the untouched argument, so removed titles and collapsed blanks are
    // written back too. A half found for a field that the call lacks is dropped.
    if (first != nullptr && join_words(f) != first_text) {
        first->text = join_words(f);
    }
    if (last != nullptr && join_words(l) != last_text) {
        last->text = join_words(l);
    }
}

}  // namespace tessary::engine
