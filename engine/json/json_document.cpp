/*
 * Reads JSON text into one flat node array in document order, then walks that array to look up
 * keys, build owned trees or write compact text. Every read goes through read_borrowed, where
 * value and container call each other and append a node before the nodes inside it. Each node's
 * end index lets a walk jump over a whole subtree. Offsets count from where the read began, so the
 * same nodes serve the caller's text during the read and the document's own copy afterwards.
 */
#include "engine/json/json_document.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessary::engine {

// Reads into a document's node array. Each step returns false on the first refusal; the caller then drops every
// node, since a failed value fails every container around it and callers look at nothing but its kind.
class JsonDocumentReader {
public:
    JsonDocumentReader(JsonDocument& document, std::string_view text, size_t start)
        : m_document(document), m_text(text), m_start(start) {}

    // An index into the whole text, unlike node offsets, which have the start subtracted.
    size_t position = 0;

    bool value(int32_t depth);
    bool container(int32_t depth, bool object);

private:
    void skip_whitespace() {
        while (position < m_text.size() && json_is_whitespace(m_text[position])) {
            ++position;
        }
    }
    // The end is this node's own index plus one: a scalar stored at index 5 gets end 6. The 32-bit
    // casts hold because read_borrowed refuses longer texts and each node uses up at least one
    // byte of text.
    void push_scalar(JsonKind kind, size_t from, size_t length) {
        m_document.m_nodes.push_back(
            {uint32_t(from - m_start), uint32_t(length), uint32_t(m_document.m_nodes.size() + 1), kind, false});
    }
    // Moves only on a match. The position must not be past the end, or the unsigned subtraction
    // would wrap.
    bool match(std::string_view word) {
        if (m_text.size() - position < word.size() || m_text.compare(position, word.size(), word) != 0) {
            return false;
        }
        position += word.size();
        return true;
    }
    void string();
    bool number();

    JsonDocument& m_document;
    std::string_view m_text;
    size_t m_start;
};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The index of the first double quote or backslash at or after `p`, or the text's length. Sixteen (or eight) bytes
// at a time: strings' plain runs are most of a tools list.
size_t find_quote_or_backslash(std::string_view text, size_t p) {
    // Needs p <= n, since n - p is unsigned; the index just after an opening quote meets that.
    const char* bytes = text.data();
    const size_t n = text.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; n - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p));
        // One bit per byte, the lowest for the first byte: matches at bytes 3 and 9 give 0x208,
        // whose three trailing zeros are the index wanted.
        const int found =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
        if (found != 0) {
            return p + size_t(std::countr_zero(unsigned(found)));
        }
    }
#else
    static_assert(std::endian::native == std::endian::little, "the byte found first is the lowest one");
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    for (; n - p >= 8; p += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + p, 8);
        // The XOR turns a matching byte into zero, and the subtraction then sets that byte's high
        // bit. A borrow can mark a wrong byte only above a real match, so the lowest mark is
        // exact: a match at byte 2 sets bit 23, and 23 / 8 is 2.
        const uint64_t quote = word ^ (kOnes * '"');
        const uint64_t backslash = word ^ (kOnes * '\\');
        const uint64_t zero = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
        if (zero != 0) {
            return p + size_t(std::countr_zero(zero) / 8);
        }
    }
#endif
    // Fewer bytes than a block remain, so they go one by one and no load reads past the text.
    while (p < n && bytes[p] != '"' && bytes[p] != '\\') {
        ++p;
    }
    return p;
}

}  // namespace

// Expects the position on the opening quote and cannot fail. An unterminated string is thus
// accepted at the root, while inside a container the end-of-text check after it refuses the
// container.
void JsonDocumentReader::string() {
    const size_t first = position + 1;
    const size_t stop = find_quote_or_backslash(m_text, first);
    if (stop >= m_text.size() || m_text[stop] == '"') {
        // No escape: the node points at the source bytes; an unterminated string runs to the end of the text.
        push_scalar(JsonKind::string, first, stop - first);
        position = stop < m_text.size() ? stop + 1 : stop;
        return;
    }
    std::string& decoded = m_document.m_decoded;
    const size_t offset = decoded.size();
    // The position still stands on the opening quote here. All escaped strings share one buffer,
    // so the offset is taken before appending and the length is the growth.
    position = json_append_string(decoded, m_text, position);
    m_document.m_nodes.push_back({uint32_t(offset), uint32_t(decoded.size() - offset),
                                  uint32_t(m_document.m_nodes.size() + 1), JsonKind::string, true});
}

