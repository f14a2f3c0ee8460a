#include "editcore/ffi/c_text.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tessary::ffi {

// malloc/free rather than new[]/delete[]: the pair stays matched whichever runtime the caller uses,
// because the caller always hands the buffer back to this library.
char* to_c_text(std::string_view text) {
    auto* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (buffer == nullptr) throw std::bad_alloc();
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

void release_c_text(char* text) noexcept { std::free(text); }

}  // namespace tessary::ffi
