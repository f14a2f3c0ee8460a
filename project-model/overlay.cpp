/*
 * Builds the two variants of overlay content. Each function starts from an empty record and sets
 * only its own variant's fields, so the other variant's optional fields stay absent.
 */
#include "project-model/overlay.hpp"

#include <utility>

namespace tessary::model {

OverlayContent OverlayContent::media(std::string assetId, MediaTime sourceStart) {
    OverlayContent content;
    content.kind = "media";
    content.assetId = std::move(assetId);
    content.sourceStart = sourceStart;
    return content;
}

OverlayContent OverlayContent::textContent(std::string text, double fontSize, double maxWidth, MediaTime elapsed,
                                           std::optional<double> typewriterCps) {
    OverlayContent content;
    // Overlay::isText compares with exactly this string.
    content.kind = "text";
    content.text = std::move(text);
    content.fontSize = fontSize;
    content.maxWidth = maxWidth;
    content.elapsed = elapsed;
    content.typewriterCps = typewriterCps;
    return content;
}

}  // namespace tessary::model
