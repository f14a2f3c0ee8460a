/*
 * Gives values stored under title-like keys a capital first letter, leaving the rest of the text
 * and other keys alone.
 */
#include "engine/toolcheck/title_case.hpp"

#include <array>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

constexpr std::array<std::string_view, 8> kTitleKeys{"title",         "subject", "event_name", "event_title",
                                                     "extra_message", "note",    "label",      "message"};

}  // namespace

bool is_title_key(std::string_view lowered_key) { return word_in(lowered_key, kTitleKeys); }

std::string capitalize_title_argument(std::string_view key, std::string_view value) {
    std::string out(value);
    if (!out.empty() && is_title_key(ascii_lower(key)) && is_ascii_lower(out[0])) {
        // In ASCII a capital lies 32 below its small letter: 't' is 116, 'T' is 84.
        out[0] = static_cast<char>(out[0] - 32);
    }
    return out;
}

}  // namespace tessary::engine
