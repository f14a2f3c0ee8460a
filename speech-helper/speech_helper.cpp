#include "speech-helper/speech_helper.hpp"

#include "speech-helper/parent_watch.hpp"
#include "speech-helper/source_channel.hpp"
#include "speech-helper/speech_job.hpp"
#include "speech-helper/speech_protocol.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tessary::speech_helper {

const std::string_view kHelpText =
    "\nNDJSON stdin requests: {\"id\":\"job-id\",\"sourcePath\":\"/absolute/source.mov\",\"audioTrackId\":\"1\"}.\n"
    "--once handles one request then exits. --prepare loads the model, reports ready and exits. Otherwise the "
    "helper serves requests one at a time until {\"op\":\"quit\"} or stdin EOF; the model is verified once per "
    "process and checked for changes before each job.";

namespace {

struct Arguments {
    std::string modelPath;
    bool once = false;
    bool prepare = false;
};

std::expected<Arguments, SpeechFailure> read_arguments(const std::vector<std::string_view>& arguments,
                                                       std::string_view usage) {
    const SpeechFailure required = SpeechFailure::invalidInput("A --model path is required.");
    if (arguments.empty()) return std::unexpected(required);
    Arguments out;
    std::optional<std::string> model;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--model") {
            if (i + 1 == arguments.size()) return std::unexpected(required);
            model = std::string(arguments[++i]);
        } else if (argument == "--once") {
            out.once = true;
        } else if (argument == "--prepare") {
            out.prepare = true;
        } else {
            return std::unexpected(SpeechFailure::invalidInput(std::string(usage)));
        }
    }
    if (!model) return std::unexpected(required);
    if (!model->starts_with('/')) return std::unexpected(SpeechFailure::invalidInput("Model path must be absolute."));
    out.modelPath = std::move(*model);
    return out;
}

// Reads one line from standard input, without its line ending (LF or CR LF). A line past the request limit is
// kept only to one byte over it and the rest is read and dropped, so a hostile writer cannot make the helper
// hold an unbounded line. None at the end of input with nothing read.
std::optional<std::string> readLine(std::FILE* input) {
    std::string line;
    bool any = false;
    for (int c; (c = std::getc(input)) != EOF;) {
        any = true;
        if (c == '\n') break;
        if (line.size() <= kMaximumRequestBytes + 1) line.push_back(char(c));
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r' && line.size() <= kMaximumRequestBytes + 1) line.pop_back();
    return line;
}

[[noreturn]] void end_with_fatal(const SpeechProtocol& channel, const HelperError& error) {
    (void)channel.write(fatal_line(error));  // the last attempt: there is no one left to tell if it fails
    std::exit(1);
}

}  // namespace

int run_speech_helper(int argc, char** argv, std::string_view usage, const RecognizerFactory& factory) {
    std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    if (arguments.size() == 1 && arguments[0] == "--help") {
        const std::string help = std::string(usage) + std::string(kHelpText) + "\n";
        std::fwrite(help.data(), 1, help.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    // A closed reader must show as a failed write (answered with a fatal line and status 1), not kill us.
    ::signal(SIGPIPE, SIG_IGN);
    ParentWatch watch = ParentWatch::start();

    // Only protocol lines reach the parent's pipe: whatever a library prints to standard output from here on
    // goes to standard error.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0) return 1;
    platform::UniqueFd output(saved);
    if (::fcntl(saved, F_SETFD, FD_CLOEXEC) != 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    const SpeechProtocol channel(std::move(output));

    auto accepted = read_arguments(arguments, usage);
    if (!accepted) end_with_fatal(channel, accepted.error());
    const auto loadStart = std::chrono::steady_clock::now();
    auto recognizer = factory(accepted->modelPath);
    if (!recognizer) end_with_fatal(channel, recognizer.error());

    const platform::JsonValue ready = platform::JsonValue::Object{
        {"type", "ready"},
        {"engine", (*recognizer)->engine()},
        {"model", (*recognizer)->model()},
        {"modelLoadMs",
         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loadStart).count()},
        {"verificationMs", (*recognizer)->verificationMs()}};
    if (auto written = channel.write(ready); !written) end_with_fatal(channel, written.error());
    if (accepted->prepare) return 0;

    SpeechJob job(**recognizer, channel);
    const std::optional<SourceChannel> sources = SourceChannel::from_environment();
    std::int64_t answered = 0;
    while (const std::optional<std::string> line = readLine(stdin)) {
        const RequestDecision decision = decode_request(*line);
        if (std::holds_alternative<QuitRequest>(decision)) break;
        if (const auto* refused = std::get_if<RefusedRequest>(&decision)) {
            if (auto written = channel.write(error_line(refused->error, refused->id)); !written)
                end_with_fatal(channel, written.error());
            ++answered;
            if (accepted->once) return 1;
            continue;
        }
        SpeechRequest request = std::get<SpeechRequest>(decision);
        // In a sandbox the source exists only as the file handed over for this job; it is read through its
        // descriptor, which it keeps open until the job ends.
        const std::optional<platform::UniqueFd> source = sources ? sources->take(request.id) : std::nullopt;
        if (source) request.sourcePath = "/proc/self/fd/" + std::to_string(source->get());
        const bool succeeded = job.handleTranscription(request);
        ++answered;
        if (accepted->once) return succeeded ? 0 : 1;
    }
    if (accepted->once && answered == 0) return 1;
    return 0;
}

}  // namespace tessary::speech_helper
