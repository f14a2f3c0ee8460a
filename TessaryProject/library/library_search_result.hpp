#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"

namespace tessary::project {

// A spoken sentence that matches a library search.
struct LibrarySearchHit {
    std::string assetId;
    std::int64_t sentence = 0;  // number within the source's transcript
    model::TimeRange range;     // source time of the sentence
    std::string text;
    std::string sourceName;
    model::TimeRange placement;  // the range widened by the search handle, inside the source

    // "<asset id>#<sentence>".
    [[nodiscard]] std::string id() const;
    // {"assetId","sentence","text","sourceName","start","end" (seconds to the millisecond),"source","placement"
    //  (exact ranges)}.
    [[nodiscard]] platform::JsonValue jsonObject() const;
    friend bool operator==(const LibrarySearchHit&, const LibrarySearchHit&) = default;
};

// A picture frame that matches a library search; it is placed as its own range.
struct LibraryPictureHit {
    std::string assetId;
    std::int64_t frame = 0;  // index in the source's frame list
    model::TimeRange range;
    float score = 0;
    std::string sourceName;

    // "<asset id>@<frame>".
    [[nodiscard]] std::string id() const;
    [[nodiscard]] const model::TimeRange& placement() const { return range; }
    // {"kind":"shows","assetId","frame","sourceName","score" (to 3 decimals),"start","end","source","placement"}.
    [[nodiscard]] platform::JsonValue jsonObject() const;
    friend bool operator==(const LibraryPictureHit&, const LibraryPictureHit&) = default;
};

// One row of a library search: a sentence said or a moment shown.
struct LibrarySearchResult {
    std::variant<LibrarySearchHit, LibraryPictureHit> hit;

    [[nodiscard]] static LibrarySearchResult says(LibrarySearchHit hit) { return {std::move(hit)}; }
    [[nodiscard]] static LibrarySearchResult shows(LibraryPictureHit hit) { return {std::move(hit)}; }

    [[nodiscard]] bool isSays() const { return std::holds_alternative<LibrarySearchHit>(hit); }
    // "says:<sentence hit id>" or "shows:<picture hit id>".
    [[nodiscard]] std::string id() const;
    [[nodiscard]] const std::string& assetId() const;
    [[nodiscard]] const model::TimeRange& range() const;
    [[nodiscard]] const std::string& sourceName() const;
    // The sentence's widened placement, or the picture's range.
    [[nodiscard]] const model::TimeRange& placement() const;
    // The picture hit's object, or the sentence hit's with "kind":"says".
    [[nodiscard]] platform::JsonValue jsonObject() const;

    // The first sentence hits then the first picture hits, sharing `limit`: pictures get at least half of it
    // (rounded down) when there are enough, sentences the rest, and room sentences leave goes to pictures.
    [[nodiscard]] static std::vector<LibrarySearchResult> merge(const std::vector<LibrarySearchHit>& says,
                                                                const std::vector<LibraryPictureHit>& shows,
                                                                std::int64_t limit);

    friend bool operator==(const LibrarySearchResult&, const LibrarySearchResult&) = default;
};

// Seconds of an exact time to the millisecond (halves away from zero), as search JSON writes times.
[[nodiscard]] double searchSeconds(model::MediaTime time);

}  // namespace tessary::project
