#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TessaryProject/speech/speech_configuration.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/child_process.hpp"

// The sandbox every speech helper runs in: bubblewrap's command line and the check that it can be made here.
namespace tessary::speech {

// Folders the sandbox empties beyond the standard ones (bubblewrap lays an empty tmpfs over each that exists).
struct SandboxOptions {
    std::vector<std::filesystem::path> hiddenFolders;
};

// The folders every sandbox empties, where the host keeps Unix sockets and files handed to us: the session's
// runtime folder ($XDG_RUNTIME_DIR when set, and /run/user/<uid>), the X server's sockets (/tmp/.X11-unix) and our own
// folder in /tmp (/tmp/tessary-<uid>: the agent endpoint and the incoming files), and the agent endpoint's folder
// wherever it lies (made when missing, so that sockets made there later stay out of reach too).
[[nodiscard]] std::vector<std::filesystem::path> standard_hidden_folders();

// The bubblewrap command line of a helper: no network, its own PID namespace (ending bubblewrap ends every
// process inside), a session of its own (no controlling terminal), the whole file system read-only, the
// standard and the optional hidden folders empty, the engine's read-only inputs bound as they are, the system-call
// filter (no socket reaches another process, no terminal input is faked) passed as descriptor 3, and then `<helper>
// --model <model>`. The environment is an allow-list of ours (locale, PATH, HOME, TMPDIR, TZ). A prewarm starts in the
// background band (nice 10, idle I/O class) through nice and ionice, which exec bubblewrap in place, so the whole
// sandbox inherits the band from its first instruction. Fails with `speech_failed` when the filter cannot be built: a
// helper never runs without it.
[[nodiscard]] project::Result<platform::SpawnRequest> sandboxed_helper_request(const SpeechEngine& engine,
                                                                               const SandboxOptions& options,
                                                                               bool background = false);

// Whether the helpers' sandbox can be made here (its own line, filter included, run once); when not, the
// sentence that tells people why and what to do.
[[nodiscard]] std::optional<std::string> sandbox_unavailable_reason();

}  // namespace tessary::speech
