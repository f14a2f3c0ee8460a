// Whole transcriptions on a seeded 4-bit image of the shipped shape (random weights decode every pass to the
// context's end, the worst case), on espeak-ng speech repeated to the recording's length (10 min, and 1 min for a
// busy machine). Each iteration runs, on the same samples:
// - tarsel_transcribe in this process: real-time factor (time / recording), and the share of that time spent
//   outside the network's calls (features, encoder, decoder steps; goal under 10 %);
// - a job on a ready helper (tessary-speech-raviror pinned to the image) against it (goal at most 1.1 times): the
//   helper's job adds its checks of the source, the audio's extraction, the speech-evidence guard and the answer
//   (their share of the job, from the helper's own timing, is reported too: it does not swing with the load).
//   Like with like: the application keeps its helpers ready between jobs, so the helper's start (its libraries,
//   the model's read, digest and load) is reported apart, as the seconds to its ready line; both sides run one
//   30 s transcription first, so that neither pays for first touching its working memory; both have the same
//   processors (the child inherits the affinity that sizes the engine's pool) and the same two passes a minute,
//   and the image was just read, so the page cache is warm for the helper's read. Also reported: the helper's
//   first (30 s) job, and its peak resident bytes over its whole life against twice the model file (also apart:
//   the peak up to its ready line, and what it holds after its jobs).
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
#include <string_view>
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

// A helper that stays up between requests, as the application keeps it: started, then waited for until ready.
class Helper {
public:
    Helper() {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const std::string program = TESSARY_RAVIROR_BENCH_HELPER, image = TESSARY_RAVIROR_BENCH_IMAGE;
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--model"),
                                   const_cast<char*>(image.c_str()), nullptr};
        const Clock::time_point start = Clock::now();
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_requests = ::fdopen(input[1], "w");
        m_answers = ::fdopen(output[0], "r");
        if (m_requests == nullptr || m_answers == nullptr) std::abort();
        const std::string ready = line();
        if (ready.find("\"type\":\"ready\"") == std::string::npos) {
            std::fprintf(stderr, "helper did not start: %s\n", ready.c_str());
            std::abort();
        }
        ready_seconds = seconds_since(start);
        ready_peak_kib = status_kib("VmHWM:");
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // One request for the file: its seconds from the request to the result line, and the result's own timing.
    struct Job {
        double seconds = 0.0;
        double inference_ms = 0.0;  // inside the engine
        double total_ms = 0.0;      // the whole job as the helper measured it
    };
    Job job(const fs::path& source) {
        const Clock::time_point start = Clock::now();
        std::fprintf(m_requests, "{\"id\":\"bench\",\"sourcePath\":\"%s\"}\n", source.c_str());
        std::fflush(m_requests);
        for (std::string answer = line();; answer = line()) {
            if (answer.find("\"type\":\"result\"") != std::string::npos) {
                return {seconds_since(start), number(answer, "inferenceMs"), number(answer, "totalMs")};
            }
            if (answer.find("\"type\":\"progress\"") == std::string::npos) {
                std::fprintf(stderr, "helper answered: %.2000s\n", answer.c_str());
                std::abort();
            }
        }
    }

    // Ends the input, so the helper exits; its peak resident kilobytes over its whole life.
    long finish() {
        std::fclose(m_requests);
        int status = 0;
        rusage usage{};
        while (::wait4(m_pid, &status, 0, &usage) < 0) {
            if (errno != EINTR) std::abort();
        }
        std::fclose(m_answers);
        return usage.ru_maxrss;
    }

    // A line of the helper's /proc status in KiB: its resident bytes now (VmRSS:) or at their peak so far (VmHWM:).
    long status_kib(std::string_view key) const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
        }
        return 0;
    }

    double ready_seconds = 0.0;
    long ready_peak_kib = 0;  // the start's peak: the read copy and the engine's copy exist together in the load

