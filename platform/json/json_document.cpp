#include "platform/json/json_document.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/buffer_shelf.hpp"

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

// A parser and its padded copy of the text, both kept: a snapshot of a long project is tens of megabytes.
struct Parser {
    simdjson::dom::parser parser;
    // The parser reads a little past the end of the text; a kept buffer with that padding spares a fresh
    // padded copy (and its page faults) on every parse.
    std::unique_ptr<char[]> padded;
    std::size_t padded_size = 0;
};

// Parsers of threads that ended, for the next thread that parses: a project's store works on a thread of its own,
// new for every opened project, which would otherwise fault in a long project's buffers afresh.
using Shelf = BufferShelf<std::unique_ptr<Parser>>;

Shelf& shelf() {
    // Never destroyed: threads may still end (and hand their parsers back) while the process exits.
    static Shelf* const kept = new Shelf([](const std::unique_ptr<Parser>& parser) { return parser->padded_size; });
    return *kept;
}

// This thread's parser, taken from the shelf on the first parse and put back when the thread ends.
class ThreadParser {
public:
    ThreadParser() = default;
    ThreadParser(const ThreadParser&) = delete;
    ThreadParser& operator=(const ThreadParser&) = delete;
    ~ThreadParser() {
        if (m_parser) shelf().put(std::move(m_parser));
    }

    Parser& get() {
        if (!m_parser) m_parser = shelf().take().value_or(nullptr);
        if (!m_parser) m_parser = std::make_unique<Parser>();
        return *m_parser;
    }

private:
    std::unique_ptr<Parser> m_parser;
};

// Parses `text` with this thread's parser: where it lies when it has the parser's padding readable after it,
// otherwise from the parser's padded copy of it.
JsonResult<simdjson::dom::element> parse_on_this_thread(std::string_view text, bool in_place) {
    thread_local ThreadParser kept;
    Parser& held = kept.get();
    simdjson::dom::parser& parser = held.parser;
    if (text.size() <= parser.max_capacity() &&
        (text.size() > parser.capacity() || text.size() > parser.doc.capacity())) {
        // The parser would otherwise make its buffers and its document's of exactly this size, and again for every
        // larger text. A text beyond the parser's limit gets the parser's own refusal below.
        const std::size_t capacity = std::min(with_room(text.size()), parser.max_capacity());
        simdjson::error_code error = parser.doc.allocate(capacity);
        if (!error) error = parser.allocate(capacity);
        if (error) return std::unexpected(failure(error));
    }
    const char* bytes = text.data();
    if (!in_place) {
        if (held.padded_size < text.size() + simdjson::SIMDJSON_PADDING) {
            held.padded_size = with_room(text.size()) + simdjson::SIMDJSON_PADDING;
            held.padded = std::make_unique_for_overwrite<char[]>(held.padded_size);
        }
        std::copy(text.begin(), text.end(), held.padded.get());
        std::memset(held.padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);  // read by the parser, never used
        bytes = held.padded.get();
    }
    simdjson::dom::element root;
    if (auto error = parser.parse(bytes, text.size(), false).get(root)) return std::unexpected(failure(error));
    return root;
}

}  // namespace

JsonResult<simdjson::dom::element> parse_json_document(std::string_view text) {
    return parse_on_this_thread(text, false);
}

JsonResult<simdjson::dom::element> parse_json_document(std::string_view text, std::size_t readable) {
    return parse_on_this_thread(text, readable >= text.size() && readable - text.size() >= simdjson::SIMDJSON_PADDING);
}

}  // namespace tessary::platform
