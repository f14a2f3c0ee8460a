#pragma once

#include <span>
#include <string_view>

#include "editcore/core/compile/render_plan.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/time/media_time.hpp"
#include "editcore/core/time/time_range.hpp"

namespace tessary::compile {

// Compiles a project into its render plan. A pure function: the same project gives the same plan, ids
// included. Fails with the project's validation error, stale_transcript or unknown_pause from a clip's
// edits, unknown_asset for a media overlay without its asset, or time_overflow when an exact time leaves
// the safe-integer range; no partial plan is returned.
[[nodiscard]] Result<RenderPlan> compile(const timeline::Project& project);

// The timeline instant at which source instant `point` of a clip falls: `first_instant` (the clip's start
// on the timeline) plus, for each kept range starting before `point`, its length up to `point`. The kept
// ranges must be in source order. time_overflow on an unrepresentable sum.
[[nodiscard]] Result<time::MediaTime> timeline_position(time::MediaTime first_instant,
                                                        std::span<const time::TimeRange> kept_ranges,
                                                        time::MediaTime point);

// True when the text ends a sentence: its last character other than the closing marks " ' ) U+2019 U+201D
// is a full stop, question mark, exclamation mark or ellipsis (U+2026). Empty text does not.
[[nodiscard]] bool ends_sentence(std::string_view text);

}  // namespace tessary::compile
