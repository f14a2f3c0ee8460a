#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "editcore/core/compile/render_plan.hpp"
#include "editcore/core/time/media_time.hpp"

// The orders the compiler puts render-plan records in. Like the document orderings they are strict "sorts
// before" comparisons for a stable sort; times compare exactly, texts by their UTF-8 bytes.
namespace tessary::order {

// Text pieces by timeline start.
[[nodiscard]] inline bool text_timeline_start(const compile::RenderText& a, const compile::RenderText& b) {
    return a.timeline.start < b.timeline.start;
}

// Media overlay pieces by timeline start.
[[nodiscard]] inline bool overlay_timeline_start(const compile::RenderOverlay& a, const compile::RenderOverlay& b) {
    return a.timeline.start < b.timeline.start;
}

// Transcript elements of one clip by source start, then source end, so an empty range sorts before a
// longer one that starts at the same time.
[[nodiscard]] inline bool element_source(const compile::TranscriptElement& a, const compile::TranscriptElement& b) {
    if (a.source.start != b.source.start) return a.source.start < b.source.start;
    return a.source.end < b.source.end;
}

// What sentence numbering sorts by: the sentence's occurrence by asset position and earliest original
// source start, then the occurrence id, the sentence index and the sentence id. Borrows the texts.
struct SentenceKey {
    std::uint64_t asset_position = 0;
    time::MediaTime occurrence_start;
    std::string_view occurrence_id;
    std::uint32_t index = 0;
    std::string_view id;

    friend bool operator==(const SentenceKey&, const SentenceKey&) = default;
};

[[nodiscard]] inline bool sentence_key(const SentenceKey& a, const SentenceKey& b) {
    return std::make_tuple(a.asset_position, a.occurrence_start, a.occurrence_id, a.index, a.id) <
           std::make_tuple(b.asset_position, b.occurrence_start, b.occurrence_id, b.index, b.id);
}

}  // namespace tessary::order
