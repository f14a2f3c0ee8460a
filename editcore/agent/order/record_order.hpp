#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "editcore/core/time/media_time.hpp"

// The orders in which the agent sorts its records. Texts compare by their UTF-8 bytes, doubles by the
// IEEE 754 total order (so no key, NaN included, ever makes a sort misbehave), exact times by exact cross
// products; every sort is stable, and a descending sort swaps the operands rather than reversing, so
// records with equal keys always keep their input order.
namespace tessary::agent::order {

// Byte order of UTF-8 texts; a prefix sorts first, "B" before "a".
[[nodiscard]] constexpr bool text_before(std::string_view a, std::string_view b) { return a < b; }

// The IEEE 754 totalOrder key of a double: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
[[nodiscard]] constexpr std::int64_t total_order_key(double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}
[[nodiscard]] constexpr bool double_before(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Exact order of two times, by 128-bit cross products.
[[nodiscard]] constexpr bool time_before(const time::MediaTime& a, const time::MediaTime& b) {
    return static_cast<__int128>(a.value) * b.timescale < static_cast<__int128>(b.value) * a.timescale;
}

// Sorts stably by a double key, ascending. Records that come in order, as those read along the timeline mostly
// do, are only checked: a stable sort leaves them as they are.
template <class T, class Key> void sort_by_double(std::vector<T>& records, Key key) {
    const auto before = [&](const T& a, const T& b) { return double_before(key(a), key(b)); };
    if (!std::ranges::is_sorted(records, before)) std::ranges::stable_sort(records, before);
}
// Sorts stably by a double key, descending (equal keys keep their input order).
template <class T, class Key> void sort_by_double_descending(std::vector<T>& records, Key key) {
    std::ranges::stable_sort(records, [&](const T& a, const T& b) { return double_before(key(b), key(a)); });
}

// The `count` records of greatest length, then in start order: sort by length descending, keep the first
// `count`, sort those by start ascending; every step stable.
template <class T, class Length, class Start>
[[nodiscard]] std::vector<T> top_longest(std::vector<T> records, std::size_t count, Length length, Start start) {
    sort_by_double_descending(records, length);
    if (records.size() > count) records.resize(count);
    sort_by_double(records, start);
    return records;
}

}  // namespace tessary::agent::order
