#include "platform/json/json_document.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace tessary::platform {

namespace {

// Room for a text of `size` bytes and some growth: the snapshot of a project grows a little with many edits, and
// the parser's buffers made anew for one byte more cost far more to fault in than the parse itself (a long
// project's first parse into fresh buffers takes many times as long as a later one). Only the pages a parse
// touches are ever made resident, so the spare room costs address space, not memory.
std::size_t with_room(std::size_t size) { return size + size / 4; }

JsonError failure(simdjson::error_code error) {
    return JsonError{std::string("JSON text does not parse: ") + simdjson::error_message(error)};
}

}  // namespace

JsonResult<simdjson::dom::element> parse_json_document(std::string_view text) {
    // The parser is kept: a snapshot of a long project is tens of megabytes.
    thread_local simdjson::dom::parser parser;
    // The parser reads a little past the end of the text; a kept buffer with that padding spares a fresh
    // padded copy (and its page faults) on every parse.
    thread_local std::unique_ptr<char[]> padded;
    thread_local std::size_t padded_size = 0;
    if (text.size() <= parser.max_capacity() &&
        (text.size() > parser.capacity() || text.size() > parser.doc.capacity())) {
        // The parser would otherwise make its buffers and its document's of exactly this size, and again for every
        // larger text. A text beyond the parser's limit gets the parser's own refusal below.
        const std::size_t capacity = std::min(with_room(text.size()), parser.max_capacity());
        simdjson::error_code error = parser.doc.allocate(capacity);
        if (!error) error = parser.allocate(capacity);
        if (error) return std::unexpected(failure(error));
    }
    if (padded_size < text.size() + simdjson::SIMDJSON_PADDING) {
        padded_size = with_room(text.size()) + simdjson::SIMDJSON_PADDING;
        padded = std::make_unique_for_overwrite<char[]>(padded_size);
    }
    std::copy(text.begin(), text.end(), padded.get());
    std::memset(padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);  // read by the parser, never used
    simdjson::dom::element root;
    if (auto error = parser.parse(padded.get(), text.size(), false).get(root)) return std::unexpected(failure(error));
    return root;
}

}  // namespace tessary::platform
