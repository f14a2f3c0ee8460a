#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "project-model/model_error.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::model {

class CoreLibrary;

// The application's one way to run the edit core: one edit-core session, owned and freed exactly once, with
// the loaded library it came from. Operations on one session run one at a time (a per-session lock); sessions
// never block each other. Failures arrive as ModelError: the edit core's own as kind `core` with its code and
// message unchanged. A failed call leaves the session usable.
class CoreSession {
public:
    // Loads the edit-core library (libraryPath, else the installed library beside the program, else
    // TESSARY_CORE_LIBRARY) and creates a session from project text, or from a new untitled project when there
    // is none. invalidProject for text over 32 MiB, not UTF-8 or holding a NUL, and when the core refuses
    // without telling why; the core's own refusal as kind `core`; loader failures as nativeFailure.
    [[nodiscard]] static Result<CoreSession> create(
        std::optional<std::string_view> project,
        const std::optional<std::filesystem::path>& libraryPath = std::nullopt);

    CoreSession(CoreSession&& other) noexcept;
    CoreSession& operator=(CoreSession&& other) noexcept;
    CoreSession(const CoreSession&) = delete;
    CoreSession& operator=(const CoreSession&) = delete;
    // Frees the session; the library closes when no session holding it is left.
    ~CoreSession();

    // The session's current snapshot.
    [[nodiscard]] Result<Snapshot> snapshot();
    // A new session holding a deep copy of this one's state and sharing its library; the two are independent.
    // nativeFailure "The edit could not be prepared." when the core cannot copy it.
    [[nodiscard]] Result<CoreSession> fork();
    // The core's raw answer (result envelope text, undecoded) to an agent request. nativeFailure when the
    // library has no agent support, the request is not UTF-8 JSON within 32 MiB, or no answer came.
    [[nodiscard]] Result<std::string> agent(std::string_view request);
    // Applies an edit request and gives the new snapshot. nativeFailure for a request that is not UTF-8 within
    // 32 MiB or holds a NUL (the core is not called); the core's refusal as kind `core`. `kept` is told of the
    // new plan as soon as its text is kept (see PlanKept).
    [[nodiscard]] Result<Snapshot> apply(std::string_view request, const PlanKept& kept = {});

private:
    struct State;
    explicit CoreSession(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace tessary::model
