#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "base/huge_pages.hpp"

namespace tessary {

// Room of `size` bytes in place of the `old_size` bytes at `data` (null when `old_size` is 0), its bytes kept;
// null when out of memory, and `data` is then still held. Only for growing: `size` > `old_size`. A room of a
// huge page or more is mapped on its own, so that growing it again remaps its pages instead of copying them
// (realloc copies a block that lies inside the heap, as blocks of up to 32 MiB do once the heap has grown),
// and it is backed by huge pages. Release with `free_room` and the same size.
[[nodiscard]] inline void* grow_room(void* data, std::size_t old_size, std::size_t size) noexcept {
    if (size < kHugePage) return std::realloc(data, size);
    void* room = nullptr;
    if (old_size >= kHugePage) {
        room = ::mremap(data, old_size, size, MREMAP_MAYMOVE);
    } else {
        room = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (room == MAP_FAILED) return nullptr;
    // A list filled from a long request touches each page of its room as it grows, and on small pages each
    // touch is a fault (a third of a long edit's time). On huge pages the last one the list reaches is taken
    // whole: at most 2 MiB a list, measured at under 1 MiB more peak for a 32 MiB edit and a quarter of one
    // for a 4 or 8 MiB one. The whole mapping is advised, not only its whole huge pages as prefer_huge_pages does:
    // advice over part of a mapping splits it, and a room that spans more than one mapping can no longer be
    // remapped. Asked before the copy, so that the copy already lands on huge pages.
    (void)::madvise(room, size, MADV_HUGEPAGE);
    if (old_size < kHugePage) {
        if (old_size > 0) std::memcpy(room, data, old_size);
        std::free(data);
    }
    return room;
}

inline void free_room(void* data, std::size_t size) noexcept {
    if (size < kHugePage)
        std::free(data);
    else
        (void)::munmap(data, size);
}

// A growing list of plain values (bytes, small records) that is filled once and read often. It grows by
// doubling like a vector, but through `grow_room`: a long list is neither copied each time it doubles nor
// faulted in 4 KiB at a time, and it never stands in memory twice while it grows.
template <typename T> class GrowingBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowingBuffer() = default;
    GrowingBuffer(const GrowingBuffer& other) { append(other.data(), other.size()); }
    GrowingBuffer(GrowingBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)),
          m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)) {}
    GrowingBuffer& operator=(GrowingBuffer other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        return *this;
    }
    ~GrowingBuffer() {
        if (m_data != nullptr) free_room(m_data, m_capacity * sizeof(T));
    }

    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] const T* data() const { return m_data; }
    [[nodiscard]] std::size_t capacity() const { return m_capacity; }
    [[nodiscard]] const T& operator[](std::size_t index) const { return m_data[index]; }
    [[nodiscard]] const T* begin() const { return m_data; }
    [[nodiscard]] const T* end() const { return m_data + m_size; }

    // Room for `count` values in all, made at once when the count is known beforehand.
    void reserve(std::size_t count) {
        if (count > m_capacity) resize_room(count);
    }
    void push_back(const T& value) { append(&value, 1); }
    // `values` may lie in this buffer, as a vector's may: growing moves them, so they are found again after it.
    void append(const T* values, std::size_t count) {
        if (count == 0) return;
        if (count > m_capacity - m_size) {
            const std::less<const T*> before;
            const bool own = m_data != nullptr && !before(values, m_data) && before(values, m_data + m_size);
            const std::size_t offset = own ? static_cast<std::size_t>(values - m_data) : 0;
            grow(m_size + count);
            if (own) values = m_data + offset;
        }
        std::memcpy(m_data + m_size, values, count * sizeof(T));
        m_size += count;
    }
    // Drops the values from `size` on; the room stays for what comes next.
    void shrink_to(std::size_t size) {
        if (size < m_size) m_size = size;
    }
    void clear() { *this = GrowingBuffer(); }

private:
    void grow(std::size_t needed) {
        constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max() / sizeof(T) / 2;
        std::size_t capacity = std::max<std::size_t>(m_capacity, 16);
        while (capacity < needed) {
            if (capacity > kMost) throw std::bad_alloc();
            capacity *= 2;
        }
        resize_room(capacity);
    }
    void resize_room(std::size_t capacity) {
        if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* room = grow_room(m_data, m_capacity * sizeof(T), capacity * sizeof(T));
        if (room == nullptr) throw std::bad_alloc();
        m_data = static_cast<T*>(room);
        m_capacity = capacity;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;  // of values
};

}  // namespace tessary
