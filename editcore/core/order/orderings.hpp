#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "editcore/core/model/caption.hpp"
#include "editcore/core/model/main_segment.hpp"
#include "editcore/core/time/time_range.hpp"

// The fixed orders in which the edit core sorts records. Each is a strict "sorts before" comparison for a
// stable sort (std::ranges::stable_sort); all are ascending, times compare exactly and texts by their
// UTF-8 bytes, with no case folding, locale or normalisation.
namespace tessary::order {

// Ranges by start only; the end is not a key.
[[nodiscard]] inline bool range_start(const time::TimeRange& a, const time::TimeRange& b) { return a.start < b.start; }

// Omissions by the start of their removed source.
[[nodiscard]] inline bool omission_source_start(const timeline::Omission& a, const timeline::Omission& b) {
    return a.source.start < b.source.start;
}

// Caption breaks by transcript id, then atom id.
[[nodiscard]] inline bool caption_break(const timeline::CaptionBreakView& a, const timeline::CaptionBreakView& b) {
    return std::pair<std::string_view, std::string_view>(a.transcript_id, a.atom_id) <
           std::pair<std::string_view, std::string_view>(b.transcript_id, b.atom_id);
}

// Identifiers by their bytes; a prefix sorts first. std::string_view compares bytes as unsigned char.
[[nodiscard]] inline bool identifier(std::string_view a, std::string_view b) { return a < b; }

// True when any two of the ranges overlap, nested ranges included: sorts them with `range_start`, then
// tests neighbours with time::has_overlap. Touching ranges do not overlap.
[[nodiscard]] bool any_overlap(std::vector<time::TimeRange> ranges);

}  // namespace tessary::order
