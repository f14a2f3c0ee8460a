#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {

// The request's words with their lowered forms, and the text the gaps between them are read from.
struct RequestWords {
    std::string_view text;
    std::vector<WordSpan> words;
    std::vector<std::string> lowered;
};

[[nodiscard]] RequestWords make_request_words(std::string_view text);

// What extend_address_words accepted after word k.
struct AddressExtent {
    size_t last = 0;  // index of the last accepted word (k when none)
    size_t accepted = 0;
    bool street = false;      // a street word was accepted
    bool comma_name = false;  // a word with a name start was accepted right after a comma
};

// The value's words found in order in the request (fillers skipped), extended while what follows reads like more of
// the same address or venue, and cleaned; the value unchanged when its words are not found.
[[nodiscard]] std::string recover_location_phrase(std::string_view value, std::string_view request);
// Word k is the last, or a sentence mark, a boundary word or "on the map" follows it.
[[nodiscard]] bool location_phrase_ends_after(const RequestWords& words, size_t k);
// A four-digit year from 19xx or 20xx, or a clock time (5pm, 10:30, 9:00pm).
[[nodiscard]] bool looks_like_year_or_time(std::string_view word);
[[nodiscard]] AddressExtent extend_address_words(const RequestWords& words, size_t k);

}  // namespace tessary::engine
