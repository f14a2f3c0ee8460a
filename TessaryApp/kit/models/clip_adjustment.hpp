#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project-model/asset.hpp"
#include "project-model/overlay.hpp"
#include "project-model/render_plan.hpp"
#include "project-model/transform.hpp"

namespace tessary::app {

// One way a clip or overlay differs from its plain default, as a timeline badge: the property, the badge's
// symbol name and a one-line summary for its tool tip. The rules hold no state; the views call them per draw.
struct ClipAdjustment {
    // Raw values are stable: the inspector control a badge focuses is chosen by them.
    enum class Kind { sound = 0, picture = 1, volume = 2, framing = 3, sphere = 4, typewriter = 5 };

    Kind kind = Kind::sound;
    std::string symbol;
    std::string summary;

    friend bool operator==(const ClipAdjustment&, const ClipAdjustment&) = default;

    // The kind of a raw value; none outside 0…5.
    [[nodiscard]] static std::optional<Kind> kindFromRaw(int raw);
    // Every kind, in raw-value order.
    [[nodiscard]] static std::vector<Kind> allKinds();

    // A main-sequence span's adjustments: sound, picture, volume, framing, 360° view, in that order. Without
    // the asset (missing from the project) the clip counts as having sound.
    [[nodiscard]] static std::vector<ClipAdjustment> adjustmentsForClip(const model::RenderSpan& span,
                                                                        const std::optional<model::Asset>& asset);
    // An overlay's adjustments: picture, volume (media only), 360° view, typing animation (text only).
    [[nodiscard]] static std::vector<ClipAdjustment> adjustmentsForOverlay(const model::Overlay& overlay,
                                                                           const std::optional<model::Asset>& asset);
    // The summaries joined by ", ".
    [[nodiscard]] static std::string tooltip(const std::vector<ClipAdjustment>& adjustments);
    // How many of `count` badges fit in `width` points (18 pt apart, 14 pt wide) and whether the 6 pt overflow
    // mark is drawn; (0, false) for no badges or a width that is not finite and positive.
    [[nodiscard]] static std::pair<int, bool> visibleBadgeCount(int count, double width);
    // "Framing: …" for a placement that differs from `base` in fit, scale or position; none when it does not.
    // Following the subject and the 360° view are not framing.
    [[nodiscard]] static std::optional<std::string> framingSummary(const model::Transform& transform,
                                                                   const model::Transform& base);
    // "360° view: yaw …, pitch …[, roll …], …° field of view", the angles in whole degrees.
    [[nodiscard]] static std::string sphereSummary(double yaw, double pitch, double roll, double fieldOfView);

    // The plain placement framing is described against: centred, unscaled, filling the frame.
    [[nodiscard]] static model::Transform defaultTransform();
};

}  // namespace tessary::app
