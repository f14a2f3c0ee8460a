#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TessaryProject/speech/speech_configuration.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/sandbox/sandbox.hpp"

// The sandbox every speech helper runs in: the platform's launcher given the helper's program, its model and
// its other inputs, and the check that it can be made here.
namespace tessary::speech {

// How a pool's helpers are sandboxed beyond what each engine asks for.
struct SandboxOptions {
    // Replaces every engine's own limits (a tighter bound, or a test's).
    std::optional<platform::SandboxLimits> limits;
    // Bound read-only beside each engine's own inputs.
    std::vector<std::filesystem::path> readOnlyInputs;
};

// The launch of a helper (platform::sandboxed_request): the helper's program, its model and the engine's other
// read-only inputs, nothing else of the file system, under the engine's limits (or the options'), and then
// `<helper> --model <model>`. The environment is an allow-list of ours (locale, TZ), HOME and TMPDIR set to the
// private /tmp, and OpenBLAS told to start one thread at load (each thread it starts reserves 128 MiB that
// would count against the data limit; a recogniser that wants more sets its own count). A prewarm starts in
// the background band. Jobs' files reach the helper over the launch's channel. Fails with `speech_failed` when
// the filter or the channel cannot be made: a helper never runs without them.
[[nodiscard]] project::Result<platform::SandboxLaunch> sandboxed_helper_request(const SpeechEngine& engine,
                                                                                const SandboxOptions& options,
                                                                                bool background = false);

// The limits a helper of the engine runs under with these options.
[[nodiscard]] platform::SandboxLimits helper_limits(const SpeechEngine& engine, const SandboxOptions& options);

// Whether the helpers' sandbox can be made here (its own line, filter included, run once); when not, the
// sentence that tells people why and what to do.
[[nodiscard]] std::optional<std::string> sandbox_unavailable_reason();

}  // namespace tessary::speech
