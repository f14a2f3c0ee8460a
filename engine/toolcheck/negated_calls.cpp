/*
 * Removes calls that the request tells the assistant not to make. drop_negated_calls lowers the
 * request and asks call_is_negated about each call, which looks for a negation phrase shortly
 * before a word of the tool name. Polite idioms are skipped, and arguments_outside_clause rejects
 * a negation whose clause is about something else.
 */
#include "engine/toolcheck/negated_calls.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "engine/toolcheck/clause_terms.hpp"
#include "engine/toolcheck/request_text.hpp"
#include "engine/toolcheck/state_phrases.hpp"

namespace tessary::engine {
namespace {

constexpr std::array<std::string_view, 11> kCallNegationPhrases{"don't",      "do not",        "dont",    "never",
                                                                "no longer",  "must not",      "mustn't", "shouldn't",
                                                                "should not", "make sure not", "no need"};
// "Don't forget to book" asks for the booking, so a negation followed by one of these does not
// count. They are matched as prefixes.
constexpr std::array<std::string_view, 5> kCallPoliteIdiomWords{"forget", "hesitate", "worry", "mind", "disturb"};

// The start of the word after the first space at or after `from`, npos when none.
[[nodiscard]] size_t next_word_start(std::string_view text, size_t from) {
    // Passing npos through lets calls be chained without a check between them.
    if (from == std::string_view::npos) {
        return from;
    }
    const size_t space = text.find(' ', from);
    return space == std::string_view::npos ? space : space + 1;
}

}  // namespace

bool is_polite_idiom_at(std::string_view text, size_t position) {
    // substr throws when the position is past the end, so that case yields an empty rest.
    const std::string_view rest = position <= text.size() ? text.substr(position) : std::string_view();
    return std::ranges::any_of(kCallPoliteIdiomWords, [&](std::string_view idiom) { return rest.starts_with(idiom); });
}

bool arguments_outside_clause(std::string_view lowered_text, size_t clause_start, const JsonValue& call) {
    const size_t end = find_clause_end(lowered_text, clause_start);
    // With no clause end the negation covers the remaining text, so it stands.
    if (end == std::string_view::npos) {
        return false;
    }
    const std::string clause = normalize_for_matching(lowered_text.substr(clause_start, end - clause_start));
    const std::string_view rest = lowered_text.substr(end);
    if (std::ranges::none_of(rest, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); })) {
        return false;  // the negated clause is all there is
    }
    const JsonValue* arguments = call.find("arguments");
    if (arguments == nullptr || arguments->kind != JsonKind::object || arguments->members.empty()) {
        return false;
    }
    bool looked = false;
    for (const JsonMember& member : arguments->members) {
        if (member.value.kind != JsonKind::string && member.value.kind != JsonKind::number) {
            continue;
        }
        const std::string compact = normalize_for_matching(member.value.text);
        // Values shorter than two characters would turn up in a clause by chance, so they prove
        // nothing.
        if (compact.size() < 2) {
            continue;
        }
        // A single argument found in the clause is enough for the negation to stand.
        if (contains(clause, compact)) {
            return false;
        }
        looked = true;
    }
    // False when no argument could be compared, which again leaves the negation standing.
    return looked;
}

bool call_is_negated(std::string_view lowered_text, const JsonValue& call) {
    const JsonValue* name = call.kind == JsonKind::object ? call.find("name") : nullptr;
    if (name == nullptr || name->kind != JsonKind::string) {
        return false;
    }
    // The padding lets a phrase match as whole words even at the start or end of the text.
    const std::string text = space_around(lowered_text);
    for (const std::string& word : split_identifier_words(name->text)) {
        for (const std::string_view phrase : kCallNegationPhrases) {
            const std::string pattern = space_around(phrase);
            size_t found = 0;
            while ((found = text.find(pattern, found)) != std::string::npos) {
                const size_t after = found + pattern.size();
                found = after;
                if (is_polite_idiom_at(text, after)) {
                    continue;
                }
                // The name word may be any of the three words after the phrase.
                const size_t second = next_word_start(text, after);
                // In "don't ever book", the first start is at "ever" and the second at "book";
                // past the last word the starts are npos.
                const std::array<size_t, 3> starts{after, second, next_word_start(text, second)};
                const auto start = std::ranges::find_if(starts, [&](size_t s) {
                    return s != std::string::npos && std::string_view(text).substr(s).starts_with(word);
                });
                // The minus one undoes the leading space added to the text, giving the position in
                // lowered_text. In "don't call bob, call anna", if the clause ends at the comma, a
                // call for Anna survives and one for Bob is negated.
                if (start != starts.end() && !arguments_outside_clause(lowered_text, *start - 1, call)) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool drop_negated_calls(JsonValue& calls, const ValidationRequest& request) {
    const std::string lowered = ascii_lower(request.user_text);
    std::vector<bool> marked;
    for (const JsonValue& call : calls.items) {
        // One mark for each call, in list order, so that the marks line up with the elements to
        // drop.
        marked.push_back(call_is_negated(lowered, call));
    }
    return drop_marked_elements(calls, marked);
}

}  // namespace tessary::engine
