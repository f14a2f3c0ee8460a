// Feeds arbitrary bytes to tessary_apply as an edit request against a small session. Any crash, leak,
// sanitizer report, malformed envelope, or a refused request that changed the session is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editcore/ffi/fuzz/fuzz_support.hpp"
#include "editcore/ffi/tessary_ffi.h"

namespace {

// One clip of a five-second take with three transcript atoms: enough for every command kind to reach its
// own checks.
constexpr const char* kProject =
    R"({"schemaVersion":6,"id":"p","title":"Fuzz","revision":0,"assets":[{"id":"a","name":"a.mov","kind":"video",)"
    R"("locator":{"kind":"relative","path":"media/a.mov"},"duration":{"value":5,"timescale":1},"width":1920,)"
    R"("height":1080,"hasAudio":true}],"main":[{"id":"c","occurrenceId":"o","assetId":"a","source":{"start":)"
    R"({"value":0,"timescale":1},"end":{"value":5,"timescale":1}},"originalSource":{"start":{"value":0,)"
    R"("timescale":1},"end":{"value":5,"timescale":1}},"omissions":[],"pauses":[],"showVideo":true,"playAudio":true,)"
    R"("volume":1.0,"transform":{"x":0.5,"y":0.5,"scale":1.0,"fit":"fill"}}],"overlays":[],"transcripts":[{"id":"t",)"
    R"("assetId":"a","generation":1,"engine":"e","model":"m","boundaryPolicy":"word","language":"en","atoms":[)"
    R"({"id":"w1","text":"Hello","range":{"start":{"value":1,"timescale":2},"end":{"value":1,"timescale":1}},)"
    R"("kind":"word"},{"id":"p1","text":"","range":{"start":{"value":1,"timescale":1},"end":{"value":2,)"
    R"("timescale":1}},"kind":"pause"},{"id":"w2","text":"world.","range":{"start":{"value":2,"timescale":1},)"
    R"("end":{"value":5,"timescale":2}},"kind":"word"}]}],"corrections":[],"captionSettings":{"enabled":true,)"
    R"("fontSize":64,"x":0.5,"y":0.82,"maxWidth":0.84},"captionOverrides":[],"output":{"width":1080,)"
    R"("height":1920,"fps":30,"audioSampleRate":48000}})";

std::string take(char* text) {
    if (text == nullptr) std::abort();
    std::string copy(text);
    tessary_buffer_free(text);
    return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TessarySession* session = tessary_session_new(kProject);
    if (session == nullptr) std::abort();
    const std::string before = take(tessary_snapshot(session));
    // The C interface takes NUL-terminated text; an embedded NUL ends the request there, as for any caller.
    const std::string request(reinterpret_cast<const char*>(data), size);
    const std::string answer = take(tessary_apply(session, request.c_str()));
    const bool applied = answer.starts_with(R"({"ok":true,"value":)");
    if (!applied && !answer.starts_with(R"({"error":{"code":")")) std::abort();
    if (!applied && take(tessary_snapshot(session)) != before) std::abort();  // a refusal changes nothing
    // The same request again is answered from the operation record, or refused the same way.
    if (applied && take(tessary_apply(session, request.c_str())) != answer) std::abort();
    tessary::ffi::fuzz::expect_envelope(tessary_snapshot(session));
    tessary_session_free(session);
    return 0;
}
