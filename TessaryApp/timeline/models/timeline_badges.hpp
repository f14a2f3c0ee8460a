#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/kit/models/clip_adjustment.hpp"
#include "TessaryApp/timeline/models/timeline_geometry.hpp"

namespace tessary::app {

// One badge drawn on a clip or overlay: one adjustment with its symbol, or the overflow mark (no symbol) holding
// the adjustments that did not fit.
struct TimelineBadge {
    std::string ownerID;
    TimelineRect rect;
    std::vector<ClipAdjustment> adjustments;
    std::optional<std::string> symbol;
    friend bool operator==(const TimelineBadge&, const TimelineBadge&) = default;
};

// What the timeline marks on its items besides their extent, read from one project: the adjustment badges of clips
// and overlays, the level line of a clip's gain and the colour index of each clip. The view rebuilds it with every
// snapshot and asks it where the badges of an item laid out at a rectangle go.
class TimelineBadges {
public:
    // Reads the adjustments and gains of the project's main segments and overlays, and the colours of the plan's
    // clips; what an earlier project gave is dropped.
    void rebuild(const model::Project& project, const std::vector<model::RenderClip>& clips);
    void clear();

    // Adjustments by clip or overlay id; ids without any are absent.
    [[nodiscard]] const std::map<std::string, std::vector<ClipAdjustment>>& adjustments() const {
        return m_adjustments;
    }
    // Gain (0 to 1) by clip id, only where a clip's audio plays at other than full volume.
    [[nodiscard]] const std::map<std::string, double>& gains() const { return m_gains; }
    // The clip's colour index (0 to 7); 0 for a clip the plan did not hold.
    [[nodiscard]] std::int64_t colorIndex(const std::string& clipID) const;

    // The badges of a clip drawn at `rect`: a row at the top right, the overflow mark after it or alone in the
    // middle when no badge fits.
    [[nodiscard]] std::vector<TimelineBadge> clipBadges(const std::string& owner, const TimelineRect& rect) const;
    // The badges of an overlay item drawn at `rect`, centred vertically; none on an item 25 points wide or less.
    [[nodiscard]] std::vector<TimelineBadge> overlayBadges(const std::string& owner, const TimelineRect& rect) const;
    // Every badge of the laid-out clips and overlay items, in drawing order.
    [[nodiscard]] std::vector<TimelineBadge> allBadges(const std::vector<model::RenderClip>& clips,
                                                       const TimelineGeometry& geometry) const;

private:
    std::map<std::string, std::vector<ClipAdjustment>> m_adjustments;
    std::map<std::string, std::int64_t> m_colorIndices;
    std::map<std::string, double> m_gains;
};

}  // namespace tessary::app