private:
    static double seconds_since(Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    static double number(const std::string& answer, const std::string& key) {
        const size_t at = answer.find("\"" + key + "\":");
        if (at == std::string::npos) {
            std::fprintf(stderr, "no %s in the result\n", key.c_str());
            std::abort();
        }
        return std::strtod(answer.c_str() + at + key.size() + 3, nullptr);
    }
    std::string line() {
        std::string text;
        for (int c = std::fgetc(m_answers); c != EOF && c != '\n'; c = std::fgetc(m_answers)) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }

    pid_t m_pid = 0;
    FILE* m_requests = nullptr;
    FILE* m_answers = nullptr;
};

void Transcription(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const uint64_t image_size = load_engine();
    const Recording first = recording(30);
    const Recording audio = recording(seconds);
    std::vector<char> out(size_t{16} << 20);
    auto transcribe = [&](const std::vector<float>& samples) {
        if (tarsel_transcribe(samples.data(), static_cast<int>(samples.size()), "en", nullptr, 1, out.data(),
                              static_cast<int>(out.size())) < 0) {
            std::abort();
        }
    };
    // The engine and the helper take turns on the same samples, and each side's fastest turn counts: on a shared
    // machine a burst of other work would otherwise decide the ratio. Three turns on a minute, one on ten.
    const int turns = seconds <= 60 ? 3 : 1;
    double engine = 0.0, model = 0.0, helper = 0.0, outside = 0.0, first_job = 0.0, ready = 0.0;
    long peak = 0, load_peak = 0, jobs_resident = 0;
    for (auto _ : state) {
        transcribe(first.samples);
        Helper h;
        ready += h.ready_seconds;
        first_job += h.job(first.wav).seconds;
        double fastest_engine = 1e300, fastest_model = 0.0, fastest_helper = 1e300, fastest_outside = 0.0;
        for (int turn = 0; turn < turns; ++turn) {
            const Clock::time_point start = Clock::now();
            transcribe(audio.samples);
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (elapsed < fastest_engine) {
                fastest_engine = elapsed;
                fastest_model = tessary::engine::engine_state().speech->model_call_seconds;
            }
            const Helper::Job j = h.job(audio.wav);
            if (j.seconds < fastest_helper) {
                fastest_helper = j.seconds;
                fastest_outside = 1.0 - j.inference_ms / 1000.0 / j.seconds;
            }
        }
        outside += fastest_outside;
        engine += fastest_engine;
        model += fastest_model;
        helper += fastest_helper;
        load_peak = std::max(load_peak, h.ready_peak_kib);
        jobs_resident = std::max(jobs_resident, h.status_kib("VmRSS:"));
        peak = std::max(peak, h.finish());
        state.SetIterationTime(fastest_engine);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["real_time_factor"] = engine / n / seconds;
    state.counters["outside_model_share"] = 1.0 - model / engine;
    state.counters["helper_over_engine"] = helper / engine;
    // What the helper adds around the engine's call, from its own figures: the same share whatever the load.
    state.counters["helper_outside_engine_share"] = outside / n;
    state.counters["helper_ready_s"] = ready / n;
    state.counters["helper_first_30s_job_s"] = first_job / n;
    state.counters["helper_peak_mb"] = static_cast<double>(peak) / 1024.0;
    state.counters["peak_over_twice_model"] = static_cast<double>(peak) * 1024.0 / (2.0 * double(image_size));
    // The peak apart: the load's (the two copies of the image, the feed-forward pool, the libraries) and what a
    // ready helper holds after its jobs (one copy, the pool, the jobs' working memory).
    state.counters["helper_load_peak_mb"] = static_cast<double>(load_peak) / 1024.0;
    state.counters["helper_after_jobs_mb"] = static_cast<double>(jobs_resident) / 1024.0;
    std::error_code ignored;
    fs::remove_all(kFolder, ignored);  // the recordings are made again by the next run
}

}  // namespace

BENCHMARK(Transcription)->Arg(600)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
TESSARY_BENCHMARK_MAIN();
