/*
 * Runs regular expressions and Unicode-aware text steps on UTF-8 by converting to ICU's UTF-16
 * strings and back. A ChatPattern holds either a compiled pattern or null, and its methods treat
 * null as no match. found(), first() and replaceMatches() share matches_of(), which collects
 * matches with their groups; replaceAll() and replaceFirst() use ICU's own template replacement
 * through replaceWith(). The free functions below need no pattern and work by code points,
 * grapheme clusters or plain bytes.
 */
#include "TessaryApp/core/chat/chat_pattern.hpp"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessary::chat {

struct ChatPattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// Bytes that are not valid UTF-8 become U+FFFD here, so a text can come back changed even when
// nothing matched.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8_of(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Offsets count UTF-16 units of the converted text, so they fit only that UnicodeString and not
// the UTF-8 bytes.
struct Match {
    int32_t start = 0;
    int32_t end = 0;
    ChatPattern::Groups groups;
};

std::vector<Match> matches_of(const icu::RegexPattern* pattern, const icu::UnicodeString& text, bool onlyFirst) {
    std::vector<Match> found;
    if (!pattern) return found;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the text without copying it, so the text has to outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match{matcher->start(status), matcher->end(status), {}};
        for (int32_t group = 0; group <= matcher->groupCount(); ++group) {
            const int32_t start = matcher->start(group, status);
            // A start of -1 means the group took no part, which is kept apart from a group that
            // matched empty text.
            if (start < 0) {
                match.groups.emplace_back();
            } else {
                match.groups.push_back(utf8_of(matcher->group(group, status)));
            }
        }
        found.push_back(std::move(match));
        if (onlyFirst) break;
    }
    return found;
}

}  // namespace

ChatPattern::ChatPattern(std::string_view pattern, uint32_t options) {
    uint32_t flags = 0;
    if (options & caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & dotAll) flags |= UREGEX_DOTALL;
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(unicode(pattern), flags, where, status));
    if (U_SUCCESS(status) && compiled) m_compiled = std::make_unique<Compiled>(Compiled{std::move(compiled)});
}

// Defined here because unique_ptr needs the complete Compiled type to delete it.
ChatPattern::~ChatPattern() = default;

bool ChatPattern::found(std::string_view text) const {
    return !matches_of(m_compiled ? m_compiled->pattern.get() : nullptr, unicode(text), true).empty();
}

std::optional<ChatPattern::Groups> ChatPattern::first(std::string_view text) const {
    std::vector<Match> found = matches_of(m_compiled ? m_compiled->pattern.get() : nullptr, unicode(text), true);
    if (found.empty()) return std::nullopt;
    return std::move(found.front().groups);
}

std::string ChatPattern::replaceAll(std::string_view text, std::string_view replacement) const {
    return replaceWith(text, replacement, true);
}

std::string ChatPattern::replaceFirst(std::string_view text, std::string_view replacement) const {
    return replaceWith(text, replacement, false);
}

std::string ChatPattern::replaceWith(std::string_view text, std::string_view replacement, bool all) const {
    if (!m_compiled) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = unicode(text);  // the matcher reads it in place
    std::unique_ptr<icu::RegexMatcher> matcher(m_compiled->pattern->matcher(input, status));
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString result =
        all ? matcher->replaceAll(unicode(replacement), status) : matcher->replaceFirst(unicode(replacement), status);
    return U_FAILURE(status) ? std::string(text) : utf8_of(result);
}

std::string ChatPattern::replaceMatches(std::string_view text, const Replacer& replacer) const {
    icu::UnicodeString result = unicode(text);
    const std::vector<Match> found = matches_of(m_compiled ? m_compiled->pattern.get() : nullptr, result, false);
    // Going backwards keeps earlier offsets valid: a longer text put in at 10 does not move a
    // match at 2. The replacer is therefore called for the last match first.
    for (auto match = found.rbegin(); match != found.rend(); ++match) {
        std::optional<std::string> replacement = replacer(match->groups);
        if (replacement) result.replace(match->start, match->end - match->start, unicode(*replacement));
    }
    return utf8_of(result);
}

size_t grapheme_count(std::string_view text) {
    const icu::UnicodeString whole = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the count falls back to code points, so a letter with a combining
    // accent counts as two.
    if (U_FAILURE(status)) return static_cast<size_t>(whole.countChar32());
    breaks->setText(whole);
    size_t count = 0;
    // The iterator starts at boundary 0, so each further boundary closes one cluster and empty
    // text counts 0.
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
    return count;
}

std::string first_graphemes(std::string_view text, size_t count) {
    const icu::UnicodeString whole = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::string(text);
    breaks->setText(whole);
    int32_t end = breaks->first();
    for (size_t i = 0; i < count; ++i) {
        const int32_t next = breaks->next();
        // Fewer clusters than asked for: the whole text is returned. With a count of 0 the loop
        // never runs and the result is empty.
        if (next == icu::BreakIterator::DONE) return std::string(text);
        end = next;
    }
    return utf8_of(whole.tempSubString(0, end));
}

std::string trimmed_white_space(std::string_view text, bool start, bool end) {
    const icu::UnicodeString whole = unicode(text);
    int32_t first = 0;
    int32_t last = whole.length();
    while (start && first < last && u_isUWhiteSpace(whole.char32At(first))) first = whole.moveIndex32(first, 1);
    while (end && last > first) {
        const int32_t previous = whole.moveIndex32(last, -1);
        if (!u_isUWhiteSpace(whole.char32At(previous))) break;
        last = previous;
    }
    return utf8_of(whole.tempSubString(first, last - first));
}

std::string replaced(std::string text, std::string_view what, std::string_view with) {
    // The search goes on after the inserted text, so replacing "a" with "aa" does not match its
    // own output.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z and stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> split_white_space(std::string_view text) {
    const icu::UnicodeString whole = unicode(text);
    std::vector<std::string> pieces;
    // -1 means no piece is open; " a b" opens one at 1, closes it at 2 and leaves the last to the
    // step after the loop.
    int32_t pieceStart = -1;
    for (int32_t at = 0; at < whole.length(); at = whole.moveIndex32(at, 1)) {
        const bool space = u_isUWhiteSpace(whole.char32At(at));
        if (space && pieceStart >= 0) {
            pieces.push_back(utf8_of(whole.tempSubString(pieceStart, at - pieceStart)));
            pieceStart = -1;
        } else if (!space && pieceStart < 0) {
            pieceStart = at;
        }
    }
    if (pieceStart >= 0) pieces.push_back(utf8_of(whole.tempSubString(pieceStart)));
    return pieces;
}

}  // namespace tessary::chat
