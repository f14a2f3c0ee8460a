#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryProject/agent/agent_request.hpp"
#include "TessaryProject/agent/client/agent_envelope.hpp"
#include "TessaryProject/operation_receipt.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::project {
class ImportCoordinator;
class LibraryCoordinator;
class ProjectStoreActor;
}  // namespace tessary::project

namespace tessary::agent {

using SharedSnapshot = std::shared_ptr<const model::Snapshot>;

// Runs `operation` again while it fails with "project_busy", 10 ms apart, at most 40 runs in all; the failure of
// the last run passes on. A stop during a pause ends it with "cancelled".
[[nodiscard]] project::Result<void> retryingBusy(const std::function<project::Result<void>()>& operation,
                                                 std::stop_token stop);

// Whether every path begins with "/" (true for none).
[[nodiscard]] bool isAbsolutePathList(const std::vector<std::string>& paths);

// The dispatcher of one project's agent requests: it checks the envelope and each method's options, then runs
// the method. `handle` never fails: every failure, a crash of understanding included, becomes a failure
// envelope. Methods whose services this build does not have yet answer "operation_failed" naming what is
// missing, so an agent learns at once instead of waiting.
class AgentSession {
public:
    // The open project an agent works on. The store and the importer must outlive every request in flight (the
    // server that carries the requests is stopped first). The callbacks run on the request's thread.
    struct Project {
        project::ProjectStoreActor* store = nullptr;
        project::ImportCoordinator* importer = nullptr;
        // The source library's rows, signals and search. Unset: the library's methods answer that this build
        // lacks it. "search" with "shows" embeds its text with the library's picture model; a library without
        // one answers that this build offers no picture search.
        project::LibraryCoordinator* library = nullptr;
        // A new state of the project: an outside edit taken in, an import or a collection committed.
        std::function<void(const SharedSnapshot& snapshot)> onChange;
        // Applies an edit request in its turn in the open project's one edit chain, among the window's and the
        // command line's edits (so that none of them is refused as busy by another): the committed snapshot from
        // before it and the store's result, or the store's or the edit core's refusal. Called on the request's
        // thread; `stop` ends the wait ("cancelled"). Unset: "apply" commits through the store itself.
        std::function<project::Result<std::pair<SharedSnapshot, project::StoreResult>>(std::string request,
                                                                                       std::stop_token stop)>
            applyEdit;
        // An "apply" committed (or replayed) an edit; when set, onChange is not called for it.
        std::function<void(const SharedSnapshot& before, const SharedSnapshot& after, const std::string& request)>
            onAgentEdit;
        // The media pipeline of "export" and "preview" (the editor session's); each renders the snapshot it is
        // given, never a newer one. Unset: those methods answer that this build lacks them.
        struct Renderer {
            // Writes a new MP4 at `output`, levelled to -14 LUFS; gives the exporter's receipt as JSON. `progress`
            // (may be empty) hears "render" or "loudness" and a fraction.
            std::function<project::Result<platform::JsonValue>(
                const SharedSnapshot& snapshot, const std::filesystem::path& output,
                const std::function<void(std::string_view stage, double fraction)>& progress, std::stop_token stop)>
                exportVideo;
            // Renders `frames` stills (and, when asked, an audio snippet) of `start` to `end` seconds into a new
            // temporary folder, which a failure removes; gives the render as its JSON object.
            std::function<project::Result<platform::JsonValue>(const SharedSnapshot& snapshot, double start, double end,
                                                               int frames, bool audio, std::stop_token stop)>
                preview;
        } renderer;
        // Hears an export's progress: "render" or "loudness" and a fraction. Any thread.
        std::function<void(std::string_view stage, double fraction)> exportProgress;
    };

    // A session without a project: every method answers "operation_failed" naming what it lacks.
    AgentSession();
    explicit AgentSession(Project project);
    AgentSession(const AgentSession&) = delete;
    AgentSession& operator=(const AgentSession&) = delete;
    ~AgentSession();

    // The reply envelope of one request (JSON text of at most 32 MiB). `stop` is the request's cancellation:
    // a request stopped before it starts answers "cancelled".
    [[nodiscard]] std::string handle(std::string_view request, std::stop_token stop = {}) const;

private:
    Project m_project;
    // The copy of the store's session that the agent language ran on last (agent_methods.hpp).
    std::unique_ptr<class SessionCopyKept> m_kept;
};

}  // namespace tessary::agent
