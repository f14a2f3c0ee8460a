#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "project-model/media_time.hpp"

// A source dragged out of the project's library: which project and asset, and the part of it to use.
namespace tessary::app {

struct LibraryAssetDrag {
    // The type under which the record travels with a drag.
    static constexpr std::string_view mimeType = "com.tessary.library-asset";

    std::string projectId;
    std::string assetId;
    std::optional<model::TimeRange> range;  // none: the whole source

    // The record as JSON: "projectId", "assetId" and, only when set, "range" with "start" and "end" each
    // {"value", "timescale"}.
    [[nodiscard]] std::string json() const;
    // The record of JSON text; none for text that does not parse, lacks either id, or whose "range" is not a
    // time range (a missing or null "range" is the whole source). Unknown keys are ignored.
    [[nodiscard]] static std::optional<LibraryAssetDrag> read(std::string_view json);

    friend bool operator==(const LibraryAssetDrag&, const LibraryAssetDrag&) = default;
};

}  // namespace tessary::app
