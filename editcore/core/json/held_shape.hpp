#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/number.hpp"

namespace tessary::json {

// What a list reader needs to know of a long array before reading it from the text: its elements, the bytes
// of its direct string elements (as decoded), and the first element after which the elements so far take
// kCountFrom held nodes or more (kNever when they never do).
struct ArrayShape {
    static constexpr std::size_t kNever = static_cast<std::size_t>(-1);

    std::size_t offset = 0;  // of its `[` in the text
    std::size_t count = 0;
    std::size_t string_bytes = 0;
    std::size_t count_from = kNever;
};

// A held document that checks but stores nothing: the text reader fills it exactly as it fills a
// HeldDocument, so a value is read by the same rules and fails with the same messages and positions, while
// only the shapes of its long arrays are kept, in document order. Reading a value twice, once into this
// and once decoded straight from the text, gives the decoder what a held value would have told it without
// the held copy.
class HeldShape {
public:
    // Arrays of at least this many elements are listed (shorter ones cost little to grow).
    static constexpr std::size_t kListedCount = 256;
    // The held nodes after which a list read from a held value starts counting what it keeps.
    static constexpr std::size_t kCountFrom = std::size_t{1} << 20;

    void add_null() { add_node(); }
    void add_boolean(bool) { add_node(); }
    void add_number(const Number&) { add_node(); }
    void add_string(std::string_view text);
    // Opens an array or object whose bracket is at `offset`; returns its mark for close.
    [[nodiscard]] std::uint32_t open(HeldValue::Kind kind, std::size_t offset);
    // Opens an array or object that stands nowhere in the text (it is never listed).
    [[nodiscard]] std::uint32_t open(HeldValue::Kind kind) { return open(kind, kNowhere); }
    void close(std::uint32_t mark, std::size_t count);

    // The listed arrays, ordered by offset.
    [[nodiscard]] const std::vector<ArrayShape>& arrays();

private:
    static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

    // An open array. Objects are only counted in m_depth, so a value without arrays costs no allocation.
    struct OpenArray {
        std::size_t depth;       // of its elements
        std::size_t first_node;  // the array's own node
        std::size_t offset;
        std::size_t string_bytes = 0;
        std::size_t count_from = ArrayShape::kNever;
        std::size_t elements = 0;
    };

    // The innermost open array when the next value is one of its elements.
    [[nodiscard]] OpenArray* parent_array() {
        return !m_open.empty() && m_open.back().depth == m_depth ? &m_open.back() : nullptr;
    }
    // Starts a value: for an element of an open array, first notes whether the elements before it reached
    // kCountFrom nodes.
    void add_node();
    void note_elements_done(OpenArray& array) const;

    std::size_t m_nodes = 0;
    std::size_t m_depth = 0;  // arrays and objects open
    std::vector<OpenArray> m_open;
    std::vector<ArrayShape> m_arrays;
    bool m_sorted = true;
};

}  // namespace tessary::json
