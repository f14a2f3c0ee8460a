/*
 * Reads a raw vocabulary tensor into lookup tables and uses them to turn text into ids and ids
 * back into text. vocabulary_load has to succeed first, because encoding and decoding read the
 * tables it builds; tokenizer_lookup_piece, for one, searches sorted_index. tokenizer_encode and
 * tokenizer_encode_prompt both go through encode_text, which replaces spaces with the word marker,
 * cuts out special pieces and passes the runs between them to tokenizer_bpe_encode_word. That
 * function joins neighbouring symbols, driven by a heap of candidate pairs, until no pair forms a
 * piece.
 */
#include "engine/vocab/tokenizer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tessary::engine {
namespace {

// Decoding compares and skips exactly 3 bytes for this marker, so its length and those constants
// have to agree.
constexpr std::string_view kWordMarker = "\xE2\x96\x81";

// Copies with memcpy because the tensor pointer carries no alignment guarantee; the value is taken
// in host byte order.
uint32_t vocab_read_u32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes of the UTF-8 character that starts with `lead`; 1 for ASCII, continuation and invalid bytes.
size_t utf8_char_length(uint8_t lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// Bytewise order, a proper prefix before the longer text.
bool piece_text_less(std::string_view a, std::string_view b) { return a < b; }

// Node of a doubly linked list over the chunk, linked by index with -1 at either end. Linked
// neighbours are adjacent in the text, so a merge only lengthens the left node and relinks around
// the right one.
struct BpeSymbol {
    int32_t start = 0;
    int32_t length = 0;  // 0: merged into its left neighbour
    int32_t prev = -1;
    int32_t next = -1;
};

// A pair as it was when pushed; the combined length later tells whether it still exists in that
// form.
struct BpeCandidate {
    float score = 0.0f;
    int32_t left = 0;
    int32_t length = 0;
    int32_t id = 0;
};

// Candidate order: higher score first, then the leftmost pair.
bool bpe_comes_before(const BpeCandidate& a, const BpeCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.left < b.left;
}

struct BpeRun {
    const EngineTokenizer& tokenizer;
    std::string_view chunk;
    std::vector<BpeSymbol> symbols;
    std::vector<BpeCandidate> heap;
};

void bpe_try_add_pair(BpeRun& run, int32_t left) {
    const BpeSymbol& l = run.symbols[left];
    if (l.next == -1) return;
    const BpeSymbol& r = run.symbols[l.next];
    const int32_t length = l.length + r.length;
    const int32_t id = tokenizer_lookup_piece(run.tokenizer, run.chunk.substr(l.start, length));
    // Pairs that form no piece stay out of the heap, so the merge loop ends once no neighbours can
    // be joined.
    if (id < 0) return;
    run.heap.push_back({run.tokenizer.scores[id], left, length, id});
    size_t hole = run.heap.size() - 1;
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!bpe_comes_before(run.heap[hole], run.heap[parent])) break;
        std::swap(run.heap[hole], run.heap[parent]);
        hole = parent;
    }
}

// Needs a non-empty heap. Both ends are copied before pop_back, since with a single element they
// are the same one.
BpeCandidate bpe_pop_candidate(std::vector<BpeCandidate>& heap) {
    const BpeCandidate top = heap.front();
    const BpeCandidate last = heap.back();
    heap.pop_back();
    if (heap.empty()) return top;
    // Move the root's hole down along the child that comes first, then place the last element and sift it up.
    size_t hole = 0;
    for (;;) {
        const size_t left = 2 * hole + 1;
        if (left >= heap.size()) break;
        size_t child = left;
        if (left + 1 < heap.size() && bpe_comes_before(heap[left + 1], heap[left])) child = left + 1;
        heap[hole] = heap[child];
        hole = child;
    }
    heap[hole] = last;
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!bpe_comes_before(heap[hole], heap[parent])) break;
        std::swap(heap[hole], heap[parent]);
        hole = parent;
    }
    return top;
}

}  // namespace

