/*
 * Opens a project through an editor session for a command that runs once, and closes it again.
 * OpenProject::open builds the object, whose session takes its settings from options(), then runs
 * the event loop until openAndInstall has answered. The destructor closes the session in the same
 * way, so both wait on the one loop that the object owns.
 */
#include "examples/open_project.hpp"

#include "TessaryProject/refusal_remedy.hpp"

#include <string>

namespace tessary::examples {
namespace {

// Refuses every recognition: the command line waits for the commit, not for captions.
class NoSpeech final : public project::SpeechService {
public:
    project::Result<Recognition> recognize(const model::Asset&, const std::filesystem::path&, const std::string&,
                                           std::uint64_t, bool, const std::function<void(Stage)>&,
                                           std::stop_token) override {
        return std::unexpected(project::StoreError{"speech_model_unavailable",
                                                   "The accurate speech model isn\u2019t available right now."});
    }
    void cancel() override {}
    bool defaultModelReady() const override { return false; }
};

editor::ProjectSession::Options options(const std::optional<std::filesystem::path>& library, Captions captions) {
    editor::ProjectSession::Options options;
    options.coreLibrary = library;
    // Without a maker the session builds the installed speech service.
    if (captions == Captions::skip) options.speech = [] { return std::make_unique<NoSpeech>(); };
    options.agentEndpoint = false;  // a one-shot command serves no agent
    options.resumeLeftoverImports = false;
    return options;
}

}  // namespace

// m_loop is declared before m_session, so it is built before the session that is given it and
// destroyed after it.
OpenProject::OpenProject(const std::optional<std::filesystem::path>& library, Captions captions)
    : m_session(m_loop, m_loop, options(library, captions)) {}

project::Result<std::unique_ptr<OpenProject>> OpenProject::open(const std::filesystem::path& folder, bool create,
                                                                const std::optional<std::filesystem::path>& library,
                                                                Captions captions) {
    // The constructor is private, so make_unique cannot reach it. A refused open returns without
    // this object, whose destructor then closes the session.
    std::unique_ptr<OpenProject> opened(new OpenProject(library, captions));
    auto error = opened->await<std::optional<project::StoreError>>(
        [&](auto done) { opened->m_session.openAndInstall(folder, create, std::nullopt, std::move(done)); });
    // The refusal names the project folder and says what to do.
    if (error)
        return std::unexpected(project::refusal_about(std::move(*error), std::filesystem::absolute(folder),
                                                      project::RefusedOperation::opening));
    return opened;
}

OpenProject::~OpenProject() {
    // The callback writes to this local, so the loop must run until it has done so before the
    // members are destroyed.
    bool closed = false;
    m_session.close({}, [&closed] { closed = true; });
    m_loop.run_until([&closed] { return closed; });
}

}  // namespace tessary::examples
