// Feeds arbitrary bytes to the still-image header reader, as a file (JPEG, PNG, HEIC and HEIF headers are
// told apart by content) and as the Exif TIFF block alone. It names only the four types it reads, and its
// memory stays within a fixed multiple of the file. The sizes and counts are the headers' word, judged by the
// callers (import refuses an empty, huge or multi-image still).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "TessaryMedia/detail/still_image_header.hpp"
#include "platform/unique_fd.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

namespace {

// One file per process, rewritten for every input: the reader opens a path and never follows a link. The file
// goes when the process ends normally; the path lives in the same object, so it is still there when the file is
// removed (a second static object would be destroyed first).
class StillFile {
public:
    StillFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessary-fuzz-still-XXXXXX").string();
        const tessary::platform::UniqueFd fd(::mkstemp(pattern.data()));
        require(fd.get() >= 0, "mkstemp failed");
        m_path = pattern;
    }
    StillFile(const StillFile&) = delete;
    StillFile& operator=(const StillFile&) = delete;
    ~StillFile() { ::unlink(m_path.c_str()); }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

const std::filesystem::path& still_path() {
    static const StillFile file;
    return file.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    {
        const tessary::platform::UniqueFd fd(::open(still_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        require(fd.get() >= 0, "opening the still failed");
        require(::write(fd.get(), data, size) == ssize_t(size), "writing the still failed");
    }

    const tessary::fuzz::AllocationBudget budget(size, 8, 1 << 20);
    const auto header = tessary::media::detail::read_still_image_header(still_path());
    const auto orientation = tessary::media::detail::exif_orientation(bytes);
    budget.check();
    (void)orientation;  // any number the tag holds is a value; absent or not a number is nothing
    if (!header) return 0;
    require(header->type == "public.jpeg" || header->type == "public.png" || header->type == "public.heic" ||
                header->type == "public.heif",
            "a still of an unknown type");
    return 0;
}
