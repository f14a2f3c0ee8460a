#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "TessaryProject/speech/speech_error.hpp"
#include "TessaryProject/speech/speech_process.hpp"

namespace tessary::speech {

// The bounds of one normaliser run; tests shorten the times.
struct NormalizerLimits {
    std::chrono::milliseconds time_limit = std::chrono::seconds(900);  // from launch to the end of the run
    std::chrono::milliseconds kill_grace = std::chrono::seconds(3);    // from SIGTERM to SIGKILL
    std::size_t output_limit = 67'108'864;
};

// What the normaliser answered; its judgement belongs to the caller.
struct NormalizerOutput {
    std::string output;  // never empty
    int exit_status = 0;
};

// The argument that lets the normaliser leave out words without a usable time (an engine's third attempt).
inline constexpr std::string_view kOmitFloatingUntimed = "--omit-floating-untimed";

// Runs the transcript normaliser once as the job's process, in a process group of its own: writes `input` to
// its standard input and closes it, reads its standard output. Fails with a cancellation when the job is
// (or becomes) cancelled, `speech_timeout` past the time limit, `speech_result_too_large` past the output
// bound, `speech_failed` when nothing was written. The run always ends: a SIGTERM is followed by SIGKILL
// after the grace, and once the program itself has exited anything it left in its group is killed, so a
// descendant holding the output cannot keep the job waiting.
[[nodiscard]] SpeechResult<NormalizerOutput> runNormalizer(const std::filesystem::path& program,
                                                           const std::vector<std::string>& arguments,
                                                           std::string_view input, SpeechProcess& job,
                                                           const NormalizerLimits& limits = {});

}  // namespace tessary::speech
