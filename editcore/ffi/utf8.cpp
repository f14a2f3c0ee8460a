#include "editcore/ffi/utf8.hpp"

#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"

namespace tessary::ffi {

bool is_valid_utf8(std::string_view bytes) noexcept {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Project documents are mostly ASCII: skip it eight bytes at a time.
        if (bytes.size() - at >= 8) {
            std::uint64_t block;
            std::memcpy(&block, bytes.data() + at, sizeof block);
            if ((block & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        const utf8::Step step = utf8::next(bytes, at);
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

}  // namespace tessary::ffi
