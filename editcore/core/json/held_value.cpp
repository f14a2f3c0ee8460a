/*
 * Stores a JSON value as a flat run of nodes plus a byte buffer, and reads it back through small
 * views. A document appends nodes in order; opening an array or object reserves its node, and
 * closing it fills in the count and the span that lets iteration jump over nested content. Views
 * hold only a tape pointer and a node index, and the typed readers check the node's tag before
 * using its payload. Sizes that do not fit a node's fields abort instead of being cut short.
 */
#include "editcore/core/json/held_value.hpp"

#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "base/huge_pages.hpp"
#include "editcore/core/json/messages.hpp"

namespace tessary::json {
namespace {

constexpr std::uint32_t kTagMask = (1U << HeldTape::kTagBits) - 1;
// Lengths and counts share a node's head with the tag.
constexpr std::uint64_t kMaxHeadValue = std::numeric_limits<std::uint32_t>::max() >> HeldTape::kTagBits;

// Packs the tag into the low 3 bits and the value above them: an array (tag 6) of 3 elements gives
// 6 | 3 << 3 = 30. The value has 29 bits, and a larger one would lose its top bits in the shift.
std::uint32_t head(std::uint32_t tag, std::uint64_t value) {
    // Held values come from texts of at most 32 MiB; one this large is a caller's fault.
    if (value > kMaxHeadValue) std::abort();
    return tag | static_cast<std::uint32_t>(value) << HeldTape::kTagBits;
}

// Node payloads are 32 bits wide, so a larger offset would wrap and point at other bytes.
std::uint32_t checked_offset(std::size_t offset) {
    if (offset > std::numeric_limits<std::uint32_t>::max()) std::abort();
    return static_cast<std::uint32_t>(offset);
}

}  // namespace

// Adding 1 after the shift makes each block start at a power of two, so the bit width gives the
// block. Index 50: 50 >> 4 is 3, plus 1 is 4, whose width 3 means block 2; that block starts at
// 48, so the node is in slot 2.
std::uint32_t HeldTape::block_of(std::uint32_t index) {
    return static_cast<std::uint32_t>(std::bit_width((index >> kFirstBlockShift) + 1U)) - 1;
}

std::uint32_t HeldTape::first_of(std::uint32_t index) { return ((1U << block_of(index)) - 1) << kFirstBlockShift; }

static_assert(std::is_trivially_default_constructible_v<HeldTape::Node>, "new blocks must stay unwritten");

// Blocks are raw storage, so the allocator used in push must return memory that std::free accepts.
void HeldTape::FreeBlock::operator()(Node* block) const noexcept { std::free(block); }

std::uint32_t HeldTape::push(Node node) {
    if (m_size == m_capacity) {
        // Sizes run 16, 32, 64 and so on, which must match the arithmetic of block_of and
        // first_of.
        const std::uint32_t block_size = 1U << (m_blocks.size() + kFirstBlockShift);
        if (m_capacity > std::numeric_limits<std::uint32_t>::max() - block_size) std::abort();
        // Left uninitialised: a node is written before it is read, and pages never reached stay untouched.
        // The nodes are written soon after in order, so a long block takes its pages large.
        Block block(static_cast<Node*>(allocate_on_huge_pages(std::size_t{block_size} * sizeof(Node))));
        if (!block) throw std::bad_alloc();
        m_blocks.push_back(std::move(block));
        m_capacity += block_size;
    }
    at(m_size) = node;
    return m_size++;
}

std::uint32_t HeldTape::push_bytes(std::string_view bytes) {
    const std::uint32_t offset = checked_offset(m_bytes.size());
    // The end is checked before appending, so the buffer's whole length stays within 32 bits.
    checked_offset(m_bytes.size() + bytes.size());
    m_bytes.append(bytes);
    return offset;
}

// A view without a tape or past its end yields the all-zero node, whose tag is null. This is how
// an empty or moved-from document reads as null.
HeldTape::Node HeldValue::node() const {
    if (m_tape == nullptr || m_index >= m_tape->size()) return {};
    return m_tape->at(m_index);
}

HeldValue::Kind HeldValue::kind() const {
    switch (node().head & kTagMask) {
    case HeldTape::null: return Kind::null;
    case HeldTape::boolean_false:
    case HeldTape::boolean_true: return Kind::boolean;
    case HeldTape::small_integer:
    case HeldTape::wide_number: return Kind::number;
    case HeldTape::string: return Kind::string;
    case HeldTape::array: return Kind::array;
    // Three tag bits give eight tags and seven are handled above, so only object is left.
    default: return Kind::object;
    }
}

bool HeldValue::boolean() const { return (node().head & kTagMask) == HeldTape::boolean_true; }

Number HeldValue::number() const {
    const HeldTape::Node held = node();
    const std::uint32_t tag = held.head & kTagMask;
    if (tag == HeldTape::small_integer) return Number::from_unsigned(held.payload);
    if (tag != HeldTape::wide_number) return Number{};
    std::uint64_t bits = 0;
    // The eight bytes may start at any offset in the buffer, so they are copied out rather than
    // read through a cast pointer.
    std::memcpy(&bits, m_tape->bytes(held.payload, sizeof bits).data(), sizeof bits);
    switch (static_cast<Number::Kind>(held.head >> HeldTape::kTagBits)) {
    case Number::Kind::unsigned_integer: return Number::from_unsigned(bits);
    case Number::Kind::negative_integer:
        return Number{Number::Kind::negative_integer, 0, static_cast<std::int64_t>(bits), 0};
    case Number::Kind::floating: break;
    }
    return Number::from_double(std::bit_cast<double>(bits));
}

std::string_view HeldValue::string() const {
    const HeldTape::Node held = node();
    if ((held.head & kTagMask) != HeldTape::string) return {};
    return m_tape->bytes(held.payload, held.head >> HeldTape::kTagBits);
}

// The first element directly follows the array's node. For another kind the count is 0, and since
// iterators compare only what remains, begin equals end and no node is touched.
HeldElements HeldValue::elements() const {
    const HeldTape::Node held = node();
    if ((held.head & kTagMask) != HeldTape::array) return HeldElements(m_tape, 0, 0);
    return HeldElements(m_tape, m_index + 1, held.head >> HeldTape::kTagBits);
}

HeldMembers HeldValue::members() const {
    const HeldTape::Node held = node();
    if ((held.head & kTagMask) != HeldTape::object) return HeldMembers(m_tape, 0, 0);
    // The count is of members, not nodes: each member is a key node followed by its value's nodes.
    return HeldMembers(m_tape, m_index + 1, held.head >> HeldTape::kTagBits);
}

// Returns 0 when there is no value at all, whereas a stored null takes 1 node.
std::uint32_t HeldValue::nodes() const {
    if (m_tape == nullptr || m_index >= m_tape->size()) return 0;
    return m_tape->span(m_index);
}

HeldDocument::HeldDocument() : m_owned(std::make_unique<HeldTape>()) { m_tape = m_owned.get(); }

// The tape stays at its heap address, so existing views still point at it. The source's own view
// is cleared, or it would go on reading a tape it no longer owns.
HeldDocument::HeldDocument(HeldDocument&& other) noexcept : HeldValue(other), m_owned(std::move(other.m_owned)) {
    other.m_tape = nullptr;
}

HeldDocument& HeldDocument::operator=(HeldDocument&& other) noexcept {
    // Frees the tape held until now, so views into this document's former content must not be used
    // afterwards.
    m_owned = std::move(other.m_owned);
    m_tape = std::exchange(other.m_tape, nullptr);
    m_index = other.m_index;
    return *this;
}

void HeldDocument::push(std::uint32_t node_head, std::uint32_t payload) {
    assert(m_owned && "a moved-from held document is built on");
    m_owned->push({node_head, payload});
}

// Unsigned integers up to 4294967295 sit in the node itself. 4294967296, any negative integer and
// any floating value go to the byte buffer as 64 bits, with the number kind in the head so that
// number() can restore them.
void HeldDocument::add_number(const Number& number) {
    if (number.kind == Number::Kind::unsigned_integer &&
        number.unsigned_value <= std::numeric_limits<std::uint32_t>::max()) {
        push(HeldTape::small_integer, static_cast<std::uint32_t>(number.unsigned_value));
        return;
    }
    std::uint64_t bits = number.unsigned_value;
    if (number.kind == Number::Kind::negative_integer) bits = static_cast<std::uint64_t>(number.negative_value);
    if (number.kind == Number::Kind::floating) bits = std::bit_cast<std::uint64_t>(number.float_value);
    char bytes[sizeof bits];
    std::memcpy(bytes, &bits, sizeof bits);
    const std::uint32_t offset = m_owned->push_bytes(std::string_view(bytes, sizeof bytes));
    push(head(HeldTape::wide_number, static_cast<std::uint32_t>(number.kind)), offset);
}

void HeldDocument::add_string(std::string_view text) {
    // Built first, so a text too long for the head aborts before its bytes are appended.
    const std::uint32_t node_head = head(HeldTape::string, text.size());
    push(node_head, m_owned->push_bytes(text));
}

std::uint32_t HeldDocument::open(Kind kind) {
    assert((kind == Kind::array || kind == Kind::object) && "only arrays and objects are opened");
    // The mark is the index of the node about to be pushed; its payload of 1 counts just that node
    // until close.
    const std::uint32_t mark = m_owned->size();
    push(kind == Kind::array ? HeldTape::array : HeldTape::object, 1);
    return mark;
}

// Must run right after the last nested value, because the span is everything pushed since the
// mark. For [1,2] opened at index 0, the size is then 3, so the head gets count 2 and the payload
// 3. For {"a":1} the count is 1 and the span also 3.
void HeldDocument::close(std::uint32_t mark, std::size_t count) {
    HeldTape::Node& node = m_owned->at(mark);
    node.head = head(node.head & kTagMask, count);
    node.payload = m_owned->size() - mark;
}

void HeldDocument::add_copy(const HeldValue& value) {
    if (value.m_tape == nullptr || value.m_index >= value.m_tape->size()) {
        // Something is added even for an absent value, so the caller's element count still matches
        // the nodes.
        add_null();
        return;
    }
    // A value's nodes are contiguous and measure arrays and objects relatively, so they copy as they are;
    // only what they point to in the byte buffer moves.
    const HeldTape& from = *value.m_tape;
    const std::uint32_t end = value.m_index + from.span(value.m_index);
    for (std::uint32_t index = value.m_index; index < end; ++index) {
        HeldTape::Node node = from.at(index);
        const std::uint32_t tag = node.head & kTagMask;
        if (tag == HeldTape::string) {
            node.payload = m_owned->push_bytes(from.bytes(node.payload, node.head >> HeldTape::kTagBits));
        } else if (tag == HeldTape::wide_number) {
            node.payload = m_owned->push_bytes(from.bytes(node.payload, sizeof(std::uint64_t)));
        }
        m_owned->push(node);
    }
}

std::string describe(const HeldValue& value) {
    switch (value.kind()) {
    case HeldValue::Kind::null: return "null";
    case HeldValue::Kind::boolean: return value.boolean() ? "boolean `true`" : "boolean `false`";
    case HeldValue::Kind::number: return describe(value.number());
    case HeldValue::Kind::string: return describe_string(value.string());
    case HeldValue::Kind::array: return "sequence";
    case HeldValue::Kind::object: return "map";
    }
    // Each kind returns above, so this only gives the function a value on every path.
    return "null";
}

}  // namespace tessary::json
