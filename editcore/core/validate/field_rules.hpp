#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/error.hpp"
#include "editcore/core/model/asset.hpp"
#include "editcore/core/model/hashed_index.hpp"

// The shared rules of single fields. Each returns nothing or one CoreError with its fixed code and message.
namespace tessary::validate {

// 1 to 256 bytes without control characters; else invalid_project.
[[nodiscard]] Result<void> check_id(std::string_view id);
// A video title: not blank, already trimmed, at most 256 bytes, no control character; else invalid_title.
[[nodiscard]] Result<void> check_title(std::string_view title);
// Not blank, at most 1024 bytes, no control character; else invalid_project "<label> is empty, too long, ...".
[[nodiscard]] Result<void> check_label_text(std::string_view text, std::string_view label);
// Exactly 64 lowercase hexadecimal digits; else invalid_project.
[[nodiscard]] Result<void> check_content_hash(std::string_view hash);
// Overlay text: not blank, at most 65,536 bytes and 2000 graphemes, no control character but line feed.
[[nodiscard]] Result<void> check_text(std::string_view text);
// A correction's wording: empty, or not blank, no control character, at most 160 graphemes; else
// invalid_correction.
[[nodiscard]] Result<void> check_replacement(std::string_view text);
// Finite and within [0,1]; else invalid_project.
[[nodiscard]] Result<void> check_volume(double volume);
// Finite and within [0,1]; else invalid_project.
[[nodiscard]] Result<void> check_caption_coordinate(double coordinate);
// At most 2^53 - 1; else invalid_project "<label> must be a JavaScript-safe integer".
[[nodiscard]] Result<void> check_safe_integer(std::uint64_t value, std::string_view label);
// Finite and in (0,240]; else invalid_project.
[[nodiscard]] Result<void> check_typewriter_speed(double characters_per_second);
// Every rule of one asset record, in a fixed order; the first failure, always invalid_project.
[[nodiscard]] Result<void> check_asset(const timeline::Asset& asset);

// The failure of a repeated id: invalid_project "Duplicate <kind word> ID: <id>".
[[nodiscard]] CoreError duplicate_id(std::string_view kind_word, std::string_view id);

// Fails on the first id, in list order, that repeats an earlier one. `id_of` projects a record to its id
// (e.g. &Asset::id); the ids are borrowed from the records for the duration of the call. Ids of one hash
// are told apart by their bytes (`Hash` is the standard one but for tests).
template <class Hash = std::hash<std::string_view>, class Records, class IdOf>
[[nodiscard]] Result<void> check_unique_ids(const Records& records, std::string_view kind_word, IdOf id_of) {
    // A hashed index rather than a set, one allocation however many records (a transcript's atoms are checked
    // on every edit of its clip). Of the ids met before, the one reported is that of the record earliest in the
    // list: the smallest position folded into an earlier entry of its id.
    timeline::HashedIndex<std::size_t, Hash> seen;
    seen.reserve(std::size(records));
    std::size_t position = 0;
    for (const auto& record : records) seen.add(std::invoke(id_of, record), position++);
    std::size_t repeat = position;
    seen.finish([&](std::size_t& /*first*/, std::size_t later) { repeat = std::min(repeat, later); });
    if (repeat != position)
        return std::unexpected(duplicate_id(kind_word, std::invoke(id_of, *std::next(std::begin(records), repeat))));
    return {};
}

}  // namespace tessary::validate
