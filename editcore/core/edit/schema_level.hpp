#pragma once

#include <cstdint>

#include "editcore/core/model/project.hpp"

namespace tessary::edit {

// The lowest schemaVersion that admits every feature the project uses: 6 for an output other than portrait
// or a subject reframe, 5 for caption breaks or clip colours, 4 for text over a media overlay of the same
// parent, 3 for video titles, 2 for projections or spherical views, else 1.
[[nodiscard]] std::uint32_t required_schema_level(const timeline::Project& project);

}  // namespace tessary::edit
