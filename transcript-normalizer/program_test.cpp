// The installed program as the speech service runs it: a child process with the input on standard input,
// judged by its standard output and exit status.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"

#include "transcript-normalizer/normalize_transcript.hpp"
#include "transcript-normalizer/test_input.hpp"

namespace tessary::speech {
namespace {

using testing::one_span;
using testing::word;

struct ProgramRun {
    int exit_status = -1;
    std::string output;
};

// Runs the program with the arguments, `input` written to its standard input and its standard output read;
// standard error goes to the null device, as the service arranges it.
ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& input) {
    platform::SpawnRequest request;
    request.program = TESSARY_NORMALIZER_PROGRAM;
    request.arguments = arguments;
    auto spawned = platform::ChildProcess::spawn(request);
    EXPECT_TRUE(spawned) << request.program;
    ProgramRun run;
    if (!spawned) return run;
    {
        // Written beside the reading, so neither side waits on a full pipe.
        std::jthread writer([&] {
            for (std::size_t written = 0; written < input.size();) {
                const ssize_t wrote = ::write(spawned->input.get(), input.data() + written, input.size() - written);
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) break;  // the program stopped reading: its output and exit decide
                written += static_cast<std::size_t>(wrote);
            }
            spawned->input.reset();
        });
        char block[4096];
        for (;;) {
            const ssize_t got = ::read(spawned->output.get(), block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            run.output.append(block, static_cast<std::size_t>(got));
        }
    }
    run.exit_status = spawned->process->wait();
    return run;
}

TEST(NormalizerProgram, CommandLineAndExitStatus) {
    testing::TestResult timed = one_span(10);
    timed.words = {word("so", 1.0, 1.5), word("today", 1.8, 2.2)};
    testing::TestResult reversed = timed;
    reversed.words.push_back(word("no", 3.0, 2.8));

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        int exit_status;
        std::string output_start;
        bool whole = false;  // the output is exactly output_start
    };
    const Case cases[] = {
        {"a transcript, the same bytes as the library's",
         {},
         timed.document(),
         0,
         answer(timed.document(), UntimedWords::refuse).text,
         true},
        {"an untimed word", {}, reversed.document(), 1, R"({"error":{"code":"invalidTiming","message":"word 3:)"},
        {"an untimed word left out",
         {"--omit-floating-untimed"},
         reversed.document(),
         0,
         R"({"ok":true,"omittedUntimedWords":1,"result":{"transcript":{"id":"transcript-)"},
        {"an unknown argument", {"--omit"}, timed.document(), 2, R"({"error":{"code":"invalidArguments")"},
        {"two arguments",
         {"--omit-floating-untimed", "--omit-floating-untimed"},
         timed.document(),
         2,
         R"({"error":{"code":"invalidArguments")"},
        {"empty input", {}, "", 1, R"({"error":{"code":"invalidInput")"},
        {"one byte over 64 MiB", {}, std::string(kMaxInputBytes + 1, ' '), 1, R"({"error":{"code":"inputTooLarge")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_program(c.arguments, c.input);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.output;
        EXPECT_EQ(run.output.rfind(c.output_start, 0), 0U) << run.output;
        if (c.whole) {
            EXPECT_EQ(run.output, c.output_start);
        }
        EXPECT_EQ(run.output.back(), '}') << "one document, no line feed after it";
    }
}

}  // namespace
}  // namespace tessary::speech
