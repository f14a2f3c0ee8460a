#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "TessaryProject/library/library_analysis.hpp"
#include "project-model/asset.hpp"

namespace tessary::project {

// One row of the source library: the asset, what is known of it and the state of its analysis.
struct LibraryItem {
    model::Asset asset;
    std::optional<LibraryAnalysis> analysis;
    std::string state;  // "identifying", "queued", "metadata", "paused", "ready", "needsPreparation", …
    std::optional<std::string> message;
    std::optional<std::string> preparedAssetId;
    std::optional<std::string> transcriptText;
    std::optional<std::string> title;
    std::optional<std::int64_t> shotCount;

    friend bool operator==(const LibraryItem&, const LibraryItem&) = default;

    [[nodiscard]] const std::string& id() const noexcept { return asset.id; }
    // The custom title, else the asset's file name without its extension.
    [[nodiscard]] std::string displayTitle() const;
    // A copy with the custom title replaced (none clears it).
    [[nodiscard]] LibraryItem titled(std::optional<std::string> newTitle) const;
    // Title, name, projection, the metadata's descriptive text and the transcript, absent ones empty, joined by
    // single spaces.
    [[nodiscard]] std::string searchText() const;
    // Whether every white-space separated piece of the query is found in the search text, both folded for case
    // and accents; an empty query matches everything.
    [[nodiscard]] bool matches(std::string_view query) const;

    // The row as the agent endpoint hands it out, compact with sorted keys:
    //   {"analysis":…,"asset":…,"message":…,"preparedAssetId":…,"state":…,"title":…,"transcriptText":…}
    // absent fields left out; shotCount is never written.
    [[nodiscard]] Result<std::string> encoded() const;
    // The row of that text: "asset" and "state" required, optional members missing or null read as absent, any
    // "shotCount" ignored (the row has none); invalid_json otherwise.
    [[nodiscard]] static Result<LibraryItem> decode(std::string_view text);
};

}  // namespace tessary::project
