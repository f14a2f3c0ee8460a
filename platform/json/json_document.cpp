#include "platform/json/json_document.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tessary::platform {

JsonResult<simdjson::dom::element> parse_json_document(std::string_view text) {
    // The parser is kept: a snapshot of a long project is tens of megabytes, and fresh buffers of that size cost
    // more to fault in than the parse itself.
    thread_local simdjson::dom::parser parser;
    // The parser reads a little past the end of the text; a kept buffer with that padding spares a fresh
    // padded copy (and its page faults) on every parse.
    thread_local std::vector<char> padded;
    if (padded.size() < text.size() + simdjson::SIMDJSON_PADDING)
        padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    std::copy(text.begin(), text.end(), padded.begin());
    simdjson::dom::element root;
    if (auto error = parser.parse(padded.data(), text.size(), false).get(root))
        return std::unexpected(JsonError{std::string("JSON text does not parse: ") + simdjson::error_message(error)});
    return root;
}

}  // namespace tessary::platform
