// Speech helpers: the cost one job adds on a warm sandboxed helper of the pool (request line, reading and
// checking its lines) against the same request and result over a plain pipe to the same stand-in helper;
// and a cold launch through bubblewrap until the ready line, against a plain posix_spawn of the same program.
// The ratios are what matter: warm job over plain pipe, sandboxed launch over plain launch.

#include "TessaryProject/speech/speech_helper_pool.hpp"
#include "TessaryProject/speech/speech_request.hpp"
#include "bench/bench_main.hpp"
#include "platform/child_process.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using namespace tessary;
using namespace std::chrono_literals;

// The stand-in helper with no script: ready at once, one progress and one result line per request.
speech::SpeechEngine engine() { return speech::SpeechConfiguration::parakeet(TESSARY_SPEECH_TEST_HELPER, "/dev/null"); }

std::string request(int number) {
    return speech::speech_request_line("job-" + std::to_string(number), "/source.mov", "1", std::string(64, 'a'));
}

// Reads lines from the descriptor until one contains the marker; false at end of file.
bool read_until(int fd, std::string& pending, std::string_view marker) {
    char block[65536];
    for (;;) {
        for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
            const bool found = std::string_view(pending).substr(0, newline).find(marker) != std::string_view::npos;
            pending.erase(0, newline + 1);
            if (found) return true;
        }
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got <= 0) return false;
        pending.append(block, static_cast<std::size_t>(got));
    }
}

platform::SpawnedChild spawn_plain() {
    platform::SpawnRequest request;
    request.program = TESSARY_SPEECH_TEST_HELPER;
    request.arguments = {"--model", "/dev/null"};
    auto child = platform::ChildProcess::spawn(request);
    if (!child) std::abort();
    return std::move(*child);
}

void BM_WarmHelperJob(benchmark::State& state) {
    if (speech::sandbox_unavailable_reason()) {
        state.SkipWithError("no sandbox on this machine");
        return;
    }
    // Warmed by a first job, not a prewarm, so the helper runs at normal priority like the plain one.
    speech::SpeechHelperPool pool;
    int number = 0;
    {
        speech::SpeechProcess process;
        speech::ReadyWatcher watcher(nullptr);
        if (!pool.runJob(engine(), request(0), "/source.mov", "job-0", process, watcher, 20s)) std::abort();
    }
    for (auto _ : state) {
        speech::SpeechProcess process;
        speech::ReadyWatcher watcher(nullptr);
        const std::string id = "job-" + std::to_string(++number);
        auto lines = pool.runJob(engine(), request(number), "/source.mov", id, process, watcher, 20s);
        if (!lines || !lines->sawFinal) std::abort();
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_WarmHelperJob)->Unit(benchmark::kMicrosecond);

void BM_PlainPipeJob(benchmark::State& state) {
    platform::SpawnedChild child = spawn_plain();
    std::string pending;
    if (!read_until(child.output.get(), pending, R"("type":"ready")")) std::abort();
    int number = 0;
    for (auto _ : state) {
        const std::string line = request(++number) + "\n";
        if (::write(child.input.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
        if (!read_until(child.output.get(), pending, R"("type":"result")")) std::abort();
    }
    child.input.reset();
    (void)child.process->wait();
}
BENCHMARK(BM_PlainPipeJob)->Unit(benchmark::kMicrosecond);

void BM_ColdLaunchSandboxed(benchmark::State& state) {
    if (speech::sandbox_unavailable_reason()) {
        state.SkipWithError("no sandbox on this machine");
        return;
    }
    const auto spawner = std::make_shared<platform::LastingSpawner>();
    for (auto _ : state) {
        auto helper = speech::WarmSpeechHelper::launch(spawner, engine(), speech::WarmSpeechHelper::Prewarm::no, 20s);
        if (!helper || (*helper)->waitUntilReady().kind != speech::PrewarmOutcome::Kind::ready) std::abort();
        state.PauseTiming();
        (*helper)->stop(speech::WarmSpeechHelper::Graceful::yes);
        helper->reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdLaunchSandboxed)->Unit(benchmark::kMillisecond);

void BM_ColdLaunchPlain(benchmark::State& state) {
    for (auto _ : state) {
        platform::SpawnedChild child = spawn_plain();
        std::string pending;
        if (!read_until(child.output.get(), pending, R"("type":"ready")")) std::abort();
        state.PauseTiming();
        child.input.reset();
        (void)child.process->wait();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdLaunchPlain)->Unit(benchmark::kMillisecond);

}  // namespace

TESSARY_BENCHMARK_MAIN();
