#pragma once

// Reading JSON text without a parsed tree: the text is walked once and read straight into the records. Private to
// the project-model target: simdjson stays out of every public header.

#include <simdjson.h>

#include <cstddef>
#include <optional>

#include "project-model/render_plan.hpp"

namespace tessary::model::detail {

// This thread's reader that walks a text once, with room made for texts of `size` bytes (and some to spare) when
// it had less; none when that room cannot be had. Kept: a long project's texts are tens of megabytes, and room
// made anew for every text costs more to fault in than the walk itself.
simdjson::ondemand::parser* walking_parser(std::size_t size);

// The plan that `text` (`length` bytes, in a buffer of `capacity` bytes, at least SIMDJSON_PADDING more) reads
// as, when it reads as one the way the record reader reads it (decode<RenderPlan>); none otherwise, also for
// some texts that reader does read, which it then reads itself. Members it does not know are skipped unchecked.
std::optional<RenderPlan> read_plan_quickly(const char* text, std::size_t length, std::size_t capacity);

}  // namespace tessary::model::detail
