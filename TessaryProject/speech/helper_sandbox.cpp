#include "TessaryProject/speech/helper_sandbox.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "TessaryProject/agent_endpoint_folder.hpp"
#include "TessaryProject/speech/sandbox_filter.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
using platform::ProcessGroup;
using platform::SpawnRequest;

// The only variables a helper sees: never a token or a socket address of ours.
constexpr std::array kAllowedVariables{"PATH", "HOME", "LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "TMPDIR", "TZ"};

}  // namespace

std::vector<fs::path> standard_hidden_folders() {
    std::vector<fs::path> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) folders.emplace_back(runtime);
    folders.push_back(fs::path("/run/user") / std::to_string(::getuid()));
    folders.emplace_back("/tmp/.X11-unix");
    folders.push_back(fs::path("/tmp") / ("tessary-" + std::to_string(::getuid())));
    // The agent endpoint's folder wherever its own rules put it. It is made now when missing, as its server
    // would make it: a folder missing when the sandbox forms would stay open inside to sockets made later.
    if (auto endpoints = agent::endpointFolder();
        endpoints && std::find(folders.begin(), folders.end(), *endpoints) == folders.end())
        folders.push_back(std::move(*endpoints));
    return folders;
}

project::Result<SpawnRequest> sandboxed_helper_request(const SpeechEngine& engine, const SandboxOptions& options,
                                                       bool background) {
    auto filter = sandbox_filter();
    if (!filter) return std::unexpected(std::move(filter).error());
    SpawnRequest request;
    request.program = "/usr/bin/bwrap";
    if (background) {
        request.program = "/usr/bin/nice";
        request.arguments = {"-n", "10", "/usr/bin/ionice", "-c", "3", "/usr/bin/bwrap"};
    }
    request.arguments.insert(request.arguments.end(), {"--unshare-net", "--unshare-pid", "--die-with-parent",
                                                       "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"});
    std::vector<fs::path> hidden = standard_hidden_folders();
    hidden.insert(hidden.end(), options.hiddenFolders.begin(), options.hiddenFolders.end());
    for (const fs::path& folder : hidden) {
        std::error_code error;
        if (folder.empty() || !fs::is_directory(folder, error)) continue;
        request.arguments.insert(request.arguments.end(), {"--tmpfs", folder.string()});
    }
    // The engine's inputs from outside the installation, read-only; one that is missing stays missing inside,
    // where the helper says what to install.
    for (const fs::path& input : engine.readOnlyInputs)
        request.arguments.insert(request.arguments.end(), {"--ro-bind-try", input.string(), input.string()});
    request.passed.push_back(std::make_shared<const platform::UniqueFd>(std::move(*filter)));
    request.arguments.insert(request.arguments.end(), {"--seccomp", "3"});
    request.arguments.insert(request.arguments.end(), {"--", engine.helper.string(), "--model", engine.model.string()});
    std::vector<std::string> environment;
    for (const char* name : kAllowedVariables) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    request.environment = std::move(environment);
    // A session of its own: no process in the sandbox has a controlling terminal. bubblewrap's --new-session
    // would take its inner processes out of the group too, where stopping the sandbox no longer reaches them
    // once bubblewrap runs privileged (its parent-death signal is cleared then).
    request.group = ProcessGroup::session;
    return request;
}

std::optional<std::string> sandbox_unavailable_reason() {
    std::error_code error;
    if (!fs::exists("/usr/bin/bwrap", error))
        return "bubblewrap is not installed (/usr/bin/bwrap), and local transcription runs only in its sandbox. "
               "Install the bubblewrap package, then retry transcription.";
    // The helpers' own line, filter included, with a program that only ends.
    SpeechEngine ending;
    ending.helper = "/bin/true";
    ending.model = "/dev/null";
    auto request = sandboxed_helper_request(ending, {});
    if (!request) return request.error().log_line();
    auto child = ChildProcess::spawn(*request);
    if (!child) return child.error().message();
    child->input.reset();
    const int status = child->process->wait();
    if (status != 0)
        return "bubblewrap cannot create its namespaces here (exit status " + std::to_string(status) +
               "), and local transcription runs only in its sandbox. Allow unprivileged user namespaces on this "
               "system, then retry transcription.";
    return std::nullopt;
}

}  // namespace tessary::speech
