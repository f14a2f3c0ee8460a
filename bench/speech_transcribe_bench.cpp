// Whole transcriptions on a seeded 4-bit image of the shipped shape (random weights decode every pass to the
// context's end, the worst case), on espeak-ng speech repeated to the recording's length (10 min, and 1 min for a
// busy machine). Each iteration runs, on the same samples:
// - tarsel_transcribe in this process: real-time factor (time / recording), and the share of that time spent
//   outside the network's calls (features, encoder, decoder steps; goal under 10 %);
// - a helper job (tessary-speech-raviror pinned to the image, one request, then exit) against it (goal at most
//   1.1 times; the helper's time includes its start, the model's read and digest), and the helper's peak resident
//   bytes against twice the model file.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "engine/engine_state.hpp"
#include "engine/speech/speech_model.hpp"
#include "engine/tarsel.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kFolder = fs::temp_directory_path() / ("tessary-transcribe-bench-" + std::to_string(::getpid()));

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::abort();
    }
}

std::vector<char> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Speech of `seconds` as a 16 kHz mono WAV file for the helper and as floats for the engine.
struct Recording {
    fs::path wav;
    std::vector<float> samples;
};

Recording recording(int seconds) {
    fs::create_directories(kFolder);
    const fs::path said = kFolder / "said.wav", once = kFolder / "once.wav";
    Recording r{kFolder / ("speech-" + std::to_string(seconds) + ".wav"), {}};
    const fs::path raw = kFolder / "speech.f32";
    run("espeak-ng -s 160 -w '" + said.string() +
        "' 'The fallback engine turns speech into timed words. It reads the audio in passes of thirty seconds, "
        "joins the passes without gaps or repeats, and writes one transcript. Every word carries its start and its "
        "end. The model stays loaded between jobs, and a long recording never needs more memory than a short one.'"
        " && sox '" +
        said.string() + "' -r 16000 -c 1 '" + once.string() + "' pad 0 0.5");
    run("sox '" + once.string() + "' '" + r.wav.string() + "' repeat " + std::to_string(seconds / 10 + 1) + " trim 0 " +
        std::to_string(seconds));
    run("sox '" + r.wav.string() + "' -t f32 '" + raw.string() + "'");
    const std::vector<char> bytes = file_bytes(raw);
    r.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(r.samples.data(), bytes.data(), r.samples.size() * sizeof(float));
    return r;
}

// The engine's model, loaded once from the image file the bench helper is pinned to.
uint64_t load_engine() {
    static const uint64_t size = [] {
        if (!fs::exists(TESSARY_RAVIROR_BENCH_HELPER) || !fs::exists(TESSARY_RAVIROR_BENCH_IMAGE)) {
            std::fprintf(stderr, "build tessary_speech_raviror_bench_helper first: it writes the image\n");
            std::abort();
        }
        const std::vector<char> image = file_bytes(TESSARY_RAVIROR_BENCH_IMAGE);
        if (tarsel_load(reinterpret_cast<const uint8_t*>(image.data()), image.size()) != 0) {
            std::fprintf(stderr, "tarsel_load: %s\n", tarsel_last_error());
            std::abort();
        }
        return uint64_t{image.size()};
    }();
    return size;
}

struct HelperRun {
    double seconds = 0.0;
    long peak_kilobytes = 0;
};

// One request to a fresh helper (--once), its answer checked for a result.
HelperRun helper_job(const fs::path& source) {
    const fs::path request = kFolder / "request.json", answer = kFolder / "answer.json";
    std::ofstream(request) << "{\"id\":\"bench\",\"sourcePath\":\"" << source.string() << "\"}\n";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, request.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = TESSARY_RAVIROR_BENCH_HELPER, image = TESSARY_RAVIROR_BENCH_IMAGE;
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--model"),
                               const_cast<char*>(image.c_str()), const_cast<char*>("--once"), nullptr};
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) std::abort();
    }
    HelperRun r{std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss};
    const std::vector<char> text = file_bytes(answer);
    if (std::string(text.begin(), text.end()).find("\"type\":\"result\"") == std::string::npos) {
        std::fprintf(stderr, "helper answered: %.*s\n", int(std::min<size_t>(text.size(), 2000)), text.data());
        std::abort();
    }
    return r;
}

void Transcription(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const uint64_t image_size = load_engine();
    const Recording audio = recording(seconds);
    std::vector<char> out(size_t{16} << 20);
    double engine = 0.0, model = 0.0, helper = 0.0;
    long peak = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const int tokens = tarsel_transcribe(audio.samples.data(), static_cast<int>(audio.samples.size()), "en",
                                             nullptr, 1, out.data(), static_cast<int>(out.size()));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (tokens < 0) std::abort();
        engine += elapsed;
        model += tessary::engine::engine_state().speech->model_call_seconds;
        const HelperRun job = helper_job(audio.wav);
        helper += job.seconds;
        peak = std::max(peak, job.peak_kilobytes);
        state.SetIterationTime(elapsed);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["real_time_factor"] = engine / n / seconds;
    state.counters["outside_model_share"] = 1.0 - model / engine;
    state.counters["helper_over_engine"] = helper / engine;
    state.counters["helper_peak_mb"] = static_cast<double>(peak) / 1024.0;
    state.counters["peak_over_twice_model"] = static_cast<double>(peak) * 1024.0 / (2.0 * double(image_size));
    std::error_code ignored;
    fs::remove_all(kFolder, ignored);  // the recordings and answers are made again by the next run
}

}  // namespace

BENCHMARK(Transcription)->Arg(600)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
TESSARY_BENCHMARK_MAIN();
