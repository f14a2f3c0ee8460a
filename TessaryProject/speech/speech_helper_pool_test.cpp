// The helper pool through the real sandbox with the stand-in helper program: warm reuse, retirement,
// replacement, idle stop, prewarms, the job slot and shutdown.

#include "TessaryProject/speech/speech_helper_pool.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "TessaryProject/speech/speech_log.hpp"
#include "TessaryProject/speech/speech_request.hpp"
#include "TessaryProject/speech/testing/speech_test_support.hpp"
#include "platform/random_uuid.hpp"

namespace tessary::speech {
namespace {

using namespace std::chrono_literals;
using platform::JsonValue;
using testing::eventually;
using testing::kQuickStops;

// A cancellation is answered first, because the other branch dereferences the store error without
// checking it.
std::string pool_code_of(const SpeechError& error) {
    return is_cancelled(error) ? "cancelled" : store_error(error)->code;
}

// The `instance` of the job's result line: which helper process answered.
std::string instance_of(const HelperJobLines& lines) {
    // Only a line that carries both `instance` and `id` counts, so a line that names its process
    // but no job is passed over. The answer is empty when no line has both.
    for (const JsonValue& line : lines.lines)
        if (const JsonValue* instance = line.find("instance"); instance && line.find("id"))
            return instance->as_string();
    return {};
}

class SpeechHelperPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so a machine without a sandbox
        // reports skipped tests and not failed ones.
        if (const auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no sandbox on this machine: " << *reason;
    }

    // The defaults of 20 s idle, 64 jobs and 20 s per job are meant not to be reached. A test that
    // is about one limit lowers just that one.
    std::unique_ptr<SpeechHelperPool> pool(SpeechPoolLimits limits = {20s, 64, 20s}) {
        return std::make_unique<SpeechHelperPool>(limits, SandboxOptions{}, kQuickStops);
    }

    // Each call brings its own process, watcher and job id, so jobs share nothing but the pool and
    // the engine. runJob blocks until the job is over, which lets the process and watcher live on
    // this stack frame.
    SpeechResult<HelperJobLines> job(SpeechHelperPool& pool, const SpeechEngine& engine,
                                     std::chrono::milliseconds loadTimeout = 20s) {
        SpeechProcess process;
        ReadyWatcher watcher(nullptr);
        const std::string id = platform::random_uuid();
        return pool.runJob(engine, speech_request_line(id, "/source.mov", "1", std::string(64, 'a')), "/source.mov", id,
                           process, watcher, loadTimeout);
    }

