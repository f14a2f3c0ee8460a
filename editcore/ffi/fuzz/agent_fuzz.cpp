// Feeds arbitrary bytes to tessary_agent as an agent request against an untitled session. Any crash, leak,
// sanitizer report or malformed envelope is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editcore/ffi/fuzz/fuzz_support.hpp"
#include "editcore/ffi/tessary_ffi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One session for the whole run: the agent call only reads it.
    static TessarySession* const session = tessary_session_new(nullptr);
    if (session == nullptr) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    tessary::ffi::fuzz::expect_envelope(tessary_agent(session, text.c_str()));
    return 0;
}
