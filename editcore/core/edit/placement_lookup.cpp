/*
 * Finds clips and overlays by id with a linear scan that stops at the first match. A missing clip
 * comes back as an error, a missing overlay as null, which callers turn into the same error
 * through unknown_placement.
 */
#include "editcore/core/edit/placement_lookup.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace tessary::edit {

CoreError unknown_placement(std::string_view id) {
    return CoreError::with_message("unknown_placement", "Unknown placement: " + std::string(id));
}

Result<std::size_t> find_clip_index(std::span<const timeline::MainSegment> main, std::string_view id) {
    for (std::size_t index = 0; index < main.size(); ++index) {
        if (main[index].id == id) return index;
    }
    return std::unexpected(unknown_placement(id));
}

const timeline::Overlay* find_overlay(const std::vector<timeline::Overlay>& overlays, std::string_view id) {
    auto found = std::ranges::find(overlays, id, &timeline::Overlay::id);
    return found == overlays.end() ? nullptr : &*found;
}

timeline::Overlay* find_overlay(std::vector<timeline::Overlay>& overlays, std::string_view id) {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is valid because the vector came in as non-const.
    return const_cast<timeline::Overlay*>(find_overlay(std::as_const(overlays), id));
}

}  // namespace tessary::edit
