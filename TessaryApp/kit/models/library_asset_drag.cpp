/*
 * Converts a library drag record to compact JSON and back. Reading checks the shape step by step
 * and gives none at the first mismatch, so a caller never gets a half-filled record.
 */
#include "TessaryApp/kit/models/library_asset_drag.hpp"

#include "platform/json/json_value.hpp"
#include "project-model/model_json.hpp"

namespace tessary::app {

using platform::JsonValue;

std::string LibraryAssetDrag::json() const {
    JsonValue::Object object{{"projectId", JsonValue(projectId)}, {"assetId", JsonValue(assetId)}};
    if (range) object.emplace("range", model::to_json(*range));
    // Two strings and four integers always print.
    return *platform::write_json(JsonValue(std::move(object)), platform::JsonStyle::compact);
}

std::optional<LibraryAssetDrag> LibraryAssetDrag::read(std::string_view json) {
    const auto parsed = platform::parse_json(json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const JsonValue* project = parsed->find("projectId");
    const JsonValue* asset = parsed->find("assetId");
    // Both ids must be strings; a number is rejected, but an empty string passes.
    if (!project || !project->is_string() || !asset || !asset->is_string()) return std::nullopt;
    LibraryAssetDrag drag{project->as_string(), asset->as_string(), std::nullopt};
    if (const JsonValue* range = parsed->find("range"); range && !range->is_null()) {
        // The decoder takes text, so the parsed range is written out again before decoding.
        const auto text = platform::write_json(*range, platform::JsonStyle::compact);
        if (!text) return std::nullopt;
        auto decoded = model::decode<model::TimeRange>(*text);
        // A malformed range rejects the whole record instead of quietly widening the drag to the
        // whole source.
        if (!decoded) return std::nullopt;
        drag.range = *decoded;
    }
    return drag;
}

}  // namespace tessary::app
