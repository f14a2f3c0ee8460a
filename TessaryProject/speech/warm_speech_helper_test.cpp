// The warm helper through the real sandbox (bubblewrap) with the stand-in helper program, which speaks the
// helper's line protocol and is scripted by its "model" file.

#include "TessaryProject/speech/warm_speech_helper.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "TessaryProject/speech/speech_process.hpp"
#include "TessaryProject/speech/speech_request.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::speech {
namespace {

using namespace std::chrono_literals;
using platform::JsonValue;

const HelperTimings kQuick{200ms, 200ms, 400ms};

class WarmSpeechHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a machine without the sandbox
        // reports these tests as skipped, not failed.
        if (const auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no sandbox on this machine: " << *reason;
    }

    // The script takes the place of the model file, which is how it reaches the helper. The
    // counter gives each call its own file, model-1, then model-2, so a later launch in the same
    // test never overwrites the script of an earlier one.
    SpeechEngine engine(const std::string& script) {
        return SpeechConfiguration::parakeet(TESSARY_SPEECH_TEST_HELPER,
                                             m_folder.write("model-" + std::to_string(++m_count), script));
    }

    // Reports a failed launch with EXPECT, since a function that returns a value cannot use
    // ASSERT. It then returns null, so callers must check the pointer before using it.
    std::shared_ptr<WarmSpeechHelper> launch(const std::string& script, std::chrono::milliseconds loadTimeout = 20s) {
        auto helper =
            WarmSpeechHelper::launch(m_spawner, engine(script), WarmSpeechHelper::Prewarm::no, loadTimeout, {}, kQuick);
        EXPECT_TRUE(helper) << helper.error().log_line();
        return helper ? *helper : nullptr;
    }

    std::shared_ptr<platform::LastingSpawner> m_spawner = std::make_shared<platform::LastingSpawner>();
    test_support::TemporaryFolder m_folder{"tessary-warm-helper"};
    int m_count = 0;
};

std::string request_line(const std::string& id) {
    return speech_request_line(id, "/nonexistent.mov", "1", std::string(64, 'a'));
}

TEST_F(WarmSpeechHelperTest, RunsInASandboxWithoutNetwork) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // A failed ASSERT returns from the test at once; this owner closes the socket on that path
    // too.
    const platform::UniqueFd listener_owner(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialisation above, so the kernel picks a free one. The
    // getsockname call below reads it back for the script.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    // The script makes the helper try the host's port, given in decimal after ntohs. Its load_ms
    // of 5 has to come back as the outcome's loadMs.
    const SpeechEngine speech = engine("connect " + std::to_string(ntohs(address.sin_port)) + "\nload_ms 5\n");
    auto launched = WarmSpeechHelper::launch(m_spawner, speech, WarmSpeechHelper::Prewarm::no, 20s, {}, kQuick);
    ASSERT_TRUE(launched) << launched.error().log_line();
    const std::shared_ptr<WarmSpeechHelper> helper = *launched;
    const PrewarmOutcome outcome = helper->waitUntilReady();
    ASSERT_EQ(outcome.kind, PrewarmOutcome::Kind::ready) << outcome.message;
    EXPECT_EQ(outcome.loadMs, 5.0);

    std::vector<std::string> seen;
    const auto watcher = [&](std::string_view line) { seen.emplace_back(line); };
    const HelperJobOutput first = helper->run(request_line("job-1"), "/nonexistent.mov", "job-1", watcher, 20s);
    ASSERT_TRUE(first.finalLine);
    EXPECT_TRUE(first.acknowledged);
    EXPECT_FALSE(first.timedOut);
    EXPECT_EQ(*first.finalLine->find("type"), JsonValue("result"));
    const auto request = platform::parse_json(request_line("job-1"));
    // The helper received exactly the four members of a request.
    EXPECT_EQ(*first.finalLine->find("request"), *request);
    std::vector<std::string> keys;
    for (const auto& [key, value] : request->as_object()) keys.push_back(key);
    // Compares the whole list, so an extra member fails as surely as a missing one.
    EXPECT_EQ(keys, (std::vector<std::string>{"audioTrackId", "expectedSourceSha256", "id", "sourcePath"}));
    // The ready line was the first line of the first job: the sandbox saw the exact command line, and the
    // listener on the host's loopback heard nothing.
    ASSERT_FALSE(first.lines.empty());
    const JsonValue& ready = first.lines.front();
    EXPECT_EQ(*ready.find("type"), JsonValue("ready"));
    // This is the helper's own account of its connection attempt; the accept below checks the same
    // thing from the host's side.
    EXPECT_EQ(*ready.find("network"), JsonValue("failed"));
    EXPECT_EQ(*ready.find("argv"), JsonValue(JsonValue::Array{JsonValue(speech.helper.string()), JsonValue("--model"),
                                                              JsonValue(speech.model.string())}));
    // The kernel queues a finished connection even before anyone accepts it, so one made earlier
    // would still be found here. The socket is non-blocking, so an empty queue gives EAGAIN at
    // once instead of hanging the test.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);

    // A warm helper hands its stored ready line to the next job's watcher before any new line.
    seen.clear();
    const HelperJobOutput second = helper->run(request_line("job-2"), "/nonexistent.mov", "job-2", watcher, 20s);
    ASSERT_TRUE(second.finalLine);
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.front().find(R"("type":"ready")"), std::string::npos);
    helper->stop(WarmSpeechHelper::Graceful::yes);
}

