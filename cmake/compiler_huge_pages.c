// Loaded into the compilers (cmake/Tessary.cmake, tessary_compiler_huge_pages): asks the kernel for transparent
// huge pages for every large anonymous mapping a process makes. GCC's collector takes its memory in mappings of
// 2 MiB of its own, past glibc's allocator and its huge-page setting, and fills them afresh: with 4 KiB pages a
// compile took a page fault per 4 KiB it touched (260 thousand for one library batch). Where the kernel gives no
// huge pages the advice does nothing; the mapping itself is never changed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>

typedef void* (*mmap_function)(void*, size_t, int, int, int, off_t);

// Smaller mappings cannot hold a huge page.
enum { huge_page_bytes = 2 << 20 };

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static mmap_function next;
    if (!next) next = (mmap_function)dlsym(RTLD_NEXT, "mmap");
    void* mapped = next(address, length, protection, flags, fd, offset);
    if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) && (protection & PROT_WRITE) && length >= huge_page_bytes)
        madvise(mapped, length, MADV_HUGEPAGE);
    return mapped;
}

// The same function under its large-file name (one on 64-bit systems).
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));