// The number grammar: optional "-", "0" or a run starting 1..9, optional fraction with digits, optional exponent
// with digits. A point or exponent mark without digits after it refuses the value.
bool JsonDocumentReader::number() {
    const std::string_view text = m_text;
    const size_t n = text.size();
    size_t p = position;
    if (p < n && text[p] == '-') {
        ++p;
    }
    if (p >= n || !is_digit(text[p])) {
        return false;
    }
    // A leading zero ends the integer part: 01 yields the number 0 and leaves the 1, which the
    // caller then refuses as trailing text or a missing comma.
    if (text[p] == '0') {
        ++p;
    } else {
        while (p < n && is_digit(text[p])) {
            ++p;
        }
    }
    if (p < n && text[p] == '.') {
        ++p;
        if (p >= n || !is_digit(text[p])) {
            return false;
        }
        while (p < n && is_digit(text[p])) {
            ++p;
        }
    }
    if (p < n && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        if (p < n && (text[p] == '+' || text[p] == '-')) {
            ++p;
        }
        if (p >= n || !is_digit(text[p])) {
            return false;
        }
        while (p < n && is_digit(text[p])) {
            ++p;
        }
    }
    push_scalar(JsonKind::number, position, p - position);
    position = p;
    return true;
}

bool JsonDocumentReader::value(int32_t depth) {
    skip_whitespace();
    // Checked before any descent, which bounds the recursion. An empty container at the limit
    // still passes, because no value is read inside it.
    if (position >= m_text.size() || depth > kJsonMaxDepth) {
        return false;
    }
    switch (m_text[position]) {
    case '{': return container(depth, true);
    case '[': return container(depth, false);
    case '"': string(); return true;
    default: break;
    }
    const size_t at = position;
    if (match("true") || match("false")) {
        push_scalar(JsonKind::boolean, at, position - at);
        return true;
    }
    if (match("null")) {
        // Length 0 makes the text of a null empty.
        push_scalar(JsonKind::null, at, 0);
        return true;
    }
    // Any other character ends here too and is refused for want of a digit, such as the ] in [1,].
    return number();
}

bool JsonDocumentReader::container(int32_t depth, bool object) {
    std::vector<JsonDocument::Node>& nodes = m_document.m_nodes;
    // Kept as an index, since adding children may reallocate the array and leave a reference to
    // the node dangling.
    const size_t index = nodes.size();
    nodes.push_back({0, 0, 0, object ? JsonKind::object : JsonKind::array, false});
    const char close = object ? '}' : ']';
    ++position;
    skip_whitespace();
    uint32_t count = 0;
    if (position < m_text.size() && m_text[position] == close) {
        ++position;
    } else {
        for (;;) {
            if (object) {
                skip_whitespace();
                if (position >= m_text.size() || m_text[position] != '"') {
                    return false;
                }
                string();
                skip_whitespace();
                if (position >= m_text.size() || m_text[position++] != ':') {
                    return false;
                }
            }
            if (!value(depth + 1)) {
                return false;
            }
            ++count;
            skip_whitespace();
            if (position >= m_text.size()) {
                return false;
            }
            const char next = m_text[position++];
            if (next == close) {
                break;
            }
            if (next != ',') {
                return false;
            }
        }
    }
    // Filled in once the children are known. For {"a":[1,2]} the object at 0 gets length 1 and end
    // 5, the key is node 1, and the array at 2 gets length 2 and end 5.
    nodes[index].length = count;
    nodes[index].end = uint32_t(nodes.size());
    return true;
}

