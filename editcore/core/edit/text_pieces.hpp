#pragma once

#include <string_view>
#include <vector>

#include "editcore/core/compile/plan_cache.hpp"
#include "editcore/core/edit/command.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/overlay.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/model/transform.hpp"
#include "editcore/core/time/time_range.hpp"

namespace tessary::edit {

// The overlays of a new text placed over the reel range `reel` (output time): one piece per clip the range
// crosses, anchored in that clip's source time (cuts inside the range widen the anchor), the first under
// `id` and later ones under ids derived from it, each continuing the animation where the previous piece
// left it. invalid_command for media content or an id already in use, a compile error, invalid_range when
// the range is empty or leaves the reel, time_overflow. The project's plan comes from `plans`.
[[nodiscard]] Result<std::vector<timeline::Overlay>> apply_text_command(const timeline::Project& project,
                                                                        compile::PlanCache& plans, std::string_view id,
                                                                        const time::TimeRange& reel,
                                                                        const timeline::OverlayContent& content,
                                                                        const timeline::Transform& transform);

// Checks the font size, then appends the pieces of apply_text_command in order.
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::AddText& command,
                                   compile::PlanCache& plans);

}  // namespace tessary::edit
