#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::chat {

// The user message of a chat turn: the outline between "<project>" and "</project>" lines (every
// "</project>" inside it, in any letter case, written "</ project>", so the outline cannot close the block),
// a blank line, then the request as typed.
[[nodiscard]] std::string projectMessage(std::string_view outline, std::string_view request);

// The words behind the ids of a project outline (s3, c2, t1, o4), read back from the outline text to put a
// reply's ids into words. Lines it does not recognise are skipped; an empty outline gives empty maps.
struct ChatOutlineNames {
    explicit ChatOutlineNames(std::string_view outline);

    std::map<std::string, std::string> sentences;  // id -> the shortest quote no other sentence shares
    std::map<std::string, std::string> clips;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::string> overlays;
    std::map<std::string, std::vector<std::string>> sentenceWords;

    // The sentence's quote in curly quotes; the id is lower-cased, and "<id>a" is tried when the id itself is
    // not there (the first part of a sentence the outline split).
    [[nodiscard]] std::optional<std::string> quote(std::string_view sentenceId) const;
    // The words of a sentence line's text: pause marks, "~~", braces and bars become spaces.
    [[nodiscard]] static std::vector<std::string> words(std::string_view sentenceText);
    // The value of a double-quoted, backslash-escaped string; the text as it is when it is not one.
    [[nodiscard]] static std::string unquoted(std::string_view quoted);
};

}  // namespace tessary::chat
