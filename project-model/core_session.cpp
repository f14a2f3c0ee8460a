/*
 * Runs the edit core's C functions on one session handle, one at a time under that session's lock.
 * Text going in is checked and copied to a terminated string first; answers come back through the
 * library object, which frees the core's buffers. snapshot and apply decode the answer, agent
 * returns it raw, and fork wraps a cloned handle in a session of its own.
 */
#include "project-model/core_session.hpp"

#include <mutex>
#include <utility>

#include "base/try.hpp"
#include "project-model/detail/core_library.hpp"

namespace tessary::model {

// Kept behind a pointer because a mutex cannot be moved: moving a session moves only the pointer,
// and the handle and lock stay where they are.
struct CoreSession::State {
    std::shared_ptr<const CoreLibrary> library;  // declared first: released after the handle is freed
    TessarySession* handle = nullptr;            // never null while the session exists
    std::mutex mutex;                            // one operation at a time on handle

    State(std::shared_ptr<const CoreLibrary> library_, TessarySession* handle_)
        : library(std::move(library_)), handle(handle_) {}
    // A copy would free the same handle twice.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { library->freeSession(handle); }
};

// These are defined here because destroying the pointer needs State complete. A moved-from session
// holds no State, so it may only be destroyed or assigned to.
CoreSession::CoreSession(std::unique_ptr<State> state) : m_state(std::move(state)) {}
CoreSession::CoreSession(CoreSession&& other) noexcept = default;
CoreSession& CoreSession::operator=(CoreSession&& other) noexcept = default;
CoreSession::~CoreSession() = default;

Result<CoreSession> CoreSession::create(std::optional<std::string_view> project,
                                        const std::optional<std::filesystem::path>& libraryPath) {
    auto library = TRY(CoreLibrary::load(libraryPath));
    TessarySession* handle = nullptr;
    // No project and an empty one differ: the first passes null, the second an empty string for
    // the core to judge.
    if (!project) {
        handle = library->create(nullptr);
    } else {
        // Checked after loading, so a library failure is reported ahead of bad text.
        if (!detail::is_acceptable_core_text(*project)) return std::unexpected(ModelError::invalidProject());
        std::string text(*project);  // NUL-terminated
        handle = library->create(text.c_str());
    }
    if (handle == nullptr) {
        // The core keeps the reason per thread: ask at once, on this thread.
        char* failure = library->lastError();
        if (failure == nullptr) return std::unexpected(ModelError::invalidProject());
        auto reply = library->decodeReply(failure);
        if (reply) return std::unexpected(ModelError::invalidProject());  // an ok envelope tells nothing
        return std::unexpected(std::move(reply).error());
    }
    return CoreSession(std::make_unique<State>(std::move(library), handle));
}

Result<Snapshot> CoreSession::snapshot() {
    std::scoped_lock lock(m_state->mutex);
    return m_state->library->decodeReply(m_state->library->read(m_state->handle));
}

Result<CoreSession> CoreSession::fork() {
    // Holds off edits to the parent while it is copied; the new session gets its own mutex.
    std::scoped_lock lock(m_state->mutex);
    TessarySession* copy = m_state->library->clone(m_state->handle);
    if (copy == nullptr) return std::unexpected(ModelError::nativeFailure("The edit could not be prepared."));
    return CoreSession(std::make_unique<State>(m_state->library, copy));
}

Result<std::string> CoreSession::agent(std::string_view request) {
    std::scoped_lock lock(m_state->mutex);
    const auto& library = *m_state->library;
    // Tested before the request, so an oversized one still reports the missing support.
    if (library.agent == nullptr)
        return std::unexpected(ModelError::nativeFailure("This editing library has no agent support."));
    if (!detail::is_acceptable_core_text(request))
        return std::unexpected(
            ModelError::nativeFailure("The agent request is not valid UTF-8 JSON within the size limit."));
    std::string text(request);
    auto answer = library.take_text(library.agent(m_state->handle, text.c_str()));
    if (!answer) return std::unexpected(ModelError::nativeFailure("The agent request could not be completed."));
    return std::move(*answer);
}

Result<Snapshot> CoreSession::apply(std::string_view request, const PlanKept& kept) {
    // Held until the answer is decoded, and kept is called within that time, so kept must not call
    // back into this session: the mutex is not recursive and would deadlock.
    std::scoped_lock lock(m_state->mutex);
    if (!detail::is_acceptable_core_text(request))
        return std::unexpected(
            ModelError::nativeFailure("The edit request is not valid UTF-8 JSON within the size limit."));
    std::string text(request);
    return m_state->library->decodeReply(m_state->library->apply(m_state->handle, text.c_str()), kept);
}

}  // namespace tessary::model
