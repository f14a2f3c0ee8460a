/*
 * Decides from names and descriptions whether a tool argument holds a place.
 * `is_location_argument` rules out keys by their spelling first and only then looks for evidence,
 * in the key itself or through `mentions_location` in the prose. `tool_text_for` supplies the
 * tool's own text, which counts only for the ambiguous key "query".
 */
#include "engine/toolcheck/location_detect.hpp"

#include <algorithm>
#include <array>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

constexpr std::array<std::string_view, 12> kExclusionWords{"mail", "phone", "url", "link",   "site", "type",
                                                           "kind", "mode",  "key", "format", "unit", "category"};
constexpr std::array<std::string_view, 7> kLocationKeys{"location", "query", "address", "destination",
                                                        "place",    "venue", "where"};
constexpr std::array<std::string_view, 9> kLocationWords{"location", "address",    "place", "map", "maps",
                                                         "navigate", "directions", "venue", "geo"};

// Searches from the start after each removal, so an occurrence formed by the joined ends goes too.
// `part` must not be empty, or the loop would never end.
void erase_all(std::string& text, std::string_view part) {
    size_t found = 0;
    while ((found = text.find(part)) != std::string::npos) {
        text.erase(found, part.size());
    }
}

}  // namespace

bool is_location_key(std::string_view lowered_key) { return word_in(lowered_key, kLocationKeys); }

bool mentions_location(std::string_view text) {
    std::string lowered = ascii_lower(text);
    // An e-mail field's description (the recipient's email address) speaks of no place.
    erase_all(lowered, "email address");
    erase_all(lowered, "e-mail address");
    return std::ranges::any_of(split_words(lowered),
                               [](const WordSpan& word) { return word_in(word.text, kLocationWords); });
}

bool is_location_argument(std::string_view key, std::string_view description, std::string_view tool_text) {
    const std::string lowered = ascii_lower(key);
    // Matched anywhere in the key, and stronger than any evidence below: "address_type" is refused
    // for "type" although it speaks of an address.
    if (std::ranges::any_of(kExclusionWords, [&](std::string_view word) { return contains(lowered, word); })) {
        return false;
    }
    if (lowered.size() >= 2 && lowered.ends_with("id")) {
        return false;
    }
    // "query" is also in `kLocationKeys`, so this branch has to come before the general test;
    // otherwise a plain search text would pass as a place without any mention of one.
    if (lowered == "query") {
        return mentions_location(description) || mentions_location(tool_text);
    }
    return is_location_key(lowered) || mentions_location(description);
}

std::string tool_text_for(const std::vector<ToolParamView>& views, std::string_view tool_name) {
    for (const ToolParamView& view : views) {
        if (view.name == tool_name) {
            return view.name + " " + view.description;
        }
    }
    return std::string(tool_name);
}

}  // namespace tessary::engine
