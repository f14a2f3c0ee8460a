// Feeds arbitrary bytes to tessary_session_new as a project document. Any crash, leak, sanitizer report or
// malformed error envelope is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editcore/ffi/fuzz/fuzz_support.hpp"
#include "editcore/ffi/tessary_ffi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The C interface takes NUL-terminated text; an embedded NUL ends the document there, as for any caller.
    const std::string text(reinterpret_cast<const char*>(data), size);
    TessarySession* session = tessary_session_new(text.c_str());
    if (session == nullptr) {
        tessary::ffi::fuzz::expect_envelope(tessary_last_error());
        return 0;
    }
    if (char* error = tessary_last_error(); error != nullptr) std::abort();  // success leaves the slot empty
    TessarySession* copy = tessary_session_clone(session);
    tessary_session_free(session);
    tessary::ffi::fuzz::expect_envelope(tessary_snapshot(copy));
    tessary_session_free(copy);
    return 0;
}
