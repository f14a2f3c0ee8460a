#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace tessary {

// Long buffers filled right after they are made (a read request's nodes, a printed answer) take their memory
// a page at a time as they are first written. The system backs memory with 2 MiB pages only where asked,
// and on a virtual machine each 4 KiB fault can cost more than writing its page: reading a 32 MiB request
// spent most of its time in faults. Asking changes no byte; it only makes the faults 512 times fewer.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks for huge pages over the whole 2 MiB pages inside [data, data + size); the memory is this process's own.
inline void prefer_huge_pages(void* data, std::size_t size) noexcept {
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (first + size) & ~(kHugePage - 1);
    // Only advice: where it is refused, the memory works the same with small pages.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Has the system back the whole 4 KiB pages inside [data, data + size) now, as writing them would, without writing
// them: memory made ahead of its use is then not faulted in while the work that needs it waits.
inline void populate_for_writing(void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t kPage = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (first + size) & ~(kPage - 1);
    // Only advice as well: where it is refused, the pages are faulted in when written.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// Room for `size` bytes aligned to `alignment` (a power of two up to a huge page), released with std::free, on
// huge pages when it spans at least one; null when out of memory.
[[nodiscard]] inline void* allocate_on_huge_pages(std::size_t size,
                                                  std::size_t alignment = alignof(std::max_align_t)) noexcept {
    if (size < kHugePage) {
        if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
        return std::aligned_alloc(alignment, (std::max<std::size_t>(size, 1) + alignment - 1) & ~(alignment - 1));
    }
    void* room = std::aligned_alloc(kHugePage, (size + kHugePage - 1) & ~(kHugePage - 1));
    if (room != nullptr) prefer_huge_pages(room, size);
    return room;
}

// For working memory that is sized once and then overwritten on every call: a block of a huge page or more starts
// on a huge-page boundary and is backed by huge pages, so its first filling faults 512 times fewer. Only its whole
// huge pages are asked for, so a block holds no more memory than its bytes need.
template <typename T> struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <typename U> explicit HugePageAllocator(const HugePageAllocator<U>&) noexcept {}
    [[nodiscard]] T* allocate(std::size_t count) {
        void* room = allocate_on_huge_pages(count * sizeof(T), std::max(alignof(T), alignof(std::max_align_t)));
        if (room == nullptr) throw std::bad_alloc();
        return static_cast<T*>(room);
    }
    void deallocate(T* room, std::size_t) noexcept { std::free(room); }
    friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) noexcept { return true; }
};

template <typename T> using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace tessary
