#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "editcore/core/json/number.hpp"

namespace tessary::json {

template <bool kMembers> class HeldRange;
using HeldElements = HeldRange<false>;
using HeldMembers = HeldRange<true>;

// The storage of a held document: one node of 8 bytes per value and per object key, in document order, an
// array followed by its elements and an object by its members' keys and values; the bytes of strings and of
// numbers too wide for a node stand in one buffer beside the nodes. Nodes live in blocks that double in size
// and never move, so a document grows without copying what it already holds, and a request costs a small
// multiple of its text however it is shaped.
class HeldTape {
public:
    // Trivial on purpose: a block of nodes is allocated without being written, so only the nodes a document
    // reaches take memory (with member initialisers every new block would be zeroed whole, up to twice the
    // nodes in use). A value-initialised node (`Node{}`) is still all zero.
    struct Node {
        std::uint32_t head;     // the tag in the low 3 bits; above them a length, count or number kind
        std::uint32_t payload;  // a small integer, an offset into the bytes, or an array's or object's size
    };
    enum Tag : std::uint32_t { null, boolean_false, boolean_true, small_integer, wide_number, string, array, object };
    static constexpr std::uint32_t kTagBits = 3;

    HeldTape() = default;
    HeldTape(const HeldTape&) = delete;
    HeldTape& operator=(const HeldTape&) = delete;

    [[nodiscard]] std::uint32_t size() const { return m_size; }
    [[nodiscard]] const Node& at(std::uint32_t index) const {
        return m_blocks[block_of(index)].get()[index - first_of(index)];
    }
    [[nodiscard]] Node& at(std::uint32_t index) { return m_blocks[block_of(index)].get()[index - first_of(index)]; }
    // Nodes taken by the value at `index`, itself included.
    [[nodiscard]] std::uint32_t span(std::uint32_t index) const {
        const Node& node = at(index);
        const auto tag = node.head & ((1U << kTagBits) - 1);
        return tag == array || tag == object ? node.payload : 1;
    }
    [[nodiscard]] std::string_view bytes(std::uint32_t offset, std::uint32_t length) const {
        return std::string_view(m_bytes).substr(offset, length);
    }

    std::uint32_t push(Node node);
    // Appends bytes to the buffer and returns their offset.
    std::uint32_t push_bytes(std::string_view bytes);

private:
    static constexpr std::uint32_t kFirstBlockShift = 4;  // the first block holds 16 nodes, each next one twice more

    [[nodiscard]] static std::uint32_t block_of(std::uint32_t index);
    [[nodiscard]] static std::uint32_t first_of(std::uint32_t index);

    struct FreeBlock {
        void operator()(Node* block) const noexcept;
    };
    using Block = std::unique_ptr<Node, FreeBlock>;

    std::vector<Block> m_blocks;
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = 0;
    std::string m_bytes;
};

// A JSON value parsed whole but not yet interpreted, as written: object members stay in document order and
// a repeated key is kept every time it occurs, so the record rules (duplicate and unknown keys) can still be
// applied when the value is read as a record later. A held value is a view into the HeldDocument that holds
// it and lives as long as that document; the default value is null.
class HeldValue {
public:
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

    HeldValue() = default;

    [[nodiscard]] Kind kind() const;
    // The value of a boolean, number or string; false, zero or empty for a value of another kind.
    [[nodiscard]] bool boolean() const;
    [[nodiscard]] Number number() const;
    // Valid as long as the document, which no longer grows once it is read.
    [[nodiscard]] std::string_view string() const;
    // An array's elements or an object's members in document order; none for a value of another kind.
    [[nodiscard]] HeldElements elements() const;
    [[nodiscard]] HeldMembers members() const;
    // The nodes the value takes with everything inside it (an object's keys included): a measure of its size
    // that needs no walk.
    [[nodiscard]] std::uint32_t nodes() const;

protected:
    HeldValue(const HeldTape* tape, std::uint32_t index) : m_tape(tape), m_index(index) {}

    [[nodiscard]] HeldTape::Node node() const;

    const HeldTape* m_tape = nullptr;
    std::uint32_t m_index = 0;

    template <bool> friend class HeldRange;
    friend class HeldDocument;
};

struct HeldMember {
    std::string_view key;
    HeldValue value;
};

// The elements of a held array (HeldElements: held values) or the members of a held object (HeldMembers:
// keys with their values), in document order: a forward range.
template <bool kMembers> class HeldRange {
public:
    using Item = std::conditional_t<kMembers, HeldMember, HeldValue>;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Item;

        iterator() = default;
        iterator(const HeldTape* tape, std::uint32_t index, std::uint32_t remaining)
            : m_tape(tape), m_index(index), m_remaining(remaining) {}
        [[nodiscard]] Item operator*() const {
            if constexpr (kMembers) {
                return HeldMember{HeldValue(m_tape, m_index).string(), HeldValue(m_tape, m_index + 1)};
            } else {
                return HeldValue(m_tape, m_index);
            }
        }
        iterator& operator++() {
            // A member is its key's node followed by its value.
            const std::uint32_t value = kMembers ? m_index + 1 : m_index;
            m_index = value + m_tape->span(value);
            --m_remaining;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.m_remaining == b.m_remaining; }

    private:
        const HeldTape* m_tape = nullptr;
        std::uint32_t m_index = 0;
        std::uint32_t m_remaining = 0;
    };

    HeldRange(const HeldTape* tape, std::uint32_t first, std::uint32_t count)
        : m_tape(tape), m_first(first), m_count(count) {}
    [[nodiscard]] iterator begin() const { return iterator(m_tape, m_first, m_count); }
    [[nodiscard]] iterator end() const { return iterator(m_tape, 0, 0); }
    [[nodiscard]] std::size_t size() const { return m_count; }
    [[nodiscard]] bool empty() const { return m_count == 0; }
    // The first item; the range must not be empty.
    [[nodiscard]] Item front() const { return *begin(); }

private:
    const HeldTape* m_tape;
    std::uint32_t m_first;
    std::uint32_t m_count;
};

// The owner of held values, itself the view of its first (root) value: null until a value is added. Readers
// build it in document order: scalars are added, an array or object is opened, its elements (for an object:
// each key as a string, then its value) added, and closed. Moving a document keeps the views into it valid.
class HeldDocument : public HeldValue {
public:
    HeldDocument();
    HeldDocument(HeldDocument&& other) noexcept;
    HeldDocument& operator=(HeldDocument&& other) noexcept;
    ~HeldDocument() = default;

    void add_null() { push(HeldTape::null, 0); }
    void add_boolean(bool value) { push(value ? HeldTape::boolean_true : HeldTape::boolean_false, 0); }
    void add_number(const Number& number);
    void add_string(std::string_view text);
    // Opens an array or an object and returns its mark for close.
    [[nodiscard]] std::uint32_t open(Kind kind);
    // Closes the array or object of `mark`, which holds `count` elements or members.
    void close(std::uint32_t mark, std::size_t count);
    // Adds a copy of a value held by another document.
    void add_copy(const HeldValue& value);

private:
    void push(std::uint32_t head, std::uint32_t payload);

    std::unique_ptr<HeldTape> m_owned;
};

// The reader's description of a held value met where another kind was due: "null", "boolean `true`",
// "integer `1`", "floating point `1.5`", "string \"x\"", "sequence" or "map".
[[nodiscard]] std::string describe(const HeldValue& value);

}  // namespace tessary::json
