/*
 * Turns an engine description and the pool's options into one sandboxed launch, and tests that
 * such a launch works on this machine. The test goes through the same builder as a real helper, so
 * a change to the arguments, inputs or environment here is exercised by it too.
 */
#include "TessaryProject/speech/helper_sandbox.hpp"

#include <array>
#include <cstdlib>
#include <system_error>

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

// The only variables a helper sees of ours: never a token or a socket address.
constexpr std::array kAllowedVariables{"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_NUMERIC", "TZ"};

}  // namespace

// The options' limits replace the engine's as a whole; the two are not merged field by field.
platform::SandboxLimits helper_limits(const SpeechEngine& engine, const SandboxOptions& options) {
    return options.limits.value_or(engine.limits);
}

project::Result<platform::SandboxLaunch> sandboxed_helper_request(const SpeechEngine& engine,
                                                                  const SandboxOptions& options, bool background) {
    platform::SandboxedProgram program;
    program.program = engine.helper;
    program.arguments = {"--model", engine.model.string()};
    // The command line names the model by its path, so that path has to be bound as well for the
    // helper to open it.
    program.readOnlyInputs.push_back(engine.model);
    program.readOnlyInputs.insert(program.readOnlyInputs.end(), engine.readOnlyInputs.begin(),
                                  engine.readOnlyInputs.end());
    program.readOnlyInputs.insert(program.readOnlyInputs.end(), options.readOnlyInputs.begin(),
                                  options.readOnlyInputs.end());
    program.environment = {"HOME=/tmp", "TMPDIR=/tmp", "PATH=/usr/bin", "OPENBLAS_NUM_THREADS=1"};
    for (const char* name : kAllowedVariables) {
        // A variable that is unset is left out, while one set to nothing is still passed, as in
        // "LANG=".
        if (const char* value = std::getenv(name)) program.environment.push_back(std::string(name) + "=" + value);
    }
    program.limits = helper_limits(engine, options);
    program.background = background;
    auto launch = platform::sandboxed_request(program);
    if (!launch)
        return std::unexpected(project::StoreError{"speech_failed", "Could not prepare local transcription. Try again.",
                                                   launch.error().message()});
    return std::move(*launch);
}

std::optional<std::string> sandbox_unavailable_reason() {
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined counts as not
    // installed.
    if (!fs::exists("/usr/bin/bwrap", error))
        return "bubblewrap is not installed (/usr/bin/bwrap), and local transcription runs only in its sandbox. "
               "Install the bubblewrap package, then retry transcription.";
    // The helpers' own line, filter included, with a program that only ends.
    SpeechEngine ending;
    ending.helper = "/usr/bin/true";
    ending.model = "/dev/null";
    auto launch = sandboxed_helper_request(ending, {});
    if (!launch) return launch.error().log_line();
    auto child = ChildProcess::spawn(launch->request);
    if (!child) return child.error().message();
    child->input.reset();
    // The program itself ends with 0, so another status means the sandbox around it was not set
    // up.
    const int status = child->process->wait();
    if (status != 0)
        return "bubblewrap cannot create its namespaces here (exit status " + std::to_string(status) +
               "), and local transcription runs only in its sandbox. Allow unprivileged user namespaces on this "
               "system, then retry transcription.";
    return std::nullopt;
}

}  // namespace tessary::speech
