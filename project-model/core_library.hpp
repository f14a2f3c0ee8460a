#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "editcore/ffi/tessary_ffi.h"
#include "project-model/model_error.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::model {

// One opened edit-core library with its C functions bound. Immutable once loaded and shared by a session and
// its forks; the last owner to go closes the library.
class CoreLibrary {
public:
    // Chooses the file (caller's path, else ../lib/libtessary_ffi.so beside the program, else
    // TESSARY_CORE_LIBRARY), opens it with RTLD_NOW | RTLD_LOCAL, checks ABI version 1 and binds every
    // function. Fails with nativeFailure and the user's sentence; a failed open also writes one line to stderr.
    [[nodiscard]] static Result<std::shared_ptr<const CoreLibrary>> load(
        const std::optional<std::filesystem::path>& callerPath);
    // The file the library was opened from.
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    CoreLibrary(const CoreLibrary&) = delete;
    CoreLibrary& operator=(const CoreLibrary&) = delete;
    ~CoreLibrary();

    // Reads a result envelope returned by read, apply or lastError (null allowed) and gives the snapshot or the
    // failure; hands a non-null text back with freeBuffer exactly once.
    [[nodiscard]] Result<Snapshot> decodeReply(char* text, const PlanKept& kept = {}) const;
    // Copies a returned text and hands it back with freeBuffer; empty for null.
    [[nodiscard]] std::optional<std::string> take_text(char* text) const;

    tessary_session_new_fn create = nullptr;
    tessary_snapshot_fn read = nullptr;
    tessary_apply_fn apply = nullptr;
    tessary_buffer_free_fn freeBuffer = nullptr;
    tessary_session_free_fn freeSession = nullptr;
    tessary_session_clone_fn clone = nullptr;
    tessary_last_error_fn lastError = nullptr;
    tessary_agent_fn agent = nullptr;  // absent in a library without agent support

private:
    CoreLibrary(void* image, std::filesystem::path path) : m_image(image), m_path(std::move(path)) {}
    void* m_image;  // dlopen handle
    std::filesystem::path m_path;
};

}  // namespace tessary::model