TEST_F(WarmSpeechHelperTest, LoadingFailures) {
    struct Case {
        const char* name;
        std::string script;
        std::string message;
        // The first two cases can only end by this limit, so it is short. The fatal case takes 20s
        // instead, so that the helper's own message arrives before a timeout could replace it.
        std::chrono::milliseconds loadTimeout = 300ms;
    };
    const Case cases[] = {
        {"never ready", "never_ready\n", "The speech model took too long to load."},
        {"never ready, ignoring SIGTERM, trying to leave a descendant", "never_ready\nignore_term\ngrandchild\n",
         "The speech model took too long to load."},
        {"fatal line while loading", "fatal Model files changed.\n", "Model files changed.", 20s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto helper = launch(c.script, c.loadTimeout);
        ASSERT_TRUE(helper);
        const PrewarmOutcome outcome = helper->waitUntilReady();
        EXPECT_EQ(outcome.kind, PrewarmOutcome::Kind::failed);
        EXPECT_EQ(outcome.message, c.message);
    }
}

TEST_F(WarmSpeechHelperTest, AJobPastItsLimitEndsEvenWhenTheHelperResists) {
    const auto helper = launch("hang\nignore_term\ngrandchild\n");
    ASSERT_TRUE(helper);
    ASSERT_EQ(helper->waitUntilReady().kind, PrewarmOutcome::Kind::ready);
    const HelperJobOutput output = helper->run(request_line("job-1"), "/nonexistent.mov", "job-1", {}, 300ms);
    EXPECT_TRUE(output.timedOut);
    EXPECT_FALSE(output.finalLine);
    // Checked without waiting: the helper must already be over when run returns, although it
    // ignores SIGTERM.
    EXPECT_TRUE(helper->ended());
}

// A job's processor time is bounded however long its time limit: a helper that computes without end is stopped
// once its sandbox has used the job's share, counted over every thread.
TEST_F(WarmSpeechHelperTest, AJobPastItsProcessorTimeEnds) {
    platform::SandboxLimits limits;
    // One second of processor time against the 600s time limit passed to run: the spinning helper
    // uses up the first long before the second, so the processor limit is what ends the job. The
    // output reports it as timedOut all the same.
    limits.jobProcessorTime = 1s;
    auto launched = WarmSpeechHelper::launch(m_spawner, engine("spin\n"), WarmSpeechHelper::Prewarm::no, 20s,
                                             SandboxOptions{limits, {}}, kQuick);
    ASSERT_TRUE(launched) << launched.error().log_line();
    const std::shared_ptr<WarmSpeechHelper> helper = *launched;
    ASSERT_EQ(helper->waitUntilReady().kind, PrewarmOutcome::Kind::ready);
    const HelperJobOutput output = helper->run(request_line("job-1"), "/nonexistent.mov", "job-1", {}, 600s);
    EXPECT_TRUE(output.timedOut);
    EXPECT_FALSE(output.finalLine);
    EXPECT_TRUE(helper->ended());
}

TEST_F(WarmSpeechHelperTest, CancellingTheJobStopsItsHelper) {
    const auto helper = launch("hang\nignore_term\n");
    ASSERT_TRUE(helper);
    // Declared before the canceller thread, so it is destroyed after it: the jthread joins in its
    // destructor while the job it uses still exists.
    SpeechProcess job;
    // The job has to hold the helper before run starts, because cancel reaches the helper through
    // the job.
    ASSERT_TRUE(job.adopt(helper));
    // The job's first line (its progress) would come first; a hanging helper gives none, so cancel once the
    // request is written: the watcher sees the ready line handed to it and cancels from another thread.
    std::jthread canceller;
    const HelperJobOutput output = helper->run(
        request_line("job-1"), "/nonexistent.mov", "job-1",
        [&](std::string_view) {
            // Only the first line starts a thread. Assigning a second jthread would first join the
            // running one, and so block the watcher until that cancel finished.
            if (!canceller.joinable()) canceller = std::jthread([&] { job.cancel(); });
        },
        20s);
    EXPECT_FALSE(output.finalLine);
    EXPECT_TRUE(helper->ended());
    job.detach(*helper);
    SpeechProcess cancelled;
    // Here the cancel comes before any helper is adopted, and the job must remember it and refuse
    // the adoption.
    cancelled.cancel();
    EXPECT_FALSE(cancelled.adopt(helper));
}

TEST_F(WarmSpeechHelperTest, CancelledPrewarm) {
    const auto helper = launch("never_ready\n");
    ASSERT_TRUE(helper);
    // The cancel comes before the wait, so the outcome must be kept for a later waitUntilReady.
    // With the 20s load limit, a cancel that was lost would show up as failed instead of
    // cancelled.
    helper->cancelPrewarm();
    EXPECT_EQ(helper->waitUntilReady().kind, PrewarmOutcome::Kind::cancelled);
}

// The request is only built and inspected, never spawned, so this test does without the fixture
// and its skip, and the short paths need not name real files.
TEST(SandboxedHelperRequest, BindsItsInputsAndHidesTheEnvironment) {
    const test_support::TemporaryFolder folder("tessary-sandbox");
    ::setenv("TESSARY_MCP_TOKEN", "secret", 1);
    // The variable is set in this process while the request is built, so its absence below shows
    // that the builder left it out.
    const platform::SpawnRequest request =
        sandboxed_helper_request(SpeechConfiguration::parakeet("/h", "/m"),
                                 SandboxOptions{std::nullopt, {folder.path(), "/nonexistent-folder"}})
            .value()
            .request;
    ::unsetenv("TESSARY_MCP_TOKEN");
    const std::vector<std::string>& arguments = request.arguments;
    // The last four arguments are the separator and the helper's own command line; whatever
    // concerns the sandbox has to come before them.
    const std::vector<std::string> tail(arguments.end() - 4, arguments.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"--", "/h", "--model", "/m"}));
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), folder.path().string()), arguments.end());
    // A folder that does not exist is left out of the arguments, and the request is still built.
    EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "/nonexistent-folder"), arguments.end());
    ASSERT_TRUE(request.environment);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the entry sets this variable.
    for (const std::string& entry : *request.environment) EXPECT_NE(entry.rfind("TESSARY_MCP_TOKEN=", 0), 0u);
}

}  // namespace
}  // namespace tessary::speech
