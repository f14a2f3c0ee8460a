/*
 * Turns a path into an opened edit-core library and turns the C texts that library returns into
 * C++ values. load settles on one file, opens it, checks the ABI version before binding the rest,
 * and shares the object out as const only once the required functions are there. decodeReply and
 * take_text both copy a returned text and give the original back through the library's own free
 * function. The text checks at the end serve the other direction, what a session hands to the
 * core.
 */
#include "project-model/core_library.hpp"

#include "project-model/detail/core_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/utf8.hpp"
#include "project-model/detail/json_read.hpp"
#include "project-model/detail/quick_read.hpp"
#include "project-model/tessary_resources.hpp"

namespace tessary::model {
namespace {

namespace fs = std::filesystem;

// Inclusive: a text of exactly 32 × 1024 × 1024 bytes passes and one byte more is refused.
constexpr std::size_t kCoreTextLimit = 33'554'432;  // 32 MiB, the edit core's own bound

const char* const kNotLoaded = "Tessary’s editing library could not be loaded.";
const char* const kReinstall = "Tessary’s editing library could not be loaded. Reinstall the app.";
const char* const kIncomplete = "Tessary’s editing library is incomplete. Reinstall the app.";
const char* const kVersionMismatch = "Tessary’s app and editing library versions do not match.";

// The error_code overload does not throw; a path that cannot be examined counts as absent. A
// directory counts as present, so it gets past this check and is left for dlopen to refuse.
bool file_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// dlsym gives an untyped address, so nothing checks that Function matches the C signature behind
// the name. A missing symbol comes back as null, which the caller has to test.
template <class Function> Function bind(void* image, const char* name) {
    return reinterpret_cast<Function>(dlsym(image, name));
}

// Memory must go back to the allocator that made it, so the deleter carries the library's own
// function instead of calling free or delete.
struct BufferReturner {
    tessary_buffer_free_fn freeBuffer;
    void operator()(char* text) const noexcept { freeBuffer(text); }
};

}  // namespace

// The environment's path is returned without a look at the disk, as the caller's is; load tests
// whatever comes back. The result is empty only when there is nothing left to try.
std::optional<fs::path> detail::choose_library_file(const std::optional<fs::path>& callerPath,
                                                    const std::optional<fs::path>& installedCandidate,
                                                    const std::optional<fs::path>& environmentCandidate) {
    if (callerPath) return callerPath;  // never passed over, even when no file is there
    if (installedCandidate && file_exists(*installedCandidate)) return installedCandidate;
    return environmentCandidate;
}

Result<std::shared_ptr<const CoreLibrary>> CoreLibrary::load(const std::optional<fs::path>& callerPath) {
    std::optional<fs::path> environmentCandidate;
    if (const char* value = std::getenv("TESSARY_CORE_LIBRARY"); value != nullptr)
        environmentCandidate = fs::path(value);
    std::optional<fs::path> installedCandidate;
    if (fs::path installed = TessaryResources::installedCoreLibrary(); !installed.empty())
        installedCandidate = std::move(installed);

    auto chosen = detail::choose_library_file(callerPath, installedCandidate, environmentCandidate);
    // An environment variable set to nothing arrives as an empty path and ends here too.
    if (!chosen || chosen->empty() || !file_exists(*chosen))
        return std::unexpected(ModelError::nativeFailure(kNotLoaded));

    // RTLD_NOW resolves the library's undefined functions now, so a broken one fails here and not
    // in the middle of an edit. RTLD_LOCAL keeps its symbols from satisfying libraries loaded
    // later.
    void* image = dlopen(chosen->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (image == nullptr) {
        // dlerror clears its message when read, so it is called once and its result kept.
        const char* reason = dlerror();
        (void)std::fprintf(stderr, "Tessary native library: %s\n",
                           reason != nullptr ? reason : "Unknown loader error");  // best effort
        return std::unexpected(ModelError::nativeFailure(kReinstall));
    }
    std::shared_ptr<CoreLibrary> library(new CoreLibrary(image, *chosen));  // closes the image on every failure below

    // The version comes first because under another ABI the remaining names could have different
    // signatures.
    auto version = bind<tessary_abi_version_fn>(image, "tessary_abi_version");
    if (version == nullptr) return std::unexpected(ModelError::nativeFailure(kIncomplete));
    if (version() != 1) return std::unexpected(ModelError::nativeFailure(kVersionMismatch));

    library->create = bind<tessary_session_new_fn>(image, "tessary_session_new");
    library->read = bind<tessary_snapshot_fn>(image, "tessary_snapshot");
    library->apply = bind<tessary_apply_fn>(image, "tessary_apply");
    library->freeBuffer = bind<tessary_buffer_free_fn>(image, "tessary_buffer_free");
    library->freeSession = bind<tessary_session_free_fn>(image, "tessary_session_free");
    library->lastError = bind<tessary_last_error_fn>(image, "tessary_last_error");
    library->clone = bind<tessary_session_clone_fn>(image, "tessary_session_clone");
    if (!library->create || !library->read || !library->apply || !library->freeBuffer || !library->freeSession ||
        !library->lastError || !library->clone)
        return std::unexpected(ModelError::nativeFailure(kIncomplete));
    // May stay null without failing the load; CoreSession::agent tests it before calling.
    library->agent = bind<tessary_agent_fn>(image, "tessary_agent");  // optional
    return std::shared_ptr<const CoreLibrary>(std::move(library));
}

CoreLibrary::~CoreLibrary() {
    if (m_image != nullptr) (void)dlclose(m_image);  // nothing to do about a failed close at teardown
}

std::optional<std::string> CoreLibrary::take_text(char* text) const {
    if (text == nullptr) return std::nullopt;
    // Ownership starts before the copy, so the text is given back even if building the string
    // throws.
    std::unique_ptr<char, BufferReturner> owned(text, BufferReturner{freeBuffer});
    return std::string(owned.get());
}

Result<Snapshot> CoreLibrary::decodeReply(char* text, const PlanKept& kept) const {
    if (text == nullptr) return std::unexpected(ModelError::nativeFailure("The edit could not be completed."));
    std::shared_ptr<const detail::PaddedText> held;
    {
        // Given back once copied: the core prints its next answer copying from this one.
        std::unique_ptr<char, BufferReturner> owned(text, BufferReturner{freeBuffer});
        held = detail::PaddedText::copy_of_c_text(owned.get());
    }
    // Its encoding is checked as it is copied, so a reply that fails to read is not checked again: one that is not
    // UTF-8 is read again with its ill-formed parts replaced.
    auto decoded = detail::decode_reply(held, kept);
    // A success is returned even when the text is not UTF-8; only a failed read of ill-formed text
    // is worth a second try.
    if (decoded || held->utf8()) return decoded;
    return detail::decode_reply(detail::repaired_utf8(held->text()), kept);
}

}  // namespace tessary::model

namespace tessary::model::detail {

// The NUL check matters because the text travels as a C string: the five bytes {}, NUL, {} would
// reach the core as just {}.
bool is_acceptable_core_text(std::string_view text) {
    return text.size() <= kCoreTextLimit && simdjson::validate_utf8(text.data(), text.size()) &&
           text.find('\0') == std::string_view::npos;
}

std::string repaired_utf8(std::string_view text) { return utf8::repaired(text); }

}  // namespace tessary::model::detail
