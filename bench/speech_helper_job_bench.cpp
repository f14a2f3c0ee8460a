// One hour of scripted speech as one job of the speech helper program (pinned to the scripted test pack):
// the helper's own resident peak against the hour's samples (goal: samples + 300 MB) and the seconds the job
// spends outside recognition (extraction, digests, speech evidence; goal: under 10 s).
//
// Run from a Release build:  build-release/bench/bench_speech_helper_job --benchmark_counters_tabular=true
#include "bench/bench_main.hpp"
#include "platform/child_process.hpp"
#include "platform/json/json_value.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRate = 16000;
constexpr std::int64_t kHour = 3600 * kRate;

// An hour of words as levels (pieces 1 to 999, 80 ms to 400 ms each) with random pauses, as 16-bit PCM in a
// QuickTime movie.
fs::path make_hour_movie(const fs::path& folder) {
    const fs::path raw = folder / "hour.s16";
    {
        std::mt19937 random(26);
        std::vector<std::int16_t> samples;
        samples.reserve(std::size_t(kHour));
        while (std::int64_t(samples.size()) < kHour) {
            const int piece = 1 + int(random() % 999);
            const std::size_t frames = 1 + random() % 5;
            samples.insert(samples.end(), frames * 1280, std::int16_t(std::lround(piece / 1000.0 * 32768)));
            samples.insert(samples.end(), (1 + random() % 10) * 1280, 0);
        }
        samples.resize(std::size_t(kHour));
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
    }
    const fs::path movie = folder / "hour.mov";
    const auto ffmpeg = tessary::platform::find_on_path("ffmpeg");
    if (!ffmpeg) std::abort();
    tessary::platform::SpawnRequest convert;
    convert.program = *ffmpeg;
    convert.arguments = {"-v",  "error", "-y", "-f",         "s16le", "-ar",       "16000",
                         "-ac", "1",     "-i", raw.string(), "-c:a",  "pcm_s16le", movie.string()};
    convert.errors = tessary::platform::ErrorOutput::inherit;
    if (tessary::platform::run_to_end(convert).value_or(-1) != 0) std::abort();
    fs::remove(raw);
    return movie;
}

// Runs the helper once on the movie and gives its result line.
tessary::platform::JsonValue runJob(const fs::path& movie) {
    tessary::platform::SpawnRequest request;
    request.program = TESSARY_SPEECH_TEST_HELPER_PROGRAM;
    request.arguments = {"--model", TESSARY_SPEECH_SCRIPTED_PACK, "--once"};
    request.group = tessary::platform::ProcessGroup::inherit;
    request.errors = tessary::platform::ErrorOutput::inherit;
    auto child = tessary::platform::ChildProcess::spawn(request);
    if (!child) std::abort();
    const std::string line = "{\"id\":\"hour\",\"sourcePath\":\"" + movie.string() + "\"}\n";
    if (::write(child->input.get(), line.data(), line.size()) != ssize_t(line.size())) std::abort();
    child->input.reset();
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = ::read(child->output.get(), chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
    (void)child->process->wait();  // the result line decides
    const std::size_t last = text.rfind('\n', text.size() - 2);
    auto result = tessary::platform::parse_json(text.substr(last == std::string::npos ? 0 : last + 1));
    if (!result || !result->find("type") || result->find("type")->as_string() != "result") {
        std::fprintf(stderr, "the helper did not answer with a result:\n%s\n", text.c_str());
        std::abort();
    }
    return *result;
}

void BM_OneHourJob(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("tessary-bench-speech-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path movie = make_hour_movie(folder);
    for (auto _ : state) {
        const tessary::platform::JsonValue result = runJob(movie);
        const auto& timing = *result.find("timing");
        const double total = timing.find("totalMs")->as_number() / 1000;
        const double inference = timing.find("inferenceMs")->as_number() / 1000;
        state.SetIterationTime(total);
        const double peak = double(result.find("peakResidentBytes")->as_int64());
        state.counters["peak_resident_MB"] = peak / 1e6;
        state.counters["over_samples_MB"] = (peak - double(kHour) * 4) / 1e6;
        state.counters["outside_recognition_s"] = total - inference;
        state.counters["recognition_s"] = inference;
        for (const char* part : {"extractionMs", "speechEvidenceMs", "verificationMs"})
            state.counters[std::string(part).substr(0, std::string(part).size() - 2) + "_s"] =
                timing.find(part)->as_number() / 1000;
        state.counters["words"] = double(result.find("recognition")->find("words")->as_array().size());
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_OneHourJob)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

TESSARY_BENCHMARK_MAIN();
