/*
 * Builds the footer's texts from a library item without changing it. source_facts gathers the
 * known parts in a fixed order, formats the rate with frame_rate_text and joins them at the end,
 * while source_notice and prepared_name answer nullopt when there is nothing to say.
 */
#include "TessaryApp/view-models/library_source_facts.hpp"

#include <cmath>
#include <cstdio>

#include "TessaryApp/view-models/editor_style_text.hpp"

namespace tessary::app {

std::string frame_rate_text(double framesPerSecond) {
    char buffer[64];
    // snprintf's "%.2f" writes a point whatever the locale: the program never sets LC_NUMERIC.
    std::snprintf(buffer, sizeof buffer, "%.2f", framesPerSecond);
    // The point stops the loop below, so zeros of the whole number survive: "30.00" becomes "30."
    // and then "30", and "59.50" becomes "59.5".
    std::string text = buffer;
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text + " fps";
}

std::string source_facts(const project::LibraryItem& item) {
    const model::Asset& asset = item.asset;
    std::vector<std::string> parts;
    parts.push_back(asset.kind == "image" ? "Still image" : EditorStyle::preciseClock(asset.duration.seconds()));
    parts.push_back(std::to_string(asset.width) + " × " + std::to_string(asset.height));
    if (item.analysis) {
        for (const media::SourceMetadataTrack& track : item.analysis->metadata.tracks) {
            if (track.mediaType != "vide") continue;
            if (const std::optional<double> rate = track.nominalFrameRate; rate && std::isfinite(*rate) && *rate > 0)
                parts.push_back(frame_rate_text(*rate));
            // The first video track decides, even when its rate is unknown, not finite or not
            // positive; later tracks are not asked.
            break;
        }
    }
    // A count of zero is left out just like an unknown one.
    if (item.shotCount && *item.shotCount > 0)
        parts.push_back(*item.shotCount == 1 ? "1 shot" : std::to_string(*item.shotCount) + " shots");
    if (item.analysis)
        if (std::optional<std::string> camera = item.analysis->metadata.cameraName()) parts.push_back(*camera);
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " · ") + part;
    return text;
}

std::optional<std::string> source_notice(const project::LibraryItem& item) {
    if (item.state != "missing" && item.state != "sourceChanged") return std::nullopt;
    // Comes before the split by state: without a hash, a missing and a changed source both get the
    // advice to add the file again, not Locate Source.
    if (!item.asset.contentHash) return "This file can’t be opened. Add it again when it’s available.";
    if (item.state == "sourceChanged") return "This file has changed. Choose Locate Source to reconnect the original.";
    return "This file can’t be opened. Choose Locate Source to reconnect it.";
}

std::optional<std::string> prepared_name(const project::LibraryItem& item,
                                         const std::vector<project::LibraryItem>& items) {
    if (!item.preparedAssetId) return std::nullopt;
    // The first item with the linked ID gives the name; a link to a video outside `items` falls
    // through to nullopt.
    for (const project::LibraryItem& other : items)
        if (other.asset.id == *item.preparedAssetId) return other.title ? *other.title : other.asset.fileDisplayName();
    return std::nullopt;
}

}  // namespace tessary::app
