#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The chat's regular expressions (ICU syntax and semantics) over UTF-8 text. A pattern is compiled once and
// shared by every thread; each use makes its own matcher.
namespace tessary::chat {

class ChatPattern {
public:
    enum Options : uint32_t { none = 0, caseInsensitive = 1, dotAll = 2 };
    // Capture groups of one match, the whole match first; a group that took no part is none.
    using Groups = std::vector<std::optional<std::string>>;
    using Replacer = std::function<std::optional<std::string>(const Groups& groups)>;

    // A pattern that does not compile matches nothing (every rewrite then leaves the text as it is).
    explicit ChatPattern(std::string_view pattern, uint32_t options = none);
    ~ChatPattern();
    ChatPattern(const ChatPattern&) = delete;
    ChatPattern& operator=(const ChatPattern&) = delete;

    [[nodiscard]] bool found(std::string_view text) const;
    // The first match's groups, or none.
    [[nodiscard]] std::optional<Groups> first(std::string_view text) const;
    // Every match replaced by a "$1"-style template.
    [[nodiscard]] std::string replaceAll(std::string_view text, std::string_view replacement) const;
    // The first match replaced by a template.
    [[nodiscard]] std::string replaceFirst(std::string_view text, std::string_view replacement) const;
    // Every match found in the text first, then replaced from the last to the first by the replacer's text; a
    // match for which it gives none is kept.
    [[nodiscard]] std::string replaceMatches(std::string_view text, const Replacer& replacer) const;

private:
    [[nodiscard]] std::string replaceWith(std::string_view text, std::string_view replacement, bool all) const;
    struct Compiled;
    std::unique_ptr<Compiled> m_compiled;  // none when the pattern did not compile
};

// The number of user-perceived characters (grapheme clusters) of a text, and its first `count` of them.
[[nodiscard]] size_t grapheme_count(std::string_view text);
[[nodiscard]] std::string first_graphemes(std::string_view text, size_t count);
// The text without the Unicode white space at its start (and at its end when `end` is set).
[[nodiscard]] std::string trimmed_white_space(std::string_view text, bool start, bool end);
// Every occurrence of `what` replaced by `with` (plain text, case-sensitive).
[[nodiscard]] std::string replaced(std::string text, std::string_view what, std::string_view with);
// The text with ASCII letters in lower case.
[[nodiscard]] std::string lower(std::string_view text);
// The text split at Unicode white space, empty pieces dropped.
[[nodiscard]] std::vector<std::string> split_white_space(std::string_view text);

}  // namespace tessary::chat
