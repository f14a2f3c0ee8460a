/*
 * Finds what the user asked to leave out and removes the calls that concern it. Terms are gathered
 * from the user text first, then every call gets a mark when one of its short string arguments
 * overlaps a term, and the marks decide which list elements go. Without terms or without calls the
 * list stays as it is and the result is false.
 */
#include "engine/toolcheck/exception_phrases.hpp"

#include <algorithm>
#include <array>

#include "engine/toolcheck/clause_terms.hpp"
#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// Phrases may overlap, and each is searched on its own. "except for the kitchen" gives "kitchen"
// through "except for" and "forthekitchen" through "except"; the extra term does little, as one
// match is enough to mark a call.
constexpr std::array<std::string_view, 10> kExceptionPhrases{"except for", "except",     "but not",    "but leave",
                                                             "leave out",  "apart from", "other than", "excluding",
                                                             "but skip",   "skip"};
constexpr std::array<std::string_view, 4> kLeadingFillers{"the", "my", "a", "an"};
// Limits both the words taken after a phrase and the length of an argument that is compared, so
// long free text is not matched against terms.
constexpr size_t kMaxTermWords = 4;

[[nodiscard]] bool call_is_excepted(const JsonValue& call, const std::vector<ExceptionTerm>& terms) {
    const JsonValue* arguments = call.kind == JsonKind::object ? call.find("arguments") : nullptr;
    if (arguments == nullptr || arguments->kind != JsonKind::object) {
        return false;
    }
    for (const JsonMember& member : arguments->members) {
        if (member.value.kind != JsonKind::string || split_whitespace(member.value.text).size() > kMaxTermWords) {
            continue;
        }
        const std::string compact = normalize_for_matching(member.value.text);
        // One or two bytes would turn up inside many unrelated terms.
        if (compact.size() <= 2) {
            continue;
        }
        for (const ExceptionTerm& term : terms) {
            // Containment is tested both ways: the term "kitchen" matches the value
            // "kitchenlight", and the term "kitchenlights" matches the value "kitchen".
            if (compact == term || contains(term, compact) || contains(compact, term)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<ExceptionTerm> collect_exception_terms(const ValidationRequest& request) {
    // The padding lets a phrase at the very start or end match its space-enclosed pattern, which
    // in turn keeps "skip" from matching "skipping".
    const std::string text = space_around(ascii_lower(request.user_text));
    std::vector<ExceptionTerm> terms;
    for (const std::string_view phrase : kExceptionPhrases) {
        const std::string pattern = space_around(phrase);
        size_t found = 0;
        while ((found = text.find(pattern, found)) != std::string::npos) {
            const size_t start = found + pattern.size();
            // The clamp keeps the end within the text even if the clause search reports a position
            // beyond it.
            const size_t end = std::min(find_clause_end(text, start), text.size());
            size_t collected = 0;
            ExceptionTerm term;
            for (const std::string& word : split_whitespace(std::string_view(text).substr(start, end - start))) {
                if (collected == kMaxTermWords) {
                    break;
                }
                // Fillers are dropped only ahead of the first collected word; a later "the"
                // becomes part of the term and uses up one of its four places.
                if (collected == 0 && word_in(word, kLeadingFillers)) {
                    continue;
                }
                term += trim_chars(word, "!,.:;?");
                ++collected;
            }
            // A term that trimming left empty would be contained in every value and except every call.
            if (collected > 0 && !term.empty()) {
                terms.push_back(std::move(term));
            }
            // Continues right after the phrase and not after its term, so a second occurrence
            // within the collected words is still found.
            found = start;
        }
    }
    return terms;
}

bool drop_excepted_calls(JsonValue& calls, const ValidationRequest& request) {
    const std::vector<ExceptionTerm> terms = collect_exception_terms(request);
    if (terms.empty() || calls.items.empty()) {
        return false;
    }
    // Holds one mark per call in list order, which is how marks and elements are paired.
    std::vector<bool> marked;
    for (const JsonValue& call : calls.items) {
        marked.push_back(call_is_excepted(call, terms));
    }
    return drop_marked_elements(calls, marked);
}

}  // namespace tessary::engine
