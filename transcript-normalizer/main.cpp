// tessary-normalize-transcript: turns one accepted speech-helper result into the project's transcript.
//
//   tessary-normalize-transcript [--omit-floating-untimed] < input.json > output.json
//
// Reads one JSON document `{identity, result}` from standard input (at most 64 MiB), writes one JSON
// document to standard output and exits: 0 with the transcript, 1 with `{"error":{"code":...}}` when the
// input is refused, 2 for an unknown command line. With --omit-floating-untimed, words without a usable
// time are left out and counted instead of refusing the whole result. The rules are those of
// normalize_transcript.hpp and boundary_policy.hpp. Standard error is not used.
#include <unistd.h>
#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

#include "platform/bounded_read.hpp"
#include "transcript-normalizer/normalize_transcript.hpp"

namespace {

using namespace tessary::speech;

// Writes the whole text; false when standard output fails (the reader went away: nothing left to tell).
bool write_all(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

Answer run(int argc, char** argv) {
    UntimedWords untimed = UntimedWords::refuse;
    if (argc == 2 && std::string_view(argv[1]) == "--omit-floating-untimed") {
        untimed = UntimedWords::omit;
    } else if (argc != 1) {
        return Answer{failure_document({std::string(kInvalidArguments),
                                        "usage: tessary-normalize-transcript [--omit-floating-untimed]"}),
                      kExitUsage};
    }
    // One byte more than allowed, so that an over-long input is told apart from one of exactly the limit.
    auto input = tessary::platform::read_bounded(STDIN_FILENO, kMaxInputBytes + 1, "standard input");
    if (!input) return Answer{failure_document({std::string(kUnreadableInput), input.error().message()}), kExitRefused};
    return answer(*input, untimed);
}

}  // namespace

int main(int argc, char** argv) {
    Answer result;
    try {
        result = run(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory is the one failure expected here; the document still names it.
        result = Answer{failure_document({std::string(kInternalError), error.what()}), kExitRefused};
    } catch (...) {
        result = Answer{failure_document({std::string(kInternalError), "unknown failure"}), kExitRefused};
    }
    return write_all(result.text) ? result.exit_status : kExitRefused;
}
