#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "editcore/core/error.hpp"
#include "editcore/core/model/main_segment.hpp"
#include "editcore/core/model/overlay.hpp"

namespace tessary::edit {

// unknown_placement "Unknown placement: <id>": the error of every command that names a missing clip or
// placement.
[[nodiscard]] CoreError unknown_placement(std::string_view id);

// The index of the first clip whose id equals `id` byte for byte; else unknown_placement.
[[nodiscard]] Result<std::size_t> find_clip_index(std::span<const timeline::MainSegment> main, std::string_view id);

// The first overlay with this id, or null.
[[nodiscard]] timeline::Overlay* find_overlay(std::vector<timeline::Overlay>& overlays, std::string_view id);
[[nodiscard]] const timeline::Overlay* find_overlay(const std::vector<timeline::Overlay>& overlays,
                                                    std::string_view id);

}  // namespace tessary::edit
