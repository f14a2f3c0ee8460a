// A 1 GiB file from the loopback HTTPS hub through one streaming transfer attempt (resume bookkeeping,
// watchdog, validation) against the `curl` program fetching the same address in the same run. The goal is
// ours/curl at most 1.2, with the body never in memory (peak resident memory is reported). Run from a
// Release build:   build-release/bench/bench_model_hub_transfer --benchmark_counters_tabular=true

#include "Brenvale/model-hub/streaming_transfer.hpp"
#include "Brenvale/model-hub/system_info.hpp"
#include "Brenvale/model-hub/testing/test_hub.hpp"
#include "bench/bench_main.hpp"
#include "platform/child_process.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace tessary::brenvale;

// Both the size of the file the hub serves and the size handed to the transfer attempt, so the two
// must stay equal. The rates below are computed from it too.
constexpr std::int64_t kBytes = 1024ll * 1024 * 1024;

struct Fixture {
    testing::TestHub hub;
    std::string url;
    std::filesystem::path out;
    // The hub serves from its repository folder, so writing the file there is enough to publish
    // it. The stream closes when the constructor returns, so the last bytes are flushed before a
    // benchmark can fetch the address.
    Fixture() {
        const std::filesystem::path file = hub.repository("Bench/big", "main") / "big.bin";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream stream(file, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) % 251);
        // 1,024 chunks of 1 MiB give exactly kBytes; a chunk size that does not divide it would
        // overshoot.
        for (std::int64_t written = 0; written < kBytes; written += static_cast<std::int64_t>(chunk.size()))
            stream.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        url = hub.baseURL() + "/Bench/big/resolve/main/big.bin";
        out = hub.repository("Bench/out", "main") / "big.bin";
        std::filesystem::create_directories(out.parent_path());
    }
};

Fixture& fixture() {
    // Built on the first call, which both benchmarks make before their timed loops, so writing the
    // file is never measured.
    static Fixture made;
    return made;
}

void BM_StreamingTransfer(benchmark::State& state) {
    Fixture& f = fixture();
    // Read after the fixture exists, so memory used in setting it up is not counted as growth.
    const auto before = SystemInfo::peakResidentMemoryBytes().value_or(0);
    for (auto _ : state) {
        const std::filesystem::path partial = f.out.string() + ".partial";
        // A partial left by the previous round would be resumed instead of fetched whole.
        std::filesystem::remove(partial);
        auto done = downloadFileAttempt(1, "big.bin", detail::hub_request(f.url, 60), partial,
                                        partial.string() + ".etag", kBytes, 1 << 20, 120, std::nullopt, {}, {});
        if (!done) state.SkipWithError(done.error().description.c_str());
    }
    // The counter is the amount for one iteration, which the library multiplies by the iterations
    // and divides by the time: 3 rounds of 1,073.7 MB in 3 s show as about 1,074 MB/s.
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(kBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_growth_MiB"] =
        static_cast<double>(SystemInfo::peakResidentMemoryBytes().value_or(0) - before) / (1024 * 1024);
}

void BM_CurlProgram(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string certificate = f.hub.certificate().string();
    const std::string out = f.out.string() + ".curl";
    for (auto _ : state) {
        tessary::platform::SpawnRequest request;
        request.program = "/usr/bin/curl";
        // With -f an HTTP error gives a failing exit status; otherwise the error page would be
        // saved and timed as a success.
        request.arguments = {"-s", "-f", "--cacert", certificate, "-o", out, f.url};
        request.errors = tessary::platform::ErrorOutput::inherit;
        const auto status = tessary::platform::run_to_end(request);
        if (!status) state.SkipWithError("no curl");
        if (status && *status != 0) state.SkipWithError("curl failed");
    }
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(kBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Wall time is needed because curl works in a child process, whose processor time is not this
// one's.
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StreamingTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

TESSARY_BENCHMARK_MAIN();