bool vocabulary_load(EngineTokenizer& t, const uint8_t* bytes, uint64_t size, uint32_t expected_count) {
    if (bytes == nullptr || size < 24) return false;
    const uint32_t count = vocab_read_u32(bytes);
    // These fields are stored before the count checks, so a tokenizer whose load returned false
    // may be partly filled.
    t.aux_id = vocab_read_u32(bytes + 4);
    t.end_id = vocab_read_u32(bytes + 8);
    t.start_id = vocab_read_u32(bytes + 12);
    t.unknown_id = vocab_read_u32(bytes + 16);
    t.add_space_prefix = bytes[20];
    t.byte_fallback = bytes[21];
    if (expected_count != 0 && expected_count != count) return false;
    // A record takes at least 7 bytes, which bounds the count before anything is allocated for it:
    // 38 bytes leave room for (38 - 24) / 7 = 2 records at most.
    if ((size - 24) / 7 < count) return false;
    t.pieces.assign(count, std::string{});
    t.scores.assign(count, 0.0f);
    t.piece_types.assign(count, 0);
    t.byte_of_token.assign(count, -1);
    t.token_of_byte.fill(-1);
    uint64_t at = 24;
    for (uint32_t i = 0; i < count; ++i) {
        // Piece texts use room that the count check left out, so each record is checked again. The
        // offset never passes size, so the subtraction cannot wrap.
        if (size - at < 7) return false;
        float score = 0.0f;
        std::memcpy(&score, bytes + at, 4);
        const uint8_t type = bytes[at + 4];
        uint16_t length = 0;
        std::memcpy(&length, bytes + at + 5, 2);
        at += 7;
        if (size - at < length) return false;
        t.pieces[i].assign(reinterpret_cast<const char*>(bytes + at), length);
        at += length;
        t.scores[i] = score;
        t.piece_types[i] = type;
        // Appended without a reset, unlike the tables above, which is why the tokenizer has to
        // come in empty.
        if (type == kPieceSpecial) t.special_pieces.push_back(t.pieces[i]);
        if (type == kPieceByte) {
            const std::string& text = t.pieces[i];
            // The hex digits sit at positions 3 and 4: "<0x41>" gives 4 and 1, so the byte is 16 *
            // 4 + 1 = 65.
            if (text.size() < 5) return false;
            const int high = hex_digit_value(text[3]);
            const int low = hex_digit_value(text[4]);
            if (high < 0 || low < 0) return false;
            const int byte = 16 * high + low;
            t.byte_of_token[i] = static_cast<int16_t>(byte);
            t.token_of_byte[byte] = static_cast<int32_t>(i);
        }
    }
    // Longest first lets encode_text stop at its first match. The order among equal lengths does
    // not matter, as two different texts of one length cannot both match at the same place.
    std::sort(t.special_pieces.begin(), t.special_pieces.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    t.sorted_index.resize(count);
    for (uint32_t i = 0; i < count; ++i) t.sorted_index[i] = static_cast<int32_t>(i);
    std::sort(t.sorted_index.begin(), t.sorted_index.end(), [&t](int32_t x, int32_t y) {
        const std::string& a = t.pieces[x];
        const std::string& b = t.pieces[y];
        if (a != b) return piece_text_less(a, b);
        // lower_bound stops at the first of equal texts, so this order decides which duplicate a
        // lookup returns.
        return x > y;
    });
    // With a count of 0 no id is below it, so an empty vocabulary is refused here.
    return t.aux_id < count && t.end_id < count && t.start_id < count && t.unknown_id < count;
}

std::string tokenizer_piece_text(const EngineTokenizer& t, int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= t.piece_types.size()) return {};
    const uint8_t type = t.piece_types[id];
    if (type == kPieceControl || type == kPieceControlAlt) return {};
    if (type == kPieceByte) return std::string(1, static_cast<char>(t.byte_of_token[id] & 0xFF));
    const std::string& piece = t.pieces[id];
    std::string text;
    text.reserve(piece.size());
    for (size_t i = 0; i < piece.size();) {
        // Near the end substr yields fewer than 3 bytes, which cannot equal the marker, so a cut
        // marker is copied byte by byte.
        if (std::string_view(piece).substr(i, 3) == kWordMarker) {
            text.push_back(' ');
            i += 3;
        } else {
            text.push_back(piece[i++]);
        }
    }
    return text;
}

int32_t tokenizer_lookup_piece(const EngineTokenizer& t, std::string_view text) {
    const auto found = std::lower_bound(t.sorted_index.begin(), t.sorted_index.end(), text,
                                        [&t](int32_t id, std::string_view want) { return t.pieces[id] < want; });
    // The search yields the first piece not less than the text, which may be a longer one: "a" can
    // land on "ab".
    if (found == t.sorted_index.end() || t.pieces[*found] != text) return -1;
    return *found;
}

