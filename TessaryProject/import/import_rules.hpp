#pragma once

#include "TessaryProject/store_error.hpp"
#include "project-model/asset.hpp"
#include "project-model/main_segment.hpp"
#include "project-model/media_time.hpp"
#include "project-model/output.hpp"
#include "project-model/overlay.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::project {

// The fixed limits of importing: files per selection, and how long a still image lasts when placed.
inline constexpr std::size_t kImportMaxFiles = 128;
inline constexpr std::int64_t kStillImageSeconds = 5;

// invalid_import refusing a selection of `count` files (none, or more than kImportMaxFiles).
[[nodiscard]] StoreError tooManyFiles(std::size_t count);

// changed_source for a recording whose file changed after it was inspected or recorded.
[[nodiscard]] StoreError recording_changed();

// The sentence telling that `count` spoken words could not be timed (with "Captions ready. " in front when the
// transcript has words); nothing below 1.
[[nodiscard]] std::optional<std::string> omittedWordsNotice(std::int64_t count, bool hasWords);
// "3 words left out" (or "Captions ready · 3 words left out") from such a notice; nothing for any other text.
[[nodiscard]] std::optional<std::string> omittedWordsHeadline(std::string_view notice);

// Kind, duration (value and timescale), size, audio and projection are equal: the same media description.
[[nodiscard]] bool same_media(const model::Asset& a, const model::Asset& b);

// The anchor of an overlay of `asset` dropped at `time` of the segment's source: invalid_overlay_drop outside
// [start, end) of the segment; a still image lasts 5 seconds, is cut at the next non-text overlay of the same
// segment and refused (overlay_collision) inside one; other media last their duration. Everything ends at the
// segment's end. invalid_time when a sum cannot be represented exactly.
[[nodiscard]] Result<model::TimeRange> overlayAnchor(const model::Asset& asset, model::MediaTime time,
                                                     const model::MainSegment& segment,
                                                     const std::vector<model::Overlay>& overlays);
// The factor by which a picture fitted into the output is enlarged until it fills the output's width; 1 for a
// picture relatively as wide as the output or wider, and when a size is unknown.
[[nodiscard]] double overlayWidthScale(const model::Asset& asset, const model::Output& output);

}  // namespace tessary::project
