/*
 * Derives the schema level from the features found in the project, ignoring the version it states.
 * The tests run from the highest level down and the first match returns, so a project with both
 * caption breaks and asset titles gets 5, not 3; a new test must keep that order.
 */
#include "editcore/core/edit/schema_level.hpp"

#include <algorithm>

#include "editcore/core/validate/placement_checks.hpp"

namespace tessary::edit {
namespace {

using namespace timeline;

// Covers the transforms of main clips and overlays alike; with neither present the answer is
// false.
template <class Predicate> bool any_placement(const Project& project, Predicate predicate) {
    return std::ranges::any_of(project.main, [&](const MainSegment& clip) { return predicate(clip.transform); }) ||
           std::ranges::any_of(project.overlays, [&](const Overlay& overlay) { return predicate(overlay.transform); });
}

}  // namespace

std::uint32_t required_schema_level(const Project& project) {
    // Compares the whole output, so a portrait frame with another frame rate would also need level
    // 6.
    if (project.output != Output::of(OutputPreset::portrait) ||
        any_placement(project, [](const Transform& transform) { return transform.reframe.has_value(); }))
        return 6;
    if (!project.caption_breaks.empty() || !project.asset_colors.empty()) return 5;
    if (validate::text_overlaps_media(project.overlays)) return 4;
    if (!project.asset_titles.empty()) return 3;
    if (std::ranges::any_of(project.assets, [](const Asset& asset) { return asset.projection.has_value(); }) ||
        any_placement(project, [](const Transform& transform) { return transform.sphere.has_value(); }))
        return 2;
    return 1;
}

}  // namespace tessary::edit
