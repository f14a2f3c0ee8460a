#pragma once

// Reading JSON text without a parsed tree: the text is walked once and read straight into the records. Private to
// the project-model target: simdjson stays out of every public header.

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "project-model/render_plan.hpp"

namespace tessary::model::detail {

// A reader that walks a text once, and the room made in it for texts.
struct WalkingParser {
    simdjson::ondemand::parser parser;
    std::size_t capacity = 0;
};
// Gives a lent parser back for the next text.
struct GiveBack {
    void operator()(WalkingParser* parser) const;
};
using LentParser = std::unique_ptr<WalkingParser, GiveBack>;

// A walking parser lent for one text, with room made for texts of `size` bytes (and some to spare) when it had
// less; none when that room cannot be had. Parsers are kept for the next text whichever thread reads it (at most
// two): a long project's parser holds tens of megabytes, which a thread of its own per reader (the store's, the
// one reading plans ahead, the window's) would fault in anew for its first text and keep.
LentParser lend_walking_parser(std::size_t size);

// The plan that `text` (`length` bytes, in a buffer of `capacity` bytes, at least SIMDJSON_PADDING more) reads
// as, when it reads as one the way the record reader reads it (decode<RenderPlan>); none otherwise, also for
// some texts that reader does read, which it then reads itself. Members it does not know are skipped unchecked.
std::optional<RenderPlan> read_plan_quickly(const char* text, std::size_t length, std::size_t capacity);

}  // namespace tessary::model::detail
