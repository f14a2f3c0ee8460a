/*
 * Wraps ICU regular expressions for tool triggers: patterns are compiled once into shared,
 * read-only objects, and each search makes its own matcher from one, so no match state is kept
 * between searches.
 */
#include "engine/chat/tool_triggers.hpp"

namespace tessary::engine {

std::shared_ptr<const icu::RegexPattern> trigger_pattern_compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

bool trigger_pattern_found(const icu::RegexPattern& pattern, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The matcher refers to input without copying it, so input is declared first and outlives it.
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status) || !matcher) return false;
    // The limits have to be set before find; reaching one sets a failing status, which the last
    // line turns into no match.
    matcher->setTimeLimit(kTriggerTimeLimit, status);
    matcher->setStackLimit(kTriggerStackLimit, status);
    if (U_FAILURE(status)) return false;
    const bool found = matcher->find(status) != 0;
    return U_SUCCESS(status) && found;
}

}  // namespace tessary::engine