bool JsonDocument::read_borrowed(JsonCursor& cursor, JsonStart start) {
    m_source.clear();
    m_decoded.clear();
    m_nodes.clear();
    const size_t from = std::min(cursor.position, cursor.text.size());
    m_borrowed = cursor.text.substr(from);
    // Offsets are 32 bits wide; a value can be no longer than what remains of the text.
    if (m_borrowed.size() >= std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    // A starting guess of one node per 16 bytes; the array grows if the text is denser.
    m_nodes.reserve(m_borrowed.size() / 16 + 4);
    JsonDocumentReader reader(*this, cursor.text, from);
    reader.position = from;
    // A container start skips the depth check for the container itself and steps over its bracket
    // unseen, so the caller must have found that bracket.
    const bool read = start == JsonStart::value ? reader.value(cursor.depth)
                                                : reader.container(cursor.depth, start == JsonStart::object);
    // Moves on failure too, so the position marks the end of a value only when the read succeeded.
    cursor.position = reader.position;
    if (!read) {
        m_nodes.clear();
    }
    return read;
}

JsonDocument JsonDocument::read_value(JsonCursor& cursor, JsonStart start) {
    JsonDocument document;
    const size_t from = std::min(cursor.position, cursor.text.size());
    if (!document.read_borrowed(cursor, start)) {
        return JsonDocument();
    }
    // The copy starts where the offsets do, leading whitespace included. The borrowed view must
    // then be emptied, because text_of prefers it over the copy.
    document.m_source.assign(cursor.text.substr(from, cursor.position - from));
    document.m_borrowed = {};
    return document;
}

JsonValue json_read_tree(JsonCursor& cursor, JsonStart start, bool whole) {
    // Up to this many nodes (4 MiB) stay with the thread between reads.
    constexpr size_t kKeptNodes = size_t(1) << 18;
    thread_local JsonDocument scratch;
    JsonValue value;
    if (scratch.read_borrowed(cursor, start)) {
        // A separate index, so the cursor stays just after the value even when whitespace follows.
        size_t after = cursor.position;
        json_skip_whitespace(cursor.text, after);
        if (!whole || after == cursor.text.size()) {
            value = json_value_of(scratch.root());
        }
    }
    if (scratch.m_nodes.capacity() > kKeptNodes || scratch.m_decoded.capacity() > kKeptNodes * 16) {
        scratch = JsonDocument();
    }
    // Clearing keeps the capacity for the next read. The tree already owns its texts, and dropping
    // the view keeps the scratch from pointing into a text that may be gone.
    scratch.m_nodes.clear();
    scratch.m_borrowed = {};
    return value;
}

JsonDocument JsonDocument::read(std::string_view text) {
    JsonCursor cursor{text};
    JsonDocument document = read_value(cursor);
    json_skip_whitespace(text, cursor.position);
    // The move is needed: a conditional expression would otherwise copy the document.
    return cursor.position == text.size() ? std::move(document) : JsonDocument();
}

JsonRef::ItemRange JsonRef::items() const {
    if (kind() != JsonKind::array) {
        return {JsonRef(), JsonRef()};
    }
    // For an empty array both indexes are equal, so the range is empty.
    return {JsonRef(m_document, m_index + 1), JsonRef(m_document, next_sibling())};
}

JsonRef::MemberRange JsonRef::members() const {
    if (kind() != JsonKind::object) {
        return {JsonRef(), JsonRef()};
    }
    return {JsonRef(m_document, m_index + 1), JsonRef(m_document, next_sibling())};
}

JsonRef JsonRef::find(std::string_view key) const {
    if (kind() != JsonKind::object) {
        return {};
    }
    const std::vector<JsonDocument::Node>& nodes = m_document->m_nodes;
    // Member by member: a key node, then the value's nodes.
    for (uint32_t at = m_index + 1; at < nodes[m_index].end; at = nodes[at + 1].end) {
        if (m_document->text_of(nodes[at]) == key) {
            return JsonRef(m_document, at + 1);
        }
    }
    return {};
}

JsonValue json_value_of(JsonRef value) {
    JsonValue out;
    out.kind = value.kind();
    switch (out.kind) {
    case JsonKind::array:
        out.items.reserve(value.size());
        for (const JsonRef item : value.items()) {
            out.items.push_back(json_value_of(item));
        }
        break;
    case JsonKind::object:
        out.members.reserve(value.size());
        for (const JsonMemberRef member : value.members()) {
            out.members.push_back(JsonMember{std::string(member.key), json_value_of(member.value)});
        }
        break;
    // An invalid value lands here as well and gives empty text.
    default: out.text = value.text(); break;
    }
    return out;
}

void json_write_value(std::string& out, JsonRef value) {
    switch (value.kind()) {
    case JsonKind::invalid: return;
    case JsonKind::null: out += "null"; return;
    case JsonKind::boolean:
    // Numbers keep their source spelling, so -0.5E+2 is written unchanged.
    case JsonKind::number: out += value.text(); return;
    case JsonKind::string: json_write_string(out, value.text()); return;
    case JsonKind::array: {
        out.push_back('[');
        bool first = true;
        for (const JsonRef item : value.items()) {
            // The exchange returns the old flag, so only the first item goes without a comma.
            if (!std::exchange(first, false)) {
                out.push_back(',');
            }
            json_write_value(out, item);
        }
        out.push_back(']');
        return;
    }
    case JsonKind::object: {
        out.push_back('{');
        bool first = true;
        for (const JsonMemberRef member : value.members()) {
            if (!std::exchange(first, false)) {
                out.push_back(',');
            }
            json_write_string(out, member.key);
            out.push_back(':');
            json_write_value(out, member.value);
        }
        out.push_back('}');
        return;
    }
    }
}

}  // namespace tessary::engine
