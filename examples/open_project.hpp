#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryApp/editor/project_session.hpp"

namespace tessary::examples {

// Whether a project opened from the command line transcribes its recordings.
enum class Captions { skip, transcribe };

// A project opened from the command line as the window opens one: through the editor's session, its answers
// run on this thread's event loop. With Captions::skip no speech service is built, so recordings stay queued
// for transcription; with Captions::transcribe the installed one transcribes them as the window's would. Closing (at
// the latest when it goes) waits for its edits and store operations, releases the ownership lock and joins the
// session's workers.
class OpenProject {
public:
    // Takes the lock of `folder` and opens its project (a new one there when `create` and the folder holds none).
    [[nodiscard]] static project::Result<std::unique_ptr<OpenProject>> open(
        const std::filesystem::path& folder, bool create, const std::optional<std::filesystem::path>& library,
        Captions captions = Captions::skip);
    OpenProject(const OpenProject&) = delete;
    OpenProject& operator=(const OpenProject&) = delete;
    ~OpenProject();

    [[nodiscard]] editor::EventLoop& loop() { return m_loop; }
    [[nodiscard]] editor::ProjectSession& session() { return m_session; }

    // Runs the loop until `call` has answered through the callback it is given; the answer.
    template <class T, class Call> T await(Call call) {
        std::optional<T> answer;
        call([&answer](T value) { answer.emplace(std::move(value)); });
        m_loop.run_until([&answer] { return answer.has_value(); });
        return std::move(*answer);
    }

private:
    OpenProject(const std::optional<std::filesystem::path>& library, Captions captions);

    editor::EventLoop m_loop;
    editor::ProjectSession m_session;
};

}  // namespace tessary::examples
