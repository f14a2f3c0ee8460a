#include "editcore/core/edit/placement_lookup.hpp"

#include <string>

namespace tessary::edit {

CoreError unknown_placement(std::string_view id) {
    return CoreError::with_message("unknown_placement", "Unknown placement: " + std::string(id));
}

Result<std::size_t> find_clip_index(std::span<const timeline::MainSegment> main, std::string_view id) {
    for (std::size_t index = 0; index < main.size(); ++index) {
        if (main[index].id == id)
            return index;
    }
    return std::unexpected(unknown_placement(id));
}

timeline::Overlay* find_overlay(std::span<timeline::Overlay> overlays, std::string_view id) {
    for (timeline::Overlay& overlay : overlays) {
        if (overlay.id == id)
            return &overlay;
    }
    return nullptr;
}

}  // namespace tessary::edit
