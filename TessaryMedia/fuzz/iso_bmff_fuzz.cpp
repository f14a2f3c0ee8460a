// Feeds arbitrary bytes to the ISO-BMFF box reader as a whole file. Box sizes, counts and nesting are the
// file's word: the reader must stay within its own bounds (items, nesting, movie box size) and within a fixed
// multiple of the file in memory, whatever the boxes claim.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "TessaryMedia/iso_bmff.hpp"
#include "platform/unique_fd.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tessary::platform::UniqueFd file(::memfd_create("movie", MFD_CLOEXEC));
    require(file.get() >= 0, "memfd_create failed");
    for (std::size_t written = 0; written < size;) {
        const ssize_t wrote = ::write(file.get(), data + written, size - written);
        require(wrote > 0, "writing the movie failed");
        written += std::size_t(wrote);
    }

    const tessary::fuzz::AllocationBudget budget(size, 8, 1 << 20);
    const auto boxes = tessary::media::read_movie_boxes(file.get());
    budget.check();
    if (!boxes) return 0;
    require(boxes->items.size() <= 1024, "more metadata items than the reader's bound");
    for (const auto& item : boxes->items) require(item.value.size() <= size, "an item larger than the file");
    for (const auto& warning : boxes->warnings) tessary::fuzz::require_sentence(warning, "the box reader");
    require(::lseek(file.get(), 0, SEEK_CUR) == off_t(size), "the reader moved the file offset");
    return 0;
}
