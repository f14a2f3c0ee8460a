/*
 * Turns layers and captions that each have their own time range into a run of instructions within
 * which the picture's contents do not change, and finds the one that holds a given time.
 * makeInstructions collects the cut times and makeInstruction fills the piece between two
 * neighbouring cuts. The lookup relies on the time order this produces. Texts and overlays are
 * filtered, prepared and sorted by separate helpers that share no state.
 */
#include "TessaryMedia/composition/media_instruction.hpp"

#include <algorithm>

namespace tessary::media {

// The binary search needs the instructions sorted by start. It finds the first one that starts
// after t and steps back: with starts 0, 1 and 2 and t = 3/2 it stops at 2 and returns the one at
// 1.
std::shared_ptr<const MediaInstruction> VideoComposition::instructionAt(NativeTime t) const {
    auto found =
        std::upper_bound(instructions.begin(), instructions.end(), t,
                         [](NativeTime time, const auto& instruction) { return time < instruction->timeRange.start; });
    // Covers an empty list as well as a t before the first start; stepping back from begin would
    // be undefined.
    if (found == instructions.begin()) return nullptr;
    const auto& instruction = *std::prev(found);
    // The last instruction is also reached for times past its end, so the range is tested again.
    return instruction->timeRange.contains(t) ? instruction : nullptr;
}

namespace {

MediaResult<std::shared_ptr<const MediaInstruction>> makeInstruction(
    NativeTime start, NativeTime end, const std::vector<PictureLayer>& layers,
    const std::vector<std::shared_ptr<const PreparedCaption>>& captions,
    const std::shared_ptr<const CompositionClock>& clock) {
    // Two exact cuts can still have an inexact difference when the common multiple of their
    // timescales exceeds 2^31-1.
    NativeTime duration = subtract(end, start);
    if (!duration.isExact()) return std::unexpected(time_arithmetic_error());
    auto instruction = std::make_shared<MediaInstruction>();
    instruction->timeRange = {start, duration};
    instruction->clock = clock;
    // Only the start is tested: a cut lies at every range's start and end.
    for (const auto& layer : layers)
        if (layer.range.start <= start && start < layer.range.end()) {
            instruction->layers.push_back(layer);
            if (layer.trackID) instruction->requiredSourceTrackIDs.push_back(*layer.trackID);
        }
    for (const auto& caption : captions)
        if (caption->range.start <= start && start < caption->range.end()) instruction->captions.push_back(caption);
    auto& ids = instruction->requiredSourceTrackIDs;
    std::sort(ids.begin(), ids.end());
    // unique removes only neighbouring duplicates, so the sort has to come first.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return instruction;
}

}  // namespace

MediaResult<std::vector<std::shared_ptr<const MediaInstruction>>> makeInstructions(
    const std::vector<PictureLayer>& layers, const std::vector<std::shared_ptr<const PreparedCaption>>& captions,
    NativeTime end, std::shared_ptr<const CompositionClock> clock) {
    const NativeTime zero{0, 1};
    // Both ends are always cuts, so time without layers or captions still gets an instruction.
    std::vector<NativeTime> cuts{zero, end};
    const auto consider = [&](NativeTime t) {
        // Strict on both sides: times outside the composition are dropped, and a layer running
        // past the end is cut at the end.
        if (zero < t && t < end) cuts.push_back(t);
    };
    for (const auto& layer : layers) {
        consider(layer.range.start);
        consider(layer.range.end());
    }
    for (const auto& caption : captions) {
        consider(caption->range.start);
        consider(caption->range.end());
    }
    std::stable_sort(cuts.begin(), cuts.end(), [](NativeTime a, NativeTime b) { return a < b; });
    std::vector<NativeTime> kept;
    // Compared as rationals, so 1/2 and 2/4 make one cut instead of a piece of zero length.
    for (NativeTime t : cuts)
        if (kept.empty() || !same_time(kept.back(), t)) kept.push_back(t);
    std::vector<std::shared_ptr<const MediaInstruction>> out;
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        auto instruction = makeInstruction(kept[i], kept[i + 1], layers, captions, clock);
        if (!instruction) return std::unexpected(instruction.error());
        out.push_back(std::move(*instruction));
    }
    return out;
}

std::vector<model::RenderText> visibleTexts(const std::vector<model::RenderText>& texts) {
    std::vector<model::RenderText> out;
    std::copy_if(texts.begin(), texts.end(), std::back_inserter(out), [](const auto& text) { return text.showVideo; });
    return out;
}

MediaResult<std::vector<std::shared_ptr<const PreparedCaption>>> prepareTexts(
    const std::vector<model::RenderText>& texts, const std::string& fontName,
    std::shared_ptr<const CaptionFontFace> face, double canvasWidth, double canvasHeight) {
    std::vector<std::shared_ptr<const PreparedCaption>> out;
    for (const auto& text : texts) {
        auto prepared = prepareText(text, fontName, face, canvasWidth, canvasHeight);
        if (!prepared) return std::unexpected(prepared.error());
        // Held by pointer, so the instructions a text spans share one prepared form.
        out.push_back(std::make_shared<const PreparedCaption>(std::move(*prepared)));
    }
    return out;
}

std::vector<model::RenderOverlay> sorted_overlays(std::vector<model::RenderOverlay> overlays) {
    std::stable_sort(overlays.begin(), overlays.end(),
                     [](const auto& a, const auto& b) { return a.timeline.start < b.timeline.start; });
    return overlays;
}

}  // namespace tessary::media
