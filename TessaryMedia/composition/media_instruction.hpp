#pragma once

#include "TessaryMedia/composition/caption_layout.hpp"
#include "TessaryMedia/composition/composition_records.hpp"
#include "TessaryMedia/composition/native_time.hpp"
#include "TessaryMedia/composition/preview_overrides.hpp"
#include "TessaryMedia/subject_track.hpp"
#include "project-model/render_plan.hpp"
#include "project-model/transform.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::media {

// The clock of a composition whose main pictures leave time uncovered: a plain value the instructions carry so
// that frames are composed from instructions even where no video media plays. It has no file and decodes nothing.
struct CompositionClock {
    NativeTimeRange sourceRange{{0, 1}, {1, 30}};
    // A new clock; never fails (no movie is written).
    [[nodiscard]] static std::shared_ptr<const CompositionClock> make() {
        return std::make_shared<const CompositionClock>();
    }
};

// One picture drawn by the compositor: a clip's or overlay's video on a composition track, or a still.
struct PictureLayer {
    std::string id;
    NativeTimeRange range;
    std::optional<std::int32_t> trackID;
    std::optional<std::filesystem::path> stillURL;
    AffineTransform preferredTransform;
    model::Transform transform;
    std::string name;
    std::shared_ptr<const SubjectPath> subject;  // when the picture may follow its subject
    double sourceOffset = 0;
    std::optional<PictureSize> pictureSize;
};

// What the compositor draws over one stretch of composition time: layers bottom first, then texts and captions.
struct MediaInstruction {
    NativeTimeRange timeRange;
    bool enablePostProcessing = false;
    bool containsTweening = true;
    std::int32_t passthroughTrackID = 0;
    std::vector<std::int32_t> requiredSourceTrackIDs;
    std::vector<PictureLayer> layers;
    std::vector<std::shared_ptr<const PreparedCaption>> captions;
    std::shared_ptr<const CompositionClock> clock;
    std::shared_ptr<PreviewOverrides> preview;  // only in the preview copy
};

// How a composition's pictures are made: the render size, the frame cadence, the BT.709 tags and the instructions
// in time order, covering [0, end) without gaps.
struct VideoComposition {
    double renderWidth = 0;
    double renderHeight = 0;
    NativeTime frameDuration{1, 30};
    std::vector<std::shared_ptr<const MediaInstruction>> instructions;

    // The instruction whose range holds t, or none.
    [[nodiscard]] std::shared_ptr<const MediaInstruction> instructionAt(NativeTime t) const;
};

// Cuts [0, end) at every start and end of a layer or caption inside it; one instruction per piece, listing the
// layers and captions that cover its start. native_time_precision when a duration is not exact.
[[nodiscard]] MediaResult<std::vector<std::shared_ptr<const MediaInstruction>>> makeInstructions(
    const std::vector<PictureLayer>& layers, const std::vector<std::shared_ptr<const PreparedCaption>>& captions,
    NativeTime end, std::shared_ptr<const CompositionClock> clock);

// The plan's texts that are drawn (showVideo), in plan order.
[[nodiscard]] std::vector<model::RenderText> visibleTexts(const std::vector<model::RenderText>& texts);
// The prepared form of each text, in order; the first error ends it.
[[nodiscard]] MediaResult<std::vector<std::shared_ptr<const PreparedCaption>>> prepareTexts(
    const std::vector<model::RenderText>& texts, const std::string& fontName,
    std::shared_ptr<const CaptionFontFace> face, double canvasWidth, double canvasHeight);
// Overlays by timeline start, compared exactly; equal starts keep plan order.
[[nodiscard]] std::vector<model::RenderOverlay> sorted_overlays(std::vector<model::RenderOverlay> overlays);

}  // namespace tessary::media
