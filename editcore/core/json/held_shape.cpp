#include "editcore/core/json/held_shape.hpp"

#include <algorithm>
#include <cassert>

namespace tessary::json {

void HeldShape::note_elements_done(OpenArray& array) const {
    // The held nodes of the elements read so far: all nodes after the array's own.
    if (array.elements > 0 && array.count_from == ArrayShape::kNever && m_nodes - array.first_node - 1 >= kCountFrom)
        array.count_from = array.elements - 1;
}

void HeldShape::add_node() {
    if (OpenArray* array = parent_array()) {
        note_elements_done(*array);
        ++array->elements;
    }
    ++m_nodes;
}

void HeldShape::add_string(std::string_view text) {
    if (OpenArray* array = parent_array()) array->string_bytes += text.size();
    add_node();
}

std::uint32_t HeldShape::open(HeldValue::Kind kind, std::size_t offset) {
    add_node();
    ++m_depth;
    const bool is_array = kind == HeldValue::Kind::array;
    if (is_array) m_open.push_back(OpenArray{m_depth, m_nodes - 1, offset});
    // The mark tells close what it closes.
    return static_cast<std::uint32_t>(m_depth << 1 | (is_array ? 1 : 0));
}

void HeldShape::close(std::uint32_t mark, std::size_t count) {
    assert((mark >> 1) == m_depth && "arrays and objects close in the order they opened");
    --m_depth;
    if (!(mark & 1)) return;
    OpenArray closed = m_open.back();
    m_open.pop_back();
    note_elements_done(closed);  // the last element is done too
    if (closed.offset != kNowhere && (count >= kListedCount || closed.count_from != ArrayShape::kNever)) {
        m_sorted = m_sorted && (m_arrays.empty() || m_arrays.back().offset < closed.offset);
        m_arrays.push_back(ArrayShape{closed.offset, count, closed.string_bytes, closed.count_from});
    }
}

const std::vector<ArrayShape>& HeldShape::arrays() {
    // Arrays are closed inner first, so one holding a listed array is listed after it.
    if (!m_sorted) {
        std::sort(m_arrays.begin(), m_arrays.end(),
                  [](const ArrayShape& a, const ArrayShape& b) { return a.offset < b.offset; });
        m_sorted = true;
    }
    return m_arrays;
}

}  // namespace tessary::json
