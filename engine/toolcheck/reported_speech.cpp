/*
 * Tells whether a request repeats what someone said or wrote. It lowers the text, looks for each
 * reporting verb in turn and scans the bytes after an occurrence for a quotation mark, stopping at
 * the first hit.
 */
#include "engine/toolcheck/reported_speech.hpp"

#include <array>
#include <string>
#include <string_view>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

constexpr std::array<std::string_view, 9> kReportingVerbs{"texted", "said",       "wrote",     "emailed", "messaged",
                                                          "posted", "complained", "mentioned", "told me"};
constexpr size_t kQuoteWindow = 40;

}  // namespace

bool request_quotes_reported_speech(const ValidationRequest& request) {
    const std::string text = ascii_lower(request.user_text);
    for (const std::string_view verb : kReportingVerbs) {
        size_t found = 0;
        while ((found = text.find(verb, found)) != std::string::npos) {
            const size_t start = found + verb.size();
            // The window limits where a mark may begin; the other two bytes of a curly mark are
            // checked against the whole text and may lie beyond it.
            const size_t end = std::min(start + kQuoteWindow, text.size());
            for (size_t i = start; i < end; ++i) {
                const unsigned char c = static_cast<unsigned char>(text[i]);
                // Only opening curly marks count; closing ones also end quotes the user makes himself.
                if (c == '\'' || c == '"' ||
                    (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(text[i + 2]) == 0x98 ||
                      static_cast<unsigned char>(text[i + 2]) == 0x9C))) {
                    return true;
                }
            }
            // Going on behind the verb gives a later occurrence its own window and keeps the loop
            // moving.
            found = start;
        }
    }
    return false;
}

}  // namespace tessary::engine
