/*
 * Works out the small badges drawn on timeline clips and overlays, along with a level and a colour
 * index per clip. A rebuild derives lists of adjustments from the project and stores them by id;
 * the const methods combine those lists with rectangles supplied at call time. A change of layout
 * therefore needs no rebuild, while a change to the project or its clips does.
 */
#include "TessaryApp/timeline/models/timeline_badges.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "TessaryApp/kit/models/clip_colors.hpp"

namespace tessary::app {

namespace {

constexpr double kBadgeSide = 14;
// Leaves a gap of 4 between neighbouring badges, 18 less the side of 14.
constexpr double kBadgePitch = 18;
constexpr double kOverflowSide = 6;

}  // namespace

void TimelineBadges::clear() {
    m_adjustments.clear();
    m_gains.clear();
    m_colorIndices.clear();
}

void TimelineBadges::rebuild(const model::Project& project, const std::vector<model::RenderClip>& clips) {
    clear();
    m_colorIndices = clipColorIndices(clips);
    // Points into project.assets, so it is valid only during this call; for duplicate ids the
    // first asset wins.
    std::map<std::string, const model::Asset*> assets;
    for (const model::Asset& asset : project.assets) assets.emplace(asset.id, &asset);
    const auto assetNamed = [&](const std::optional<std::string>& id) -> std::optional<model::Asset> {
        if (!id) return std::nullopt;
        const auto found = assets.find(*id);
        return found == assets.end() ? std::nullopt : std::optional<model::Asset>(*found->second);
    };
    for (const model::MainSegment& segment : project.main) {
        // Stays empty for a missing or unknown asset id, and the level check below then counts the
        // segment as having sound.
        const std::optional<model::Asset> asset = assetNamed(segment.assetId);
        model::RenderSpan span;
        span.segmentId = segment.id;
        span.assetId = segment.assetId;
        span.showVideo = segment.showVideo;
        span.playAudio = segment.playAudio;
        span.volume = segment.volume;
        span.transform = segment.transform;
        // Only non-empty lists are stored, so finding an id in the map means it has something to
        // show.
        if (auto list = ClipAdjustment::adjustmentsForClip(span, asset); !list.empty())
            m_adjustments[segment.id] = std::move(list);
        // Full volume (within half a thousandth) shows no level line; louder than full sits at the top.
        if (segment.playAudio && (!asset || asset->hasAudio) && std::abs(segment.volume - 1) > 0.0005)
            m_gains[segment.id] = std::clamp(segment.volume, 0.0, 1.0);
    }
    // Overlays share the map with main segments, so ids must differ between the two: an equal id
    // would replace the segment's list.
    for (const model::Overlay& overlay : project.overlays) {
        if (auto list = ClipAdjustment::adjustmentsForOverlay(overlay, assetNamed(overlay.content.assetId));
            !list.empty())
            m_adjustments[overlay.id] = std::move(list);
    }
}

std::int64_t TimelineBadges::colorIndex(const std::string& clipID) const {
    const auto found = m_colorIndices.find(clipID);
    // The mask keeps the result in 0 to 7, so a stored 9 gives 1; an unknown clip gets 0.
    return found == m_colorIndices.end() ? 0 : (found->second & 7);
}

std::vector<TimelineBadge> TimelineBadges::clipBadges(const std::string& owner, const TimelineRect& rect) const {
    std::vector<TimelineBadge> result;
    const auto found = m_adjustments.find(owner);
    if (found == m_adjustments.end() || found->second.empty()) return result;
    const std::vector<ClipAdjustment>& list = found->second;
    const double inset = rect.width > 26 ? 9 : 2;
    const auto [shown, overflow] = ClipAdjustment::visibleBadgeCount(int(list.size()), rect.width - 2 * inset);
    const std::vector<ClipAdjustment> rest(list.begin() + shown, list.end());
    if (shown > 0) {
        // Right-aligns the row; the -4 drops the gap after the last badge when no dot follows.
        // With a left edge of 0, width 100 and two badges plus a dot, the row takes 42 and starts
        // at 49: badges at 49 and 67, dot at 85, ending at 91, the inset edge.
        double x = rect.maxX() - inset - (kBadgePitch * shown + (overflow ? kOverflowSide : -4));
        for (int i = 0; i < shown; ++i, x += kBadgePitch)
            result.push_back({owner,
                              {x, rect.minY() + 27, kBadgeSide, kBadgeSide},
                              {list[std::size_t(i)]},
                              list[std::size_t(i)].symbol});
        // The loop has left x one pitch past the last badge; the offset of 31 centres the dot on
        // the badges' middle line, 34 below the top.
        if (overflow) result.push_back({owner, {x, rect.minY() + 31, kOverflowSide, kOverflowSide}, rest, {}});
    } else if (overflow) {
        // With no room for a full badge, a dot centred in the clip stands for the whole list.
        result.push_back({owner, {rect.midX() - 3, rect.minY() + 31, kOverflowSide, kOverflowSide}, list, {}});
    }
    return result;
}

std::vector<TimelineBadge> TimelineBadges::overlayBadges(const std::string& owner, const TimelineRect& rect) const {
    std::vector<TimelineBadge> result;
    const auto found = m_adjustments.find(owner);
    if (found == m_adjustments.end() || found->second.empty() || rect.width <= 25) return result;
    const std::vector<ClipAdjustment>& list = found->second;
    // The first limit is the tighter one below a width of 42, the second above it: a width of 100
    // gives 41.
    const double width = std::min(rect.width - 30, (rect.width - 18) * 0.5);
    const auto [shown, overflow] = ClipAdjustment::visibleBadgeCount(int(list.size()), width);
    if (shown == 0 && !overflow) return result;
    double x = rect.maxX() - 9 - ((overflow ? kOverflowSide : -4) + kBadgePitch * shown);
    for (int i = 0; i < shown; ++i, x += kBadgePitch)
        result.push_back(
            {owner, {x, rect.midY() - 7, kBadgeSide, kBadgeSide}, {list[std::size_t(i)]}, list[std::size_t(i)].symbol});
    // If no badge fits, shown is 0 and the dot carries the whole list, still at the right end
    // rather than centred as on a clip.
    if (overflow)
        result.push_back({owner,
                          {x, rect.midY() - 3, kOverflowSide, kOverflowSide},
                          std::vector<ClipAdjustment>(list.begin() + shown, list.end()),
                          {}});
    return result;
}

std::vector<TimelineBadge> TimelineBadges::allBadges(const std::vector<model::RenderClip>& clips,
                                                     const TimelineGeometry& geometry) const {
    std::vector<TimelineBadge> result;
    for (const model::RenderClip& clip : clips) {
        // Clips with no duration are skipped before their rectangle is computed.
        if (clip.timeline.durationSeconds() <= 0 || !m_adjustments.contains(clip.id)) continue;
        std::ranges::move(clipBadges(clip.id, geometry.clipRect(clip)), std::back_inserter(result));
    }
    // Overlay badges follow all clip badges in the result.
    for (const OverlayItem& item : geometry.layoutItems())
        if (m_adjustments.contains(item.id))
            std::ranges::move(overlayBadges(item.id, geometry.overlayRect(item)), std::back_inserter(result));
    return result;
}

}  // namespace tessary::app
