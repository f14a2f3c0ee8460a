// Loaded into the compilers (cmake/Tessary.cmake, tessary_compiler_huge_pages): asks the kernel for transparent
// huge pages for every large anonymous mapping a process makes. GCC's collector takes its memory in mappings of
// 2 MiB of its own, past glibc's allocator and its huge-page setting, and fills them afresh: with 4 KiB pages a
// compile took a page fault per 4 KiB it touched (260 thousand for one library batch). A huge page needs a 2 MiB
// boundary, and not every kernel puts a large mapping on one (older kernels place it anywhere): a plain request
// is therefore reserved one huge page longer and the unaligned head and the tail given back, so the mapping the
// caller gets starts on a boundary everywhere. It keeps the length, protection and flags asked for; where the
// kernel gives no huge pages the advice does nothing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

typedef void* (*mmap_function)(void*, size_t, int, int, int, off_t);

// Smaller mappings cannot hold a huge page.
enum { huge_page_bytes = 2 << 20 };

static mmap_function next_mmap(void) {
    static mmap_function next;
    mmap_function found = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
    if (!found) {
        found = (mmap_function)dlsym(RTLD_NEXT, "mmap");
        __atomic_store_n(&next, found, __ATOMIC_RELEASE);
    }
    return found;
}

// Only a private anonymous request that leaves the place to the kernel is moved: fixed addresses, stacks, shared,
// explicitly huge or populated mappings are the caller's business.
static int is_movable(void* address, size_t length, int protection, int flags, int fd) {
    const int kept = MAP_FIXED | MAP_FIXED_NOREPLACE | MAP_GROWSDOWN | MAP_STACK | MAP_HUGETLB | MAP_POPULATE;
    return !address && fd == -1 && (flags & MAP_ANONYMOUS) && (flags & MAP_TYPE) == MAP_PRIVATE && !(flags & kept) &&
           (protection & PROT_WRITE) && length >= huge_page_bytes && length <= SIZE_MAX / 2;
}

// The reservation is one huge page longer than the (page-rounded) length; the part before the first boundary in it
// and the rest after the length are unmapped again. Null when the reservation fails.
static void* map_aligned(mmap_function next, size_t length, int protection, int flags) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t whole = (length + page - 1) & ~(page - 1);
    char* reserved = next(NULL, whole + huge_page_bytes, protection, flags, -1, 0);
    if (reserved == MAP_FAILED) return NULL;
    const uintptr_t start = ((uintptr_t)reserved + huge_page_bytes - 1) & ~(uintptr_t)(huge_page_bytes - 1);
    const size_t head = start - (uintptr_t)reserved;
    if (head) munmap(reserved, head);
    munmap((char*)start + whole, huge_page_bytes - head);
    return (void*)start;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    const mmap_function next = next_mmap();
    if (!next) {
        errno = ENOSYS;
        return MAP_FAILED;
    }
    const int saved_errno = errno;
    void* mapped = next(address, length, protection, flags, fd, offset);
    if (mapped == MAP_FAILED) return mapped;
    // Moved only where the kernel missed a boundary: a mapping it placed well stays as it is.
    if ((uintptr_t)mapped % huge_page_bytes && is_movable(address, length, protection, flags, fd)) {
        void* aligned = map_aligned(next, length, protection, flags);
        if (aligned) {
            munmap(mapped, length);
            mapped = aligned;
        }
    }
    if ((flags & MAP_ANONYMOUS) && (protection & PROT_WRITE) && length >= huge_page_bytes)
        madvise(mapped, length, MADV_HUGEPAGE);
    errno = saved_errno;  // neither a refused hint nor a failed reservation is a failure of the mapping
    return mapped;
}

// The same function under its large-file name (one on 64-bit systems).
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));