    // Belongs to the fixture, so it outlives the pools, which are locals of the test bodies and
    // end their helpers first.
    testing::ScriptedEngines m_engines{"tessary-speech-pool"};
};

// Runs the same job twice per script and reads reuse from the launch count. To the pool an error
// line is still a delivered answer, so the job succeeds with a final line in each case; what the
// answer decides is whether the helper may serve again.
TEST_F(SpeechHelperPoolTest, KeepsAHelperWarmOnlyAfterAnAnswerThatLeavesItUsable) {
    struct Case {
        const char* name;
        std::string script;
        // 1 when the second job reused the helper, 2 when the first answer retired it.
        int launchesForTwoJobs;
    };
    const Case cases[] = {
        {"result", "", 1},
        {"error about the source, with the job's id", "answer_error audioExtractionFailed|No audio.\n", 1},
        {"engine failure", "answer_error recognitionFailed|Recognition failed.\n", 2},
        {"error without a code", "answer_error |Something broke.\n", 2},
        {"fatal line", "answer_fatal helperFailure\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool for each case starts the launch count at zero again.
        const auto helpers = pool();
        const SpeechEngine engine = m_engines.primary(c.script);
        for (int i = 0; i < 2; ++i) {
            const auto lines = job(*helpers, engine);
            ASSERT_TRUE(lines) << pool_code_of(lines.error());
            EXPECT_TRUE(lines->sawFinal);
        }
        EXPECT_EQ(helpers->launches(), c.launchesForTwoJobs);
    }
}

TEST_F(SpeechHelperPoolTest, RetiresAHelperAfterItsQuotaOfJobs) {
    // With a quota of 2, jobs one and two are answered by one process and job three by a second
    // one, which makes two launches for three jobs.
    const auto helpers = pool({20s, 2, 20s});
    const SpeechEngine engine = m_engines.primary("");
    std::vector<std::string> instances;
    for (int i = 0; i < 3; ++i) {
        const auto lines = job(*helpers, engine);
        ASSERT_TRUE(lines) << pool_code_of(lines.error());
        instances.push_back(instance_of(*lines));
    }
    EXPECT_EQ(instances[0], instances[1]);
    EXPECT_NE(instances[1], instances[2]);
    EXPECT_EQ(helpers->launches(), 2);
}

TEST_F(SpeechHelperPoolTest, JobFailures) {
    // Short limits only for the runs meant to time out, so a slow machine never turns the others into one.
    struct Case {
        const char* name;
        std::string script;
        std::string code;
        std::chrono::milliseconds loadTimeout = 20s;
        std::chrono::milliseconds jobLimit = 20s;
    };
    const Case cases[] = {
        {"model never loads", "never_ready\n", "speech_load_timeout", 300ms},
        {"job past its limit", "hang\nignore_term\n", "speech_timeout", 20s, 300ms},
        {"line that is not JSON", "unreadable\n", "invalid_speech_result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto helpers = pool({20s, 64, c.jobLimit});
        const auto lines = job(*helpers, m_engines.primary(c.script), c.loadTimeout);
        ASSERT_FALSE(lines);
        EXPECT_EQ(pool_code_of(lines.error()), c.code);
        // Checked without polling: a helper that failed its job must already be out of the count
        // when runJob returns.
        EXPECT_EQ(helpers->warmHelpers(), 0u);
    }
}

// Tells a helper that was warm before the job from one launched for it. The first two cases get a
// second launch and a normal answer; in the third the exit stands, and the call returns its lines
// with `sawFinal` false.
TEST_F(SpeechHelperPoolTest, ReplacesAWarmHelperOnceWhenItIsGoneOrItsModelChanged) {
    struct Case {
        const char* name;
        std::string script;
        bool prewarmed;
        std::string log;  // empty: no replacement
        bool answered;    // the job got its result
    };
    const Case cases[] = {
        {"warm helper gone before it took the job", "die_on_request\n", true, "Replacing a speech helper that was gone",
         true},
        {"model changed", "answer_error modelChanged|The model changed.\n", true,
         "Replacing a speech helper that saw its model change", true},
        {"helper launched for the job exits without a word", "die_on_request\n", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> logged;
        std::mutex logMutex;
        set_speech_log_observer([&](std::string_view line) {
            // The observer may be called on another thread than the test's, so the vector is
            // filled and read under this lock.
            const std::scoped_lock lock(logMutex);
            logged.emplace_back(line);
        });
        const auto helpers = pool();
        const SpeechEngine engine = m_engines.primary(c.script);
        if (c.prewarmed) {
            ASSERT_EQ(helpers->prewarm(engine, 20s).kind, PrewarmOutcome::Kind::ready);
            // The warm helper has read its script; any helper started from now on answers normally.
            m_engines.rewrite(engine, "");
        }
        const auto lines = job(*helpers, engine);
        set_speech_log_observer(nullptr);
        ASSERT_TRUE(lines) << pool_code_of(lines.error());
        EXPECT_EQ(lines->sawFinal, c.answered);
        // Two launches are the prewarmed helper and its single replacement; more would mean that
        // the pool replaced it repeatedly.
        EXPECT_EQ(helpers->launches(), c.log.empty() ? 1 : 2);
        const std::scoped_lock lock(logMutex);
        if (c.log.empty())
            EXPECT_TRUE(logged.empty());
        else
            EXPECT_EQ(logged, std::vector<std::string>{c.log});
    }
}

// The 100 ms idle limit runs out on the pool's timer thread, so the test polls until the helper is
// gone and only then asks for the second job.
TEST_F(SpeechHelperPoolTest, AnIdleHelperStopsAndTheNextJobLaunchesAnother) {
    const auto helpers = pool({100ms, 64, 20s});
    const SpeechEngine engine = m_engines.primary("");
    ASSERT_TRUE(job(*helpers, engine));
    EXPECT_TRUE(eventually([&] { return helpers->warmHelpers() == 0; }));
    ASSERT_TRUE(job(*helpers, engine));
    EXPECT_EQ(helpers->launches(), 2);
}

TEST_F(SpeechHelperPoolTest, Prewarms) {
    const auto helpers = pool();
    // Two prewarms of one engine share its helper.
    const SpeechEngine slow = m_engines.primary("load_ms 300\n");
    // Written by the other thread and read after the block, whose end joins that thread.
    PrewarmOutcome first;
    {
        std::jthread other([&] { first = helpers->prewarm(slow, 20s); });
        // The 300.0 is the load time that the script's `load_ms 300` sets.
        EXPECT_EQ(helpers->prewarm(slow, 20s), (PrewarmOutcome{PrewarmOutcome::Kind::ready, 300.0, {}}));
    }
    EXPECT_EQ(first.kind, PrewarmOutcome::Kind::ready);
    EXPECT_EQ(helpers->launches(), 1);

    // A cancelled prewarm stops a helper that is still loading.
    const SpeechEngine never = m_engines.primary("never_ready\n");
    std::stop_source cancel;
    PrewarmOutcome cancelled;
    {
        std::jthread waiting([&] { cancelled = helpers->prewarm(never, 20s, cancel.get_token()); });
        // The shared helper above was launch one, so a count of two shows that this helper has
        // been started before the stop is requested.
        ASSERT_TRUE(eventually([&] { return helpers->launches() == 2; }));
        cancel.request_stop();
    }
    EXPECT_EQ(cancelled.kind, PrewarmOutcome::Kind::cancelled);
    // The one left is the helper of the first engine; the one still loading is gone.
    EXPECT_EQ(helpers->warmHelpers(), 1u);

    // A job adopts a helper that a prewarm is still loading; cancelling that prewarm then leaves it running.
    const SpeechEngine loading = m_engines.primary("load_ms 400\n");
    std::stop_source late;
    PrewarmOutcome adopted;
    {
        std::jthread waiting([&] { adopted = helpers->prewarm(loading, 20s, late.get_token()); });
        ASSERT_TRUE(eventually([&] { return helpers->launches() == 3; }));
        // The job returns only after the helper has loaded and answered, so the stop request below
        // always comes after the job took the helper.
        ASSERT_TRUE(job(*helpers, loading));
        late.request_stop();
    }
    EXPECT_EQ(adopted.kind, PrewarmOutcome::Kind::ready);
    // Proves that the helper survived the late cancellation: a stopped one would have needed a
    // fourth launch.
    ASSERT_TRUE(job(*helpers, loading));
    EXPECT_EQ(helpers->launches(), 3);
}

TEST_F(SpeechHelperPoolTest, ShutdownRefusesEverything) {
    const auto helpers = pool();
    const SpeechEngine engine = m_engines.primary("");
    ASSERT_TRUE(job(*helpers, engine));
    helpers->shutdown();
    // After shutdown both kinds of request end as cancellations, and the launch count stays at 1
    // because neither starts a helper. The pool's destructor shuts down once more when the test
    // ends.
    EXPECT_EQ(helpers->prewarm(engine, 20s).kind, PrewarmOutcome::Kind::cancelled);
    const auto refused = job(*helpers, engine);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_cancelled(refused.error()));
    EXPECT_EQ(helpers->launches(), 1);
}

TEST(SpeechJobSlot, HandsTheSlotOnInArrivalOrderAndLetsACancelledJobLeave) {
    const auto slot = std::make_shared<SpeechJobSlot>();
    SpeechProcess holder;
    // Keeps the slot occupied, so that the three jobs below have to queue.
    ASSERT_TRUE(slot->acquire(holder));
    SpeechProcess jobs[3];
    std::vector<int> order;
    std::mutex orderMutex;
    bool secondCancelled = false;
    {
        std::vector<std::jthread> waiting;
        for (int i = 0; i < 3; ++i) {
            waiting.emplace_back([&, i] {
                const auto acquired = slot->acquire(jobs[i]);
                if (!acquired) {
                    // True only if the job that failed was number 1 and it failed by cancellation;
                    // a refusal of job 0 or 2 leaves it false.
                    secondCancelled = i == 1 && is_cancelled(acquired.error());
                    return;
                }
                {
                    const std::scoped_lock lock(orderMutex);
                    // Recorded before the release, so the next job cannot write its number ahead
                    // of this one.
                    order.push_back(i);
                }
                slot->release();
            });
            // Waiting for the count to reach i + 1 before starting the next thread is what fixes
            // the arrival order.
            ASSERT_TRUE(eventually([&] { return slot->waiting() == static_cast<std::size_t>(i + 1); }));
        }
        // Job 1 leaves from the middle of the queue, which takes the count from 3 to 2. The
        // holder's release then passes the slot to job 0, whose own release passes it to job 2.
        jobs[1].cancel();
        ASSERT_TRUE(eventually([&] { return slot->waiting() == 2; }));
        slot->release();
    }
    EXPECT_TRUE(secondCancelled);
    EXPECT_EQ(order, (std::vector<int>{0, 2}));
    // A job cancelled before it asks never waits.
    SpeechProcess late;
    late.cancel();
    // The slot is free by now, so the refusal can come only from the cancellation.
    EXPECT_FALSE(slot->acquire(late));
}

}  // namespace
}  // namespace tessary::speech
