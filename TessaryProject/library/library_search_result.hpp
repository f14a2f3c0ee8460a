#pragma once

#include <cstdint>
#include <string>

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
    friend bool operator==(const LibrarySearchHit&, const LibrarySearchHit&) = default;
};

}  // namespace tessary::project
