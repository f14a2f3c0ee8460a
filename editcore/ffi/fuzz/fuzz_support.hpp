#pragma once

#include <cstdlib>
#include <string_view>

#include "editcore/ffi/tessary_ffi.h"

namespace tessary::ffi::fuzz {

// Stops the run (libFuzzer keeps the input) unless the text is a whole envelope of the expected kind.
// The text is given back to the library either way.
inline void expect_envelope(char* text) {
    if (text == nullptr) std::abort();
    const std::string_view envelope(text);
    const bool well_formed =
        (envelope.starts_with(R"({"ok":true,"value":)") || envelope.starts_with(R"({"error":{"code":")")) &&
        envelope.ends_with("}");
    tessary_buffer_free(text);
    if (!well_formed) std::abort();
}

}  // namespace tessary::ffi::fuzz
