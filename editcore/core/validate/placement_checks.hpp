#pragma once

#include <optional>
#include <span>

#include "editcore/core/error.hpp"
#include "editcore/core/model/asset.hpp"
#include "editcore/core/model/caption.hpp"
#include "editcore/core/model/main_segment.hpp"
#include "editcore/core/model/overlay.hpp"
#include "editcore/core/model/transcript_index.hpp"
#include "editcore/core/model/transform.hpp"

// Checks of one clip's edits, of transforms and caption styles, shared by validation and the edit commands.
namespace tessary::validate {

// One clip's omissions and pause edits against the project's transcripts: limits, omission ids, ranges,
// atoms and overlap, then each pause edit. The first failure.
[[nodiscard]] Result<void> validate_clip_edits(const timeline::MainSegment& clip,
                                               std::span<const timeline::Transcript> transcripts);
// The atoms an edit names are looked for where it points first (where an omission or a kept pause part starts, the atom
// after the one before), which an index over transcripts of unique atom ids trusts: the same answer either way.
[[nodiscard]] Result<void> validate_clip_edits(const timeline::MainSegment& clip,
                                               const timeline::TranscriptIndex& transcripts);

// True when some text overlay's anchor overlaps the anchor of a media overlay with the same parent
// (touching anchors do not count).
[[nodiscard]] bool text_overlaps_media(std::span<const timeline::Overlay> overlays);

// The rules of a transform alone: finite position, scale in (0,16], a sane spherical view that does not
// also follow the subject.
[[nodiscard]] Result<void> check_transform(const timeline::Transform& transform);

// check_transform, then the rules that tie the transform to the projection of the asset it shows.
[[nodiscard]] Result<void> check_asset_view(const timeline::Transform& transform,
                                            std::optional<timeline::Projection> projection);

// A caption style: font size in (0,1920], wrap width in (0,1], position within the frame. `enabled` is free.
[[nodiscard]] Result<void> check_caption_settings(const timeline::CaptionSettings& settings);

}  // namespace tessary::validate
