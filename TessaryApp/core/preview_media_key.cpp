/*
 * Reduces a copy of a render plan to the parts that affect playback and prints it as compact JSON,
 * which is the key.
 */
#include "TessaryApp/core/preview_media_key.hpp"

#include <algorithm>
#include <set>

#include "platform/json/json_value.hpp"

namespace tessary::app {

std::optional<std::string> previewMediaKey(const model::RenderPlan& plan) {
    std::set<std::string> played;
    for (const model::RenderSpan& span : plan.spans) played.insert(span.assetId);
    for (const model::RenderOverlay& overlay : plan.overlays) played.insert(overlay.assetId);
    // Works on a copy because the caller's plan must keep its revision and its full asset list.
    model::RenderPlan keyed = plan;
    keyed.revision = 0;
    std::erase_if(keyed.assets, [&](const model::Asset& asset) { return !played.contains(asset.id); });
    auto written = platform::write_json(model::to_json(keyed), platform::JsonStyle::compact);
    if (!written) return std::nullopt;
    return std::move(*written);
}

}  // namespace tessary::app
