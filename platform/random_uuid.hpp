#pragma once

#include <string>
#include <string_view>

namespace tessary::platform {

// A fresh random (version 4) UUID in its 36-character text form with uppercase hexadecimal digits,
// e.g. "0F3C2B1A-9D4E-4C5B-8A7F-112233445566". Aborts when the kernel cannot give random bytes.
[[nodiscard]] std::string random_uuid();

// Whether the text is a UUID in the 8-4-4-4-12 form (either letter case).
[[nodiscard]] bool is_uuid_text(std::string_view text) noexcept;

}  // namespace tessary::platform
