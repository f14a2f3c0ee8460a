/*
 * Turns a clip's render span or an overlay into the list of badges that tell how it differs from
 * its plain state, and words their summaries. Both list builders share volume_entry and
 * sphere_entry, so a property reads the same on a clip and on an overlay. Differences of up to
 * 0.0005 in volume, scale, position or roll count as none, and numbers are rounded to whole ones
 * before they are written. The order in which entries are pushed is the order of the badges and of
 * the tool tip.
 */
#include "TessaryApp/kit/models/clip_adjustment.hpp"

#include <cmath>
#include <cstdint>

namespace tessary::app {

namespace {

using Kind = ClipAdjustment::Kind;

// Whole numbers rounded half away from zero; a rounded negative zero is written "0".
std::string whole(double value) {
    const long long rounded = std::llround(value);
    return std::to_string(rounded);
}

std::string percentage(double value) { return whole(value * 100) + "%"; }

// Negative angles take a real minus sign, as typeset text does.
std::string angle(double value) {
    // The sign is tested after rounding, so -0.4 is written "0" and not with a minus sign; -12.4
    // becomes the minus sign and "12".
    const long long rounded = std::llround(value);
    if (rounded < 0) return "\u2212" + std::to_string(-rounded);
    return std::to_string(rounded);
}

bool volume_differs(double volume) { return std::abs(volume - 1) > 0.0005; }

ClipAdjustment volume_entry(double volume) {
    // Below 0.005 the text rounds to "Volume 0%", so the speaker without waves goes with exactly
    // that reading. A volume of 0.5 already takes the symbol with two waves.
    const char* symbol = volume < 0.005 ? "speaker" : volume < 0.5 ? "speaker.wave.1" : "speaker.wave.2";
    return {Kind::volume, symbol, "Volume " + percentage(volume)};
}

std::optional<ClipAdjustment> sphere_entry(const model::Transform& transform) {
    // The presence of a spherical view makes the badge, even when its angles are all zero.
    if (!transform.sphere) return std::nullopt;
    const model::SphericalView& view = *transform.sphere;
    return ClipAdjustment{Kind::sphere, "rotate.3d",
                          ClipAdjustment::sphereSummary(view.yaw, view.pitch, view.roll, view.verticalFov)};
}

}  // namespace

std::optional<Kind> ClipAdjustment::kindFromRaw(int raw) {
    // The limits mirror the six enumerators; a new kind has to be added to the enum, here and in
    // allKinds together.
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<Kind>(raw);
}

std::vector<Kind> ClipAdjustment::allKinds() {
    return {Kind::sound, Kind::picture, Kind::volume, Kind::framing, Kind::sphere, Kind::typewriter};
}

model::Transform ClipAdjustment::defaultTransform() {
    // Positional values: x and y in the middle, scale 1, fit "fill", and the last two optional
    // members left empty.
    return model::Transform{0.5, 0.5, 1, "fill", std::nullopt, std::nullopt};
}

std::vector<ClipAdjustment> ClipAdjustment::adjustmentsForClip(const model::RenderSpan& span,
                                                               const std::optional<model::Asset>& asset) {
    std::vector<ClipAdjustment> list;
    const bool hasSound = !asset || asset->hasAudio;
    if (!span.playAudio && hasSound) {
        std::string summary = "Sound off";
        // A changed volume is told inside the sound badge here. The volume badge further down
        // requires playAudio, so a clip never gets both.
        if (volume_differs(span.volume)) summary += " (volume " + percentage(span.volume) + ")";
        list.push_back({Kind::sound, "speaker.slash", std::move(summary)});
    }
    if (!span.showVideo) list.push_back({Kind::picture, "eye.slash", "Picture hidden"});
    if (span.playAudio && hasSound && volume_differs(span.volume)) list.push_back(volume_entry(span.volume));
    if (auto framing = framingSummary(span.transform, defaultTransform()))
        list.push_back({Kind::framing, "crop", std::move(*framing)});
    if (auto sphere = sphere_entry(span.transform)) list.push_back(std::move(*sphere));
    return list;
}

std::vector<ClipAdjustment> ClipAdjustment::adjustmentsForOverlay(const model::Overlay& overlay,
                                                                  const std::optional<model::Asset>& asset) {
    std::vector<ClipAdjustment> list;
    const bool isText = overlay.isText();
    const bool hasSound = !asset || asset->hasAudio;
    if (!overlay.showVideo) list.push_back({Kind::picture, "eye.slash", isText ? "Text hidden" : "Picture hidden"});
    // Overlays have no badge for sound switched off; switching it off just keeps the volume badge
    // away.
    if (!isText && overlay.playAudio && hasSound && volume_differs(overlay.volume))
        list.push_back(volume_entry(overlay.volume));
    if (auto sphere = sphere_entry(overlay.transform)) list.push_back(std::move(*sphere));
    if (isText && overlay.content.typewriterCps) {
        // Singular or plural follows the rounded number, so 1.4 reads "1 character" and 14.6 "15
        // characters".
        const std::string rate = whole(*overlay.content.typewriterCps);
        list.push_back({Kind::typewriter, "wand.and.stars",
                        "Typewriter: " + rate + " character" + (rate == "1" ? "" : "s") + " per second"});
    }
    return list;
}

std::string ClipAdjustment::tooltip(const std::vector<ClipAdjustment>& adjustments) {
    std::string text;
    for (const ClipAdjustment& adjustment : adjustments) {
        if (!text.empty()) text += ", ";
        text += adjustment.summary;
    }
    return text;
}

std::pair<int, bool> ClipAdjustment::visibleBadgeCount(int count, double width) {
    constexpr double kPitch = 18, kGap = 4, kOverflow = 6;
    if (count < 1 || !std::isfinite(width) || width <= 0) return {0, false};
    // The last badge needs no gap after it: three take 3 * 18 - 4 = 50 points.
    if (width >= count * kPitch - kGap) return {count, false};
    if (width >= kOverflow) {
        // Room for the overflow mark is set aside first. Three badges in 40 points leave 34, and
        // 34 / 18 gives one whole badge plus the mark.
        const double fitting = std::floor((width - kOverflow) / kPitch);
        const int shown = static_cast<int>(std::min<double>(std::max(fitting, 0.0), count - 1));
        return {shown, true};
    }
    return {0, false};
}

std::optional<std::string> ClipAdjustment::framingSummary(const model::Transform& transform,
                                                          const model::Transform& base) {
    std::vector<std::string> parts;
    // Any differing fit other than "fit" reads as "fill frame", for example "stretch".
    if (transform.fit != base.fit) parts.push_back(transform.fit == "fit" ? "fit to frame" : "fill frame");
    if (std::abs(transform.scale - base.scale) > 0.0005) parts.push_back("scale " + percentage(transform.scale));
    const double dx = (transform.x - base.x) * 100;
    // The word carries the direction, so the number is written without its sign: x 0.3 against 0.5
    // gives -20 and "20% left". A shift that rounds to zero percent is left out.
    if (const long long x = std::llround(dx); x != 0)
        parts.push_back(std::to_string(std::llabs(x)) + "% " + (dx < 0 ? "left" : "right"));
    // y grows downwards: 0.25 against 0.5 gives "25% up".
    const double dy = (transform.y - base.y) * 100;
    if (const long long y = std::llround(dy); y != 0)
        parts.push_back(std::to_string(std::llabs(y)) + "% " + (dy < 0 ? "up" : "down"));
    if (parts.empty()) {
        // Reached only when nothing else was worth naming. x 0.503 is 0.3% off, which rounds to
        // zero but exceeds the tolerance, so it reads "nudged"; 0.5004 counts as unmoved and gives
        // no summary.
        if (std::abs(transform.x - base.x) > 0.0005 || std::abs(transform.y - base.y) > 0.0005)
            parts.push_back("nudged");
        else
            return std::nullopt;
    }
    std::string text = "Framing: ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
}

std::string ClipAdjustment::sphereSummary(double yaw, double pitch, double roll, double fieldOfView) {
    std::string text = "360° view: yaw " + angle(yaw) + ", pitch " + angle(pitch);
    if (std::abs(roll) > 0.0005) text += ", roll " + angle(roll);
    return text + ", " + angle(fieldOfView) + "° field of view";
}

}  // namespace tessary::app