void tokenizer_bpe_encode_word(const EngineTokenizer& t, std::string_view chunk, std::vector<int32_t>& ids) {
    if (chunk.empty()) return;
    BpeRun run{t, chunk, {}, {}};
    for (size_t at = 0; at < chunk.size();) {
        // A lead byte may announce more bytes than the chunk still has; the symbol then ends with
        // the chunk.
        const size_t length = std::min(utf8_char_length(static_cast<uint8_t>(chunk[at])), chunk.size() - at);
        const auto index = static_cast<int32_t>(run.symbols.size());
        run.symbols.push_back({static_cast<int32_t>(at), static_cast<int32_t>(length), index - 1, index + 1});
        at += length;
    }
    // Each symbol was linked to index + 1, which does not exist for the last one.
    run.symbols.back().next = -1;
    for (size_t left = 0; left + 1 < run.symbols.size(); ++left) bpe_try_add_pair(run, static_cast<int32_t>(left));
    while (!run.heap.empty()) {
        const BpeCandidate c = bpe_pop_candidate(run.heap);
        // The references stay valid through the merge because bpe_try_add_pair grows the heap, not
        // the symbols.
        BpeSymbol& left = run.symbols[c.left];
        if (left.length == 0 || left.next == -1) continue;
        BpeSymbol& right = run.symbols[left.next];
        // Symbols keep their start and only grow until absorbed, so an equal combined length means
        // the same text and the same id.
        if (c.length != left.length + right.length) continue;  // stale: the pair changed since it was pushed
        left.length = c.length;
        right.length = 0;
        left.next = right.next;
        if (left.next != -1) run.symbols[left.next].prev = c.left;
        // The longer symbol makes new pairs on both sides. Older candidates for it remain in the
        // heap and fail the length checks when popped.
        if (left.prev != -1) bpe_try_add_pair(run, left.prev);
        bpe_try_add_pair(run, c.left);
    }
    // Symbol 0 can absorb its neighbours but has no left neighbour to absorb it, so it stays the
    // head of the list.
    for (int32_t s = 0; s != -1; s = run.symbols[s].next) {
        const BpeSymbol& symbol = run.symbols[s];
        const std::string_view text = chunk.substr(symbol.start, symbol.length);
        const int32_t id = tokenizer_lookup_piece(t, text);
        if (id >= 0) {
            ids.push_back(id);
        } else if (!t.byte_fallback) {
            ids.push_back(static_cast<int32_t>(t.unknown_id));
        } else {
            for (const char byte : text) {
                const int32_t byte_id = t.token_of_byte[static_cast<uint8_t>(byte)];
                // A byte without a byte piece would put -1 into the list, which later indexes embedding rows.
                ids.push_back(byte_id >= 0 ? byte_id : static_cast<int32_t>(t.unknown_id));
            }
        }
    }
}

namespace {

// Encodes text whose bytes may each be barred from starting a special piece (`special_allowed`, one flag per byte;
// empty: every byte may).
std::vector<int32_t> encode_text(const EngineTokenizer& t, std::string_view text,
                                 const std::vector<bool>& special_allowed, bool add_leading_marker) {
    std::vector<int32_t> ids;
    if (text.empty()) return ids;
    std::string work;
    std::vector<bool> allowed;
    work.reserve(text.size() + 3 + text.size() / 2);
    auto append = [&](std::string_view bytes, bool may_start) {
        work.append(bytes);
        allowed.push_back(may_start);
        allowed.insert(allowed.end(), bytes.size() - 1, may_start);
    };
    // The added marker belongs to no input byte and is flagged false, so no special piece can
    // cover it.
    if (add_leading_marker && t.add_space_prefix) append(kWordMarker, false);
    for (size_t i = 0; i < text.size(); ++i) {
        const bool may_start = special_allowed.empty() || special_allowed[i];
        // A space passes its flag to all three marker bytes, which keeps one flag per byte of the
        // work text.
        append(text[i] == ' ' ? kWordMarker : text.substr(i, 1), may_start);
    }
    const std::string_view all = work;
    size_t chunk_start = 0;
    size_t at = 0;
    while (at < all.size()) {
        const std::string* matched = nullptr;
        for (const std::string& special : t.special_pieces) {
            // The text comparison has to come first: it fails on a slice cut short by the end,
            // which keeps the flag range inside the vector.
            if (!special.empty() && all.substr(at, special.size()) == special &&
                std::all_of(allowed.begin() + std::ptrdiff_t(at), allowed.begin() + std::ptrdiff_t(at + special.size()),
                            [](bool b) { return b; })) {
                matched = &special;
                break;
            }
        }
        if (matched != nullptr) {
            // The pending run is encoded before the special id is pushed, to keep ids in text
            // order; between two adjacent special pieces it is empty and adds nothing.
            tokenizer_bpe_encode_word(t, all.substr(chunk_start, at - chunk_start), ids);
            ids.push_back(tokenizer_lookup_piece(t, *matched));
            at += matched->size();
            chunk_start = at;
        } else {
            at += std::min(utf8_char_length(static_cast<uint8_t>(all[at])), all.size() - at);
        }
    }
    tokenizer_bpe_encode_word(t, all.substr(chunk_start), ids);
    return ids;
}

}  // namespace

std::vector<int32_t> tokenizer_encode(const EngineTokenizer& t, std::string_view text, bool add_leading_marker) {
    return encode_text(t, text, {}, add_leading_marker);
}

// Text and flags have to grow by the same amount, because encode_text looks up a flag by byte
// position and reads an empty flag list as "every byte may".
void PromptText::add_template(std::string_view bytes) {
    text.append(bytes);
    template_bytes.insert(template_bytes.end(), bytes.size(), true);
}

void PromptText::add_caller(std::string_view bytes) {
    text.append(bytes);
    template_bytes.insert(template_bytes.end(), bytes.size(), false);
}

std::vector<int32_t> tokenizer_encode_prompt(const EngineTokenizer& t, const PromptText& prompt,
                                             bool add_leading_marker) {
    if (prompt.text.empty()) return {};
    return encode_text(t, prompt.text, prompt.template_bytes, add_leading_marker);
}

}  // namespace tessary::engine
