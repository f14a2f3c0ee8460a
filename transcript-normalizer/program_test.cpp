// The installed program as the speech service runs it: a child process with the input on standard input,
// judged by its standard output and exit status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"
#include "transcript-normalizer/normalize_transcript.hpp"
#include "transcript-normalizer/test_input.hpp"

extern char** environ;

namespace tessary::speech {
namespace {

using testing::one_span;
using testing::word;

struct ProgramRun {
    int exit_status = -1;
    std::string output;
};

// Runs the program with the arguments, standard input from a file holding `input` and standard output to
// a file; standard error goes to the null device, as the service arranges it.
ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& input) {
    const test_support::TemporaryFolder folder("tessary-normalizer");
    const std::filesystem::path input_path = folder.write("input.json", input);
    const std::filesystem::path output_path = folder.path() / "output.json";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::string program = TESSARY_NORMALIZER_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> owned = arguments;
    for (std::string& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << program;
    ProgramRun run;
    if (spawned != 0) return run;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = test_support::read_file(output_path);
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
