// The built-in English recogniser (tessary-speech-english) against pocketsphinx's own continuous recogniser on the
// same sound: read speech (pocketsphinx-testdata's five LibriVox sentences, joined by a second of silence and
// looped with two-second pauses) as AAC under an H.264 picture, the yardstick hearing the same 16 kHz samples as
// 16-bit PCM.
//   BM_OneThread: ten minutes on one processor, the helper's whole job (extraction, digests, speech evidence
//     included) against the yardstick's whole run: processor seconds of each and their ratio (goal: at most 1.2).
//   BM_EightProcessors: one hour on eight processors: wall seconds, times faster than real time (goal: at least
//     6), processor seconds and the helper's resident peak (goal: at most 600 MB).
// Both children run pinned (taskset) to the first processor, or the first eight, of TESSARY_BENCH_CPUS (a list
// such as "2-9"; by default those this process may use).
//
// Run from a Release build:  scripts/bench bench_builtin_recognizer -- --benchmark_counters_tabular=true
#include "bench/bench_main.hpp"
#include "platform/child_process.hpp"
#include "platform/json/json_value.hpp"
#include "speech-helper/speech_audio_extractor.hpp"
#include "speech-helper/testing/pcm16_wav.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tessary::platform::JsonValue;

const fs::path kLibriVox = "/usr/share/pocketsphinx/test/data/librivox";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_builtin_recognizer: %s\n", why.c_str());
    std::abort();
}

void run_or_fail(const std::string& program, const std::vector<std::string>& arguments) {
    tessary::platform::SpawnRequest request;
    request.program = tessary::platform::find_on_path(program).value_or(program);
    request.arguments = arguments;
    request.errors = tessary::platform::ErrorOutput::inherit;
    if (tessary::platform::run_to_end(request).value_or(-1) != 0) fail(program + " failed");
}

// The processors to pin to: TESSARY_BENCH_CPUS as taskset reads it, else this process's own.
std::vector<int> processors() {
    std::vector<int> list;
    if (const char* named = std::getenv("TESSARY_BENCH_CPUS"); named && *named) {
        const std::string text = named;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t comma = std::min(text.find(',', at), text.size());
            const std::string part = text.substr(at, comma - at);
            const std::size_t dash = part.find('-');
            const int first = std::atoi(part.substr(0, dash).c_str());
            const int last = dash == std::string::npos ? first : std::atoi(part.substr(dash + 1).c_str());
            for (int cpu = first; cpu <= last; ++cpu) list.push_back(cpu);
            at = comma + 1;
        }
        return list;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) list.push_back(cpu);
    return list;
}

std::string cpu_list(std::size_t count) {
    const std::vector<int> all = processors();
    if (all.size() < count) fail("fewer than " + std::to_string(count) + " processors to pin to");
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(all[i]);
    return list;
}

// The movies and their 16 kHz sound, made once per machine in the temporary folder.
struct Recording {
    fs::path movie;
    fs::path pcm;  // the samples the helper hears, as 16-bit PCM
    double seconds = 0;
};

Recording recording(const std::string& name, int copies) {
    const fs::path folder = fs::temp_directory_path() / "tessary-bench-builtin-recognizer";
    fs::create_directories(folder);
    Recording made{folder / (name + ".mp4"), folder / (name + "-16k.wav"), 0};
    if (!fs::exists(made.movie) || !fs::exists(made.pcm)) {
        const std::string second = (folder / "second.wav").string();
        const std::string pause = (folder / "pause.wav").string();
        run_or_fail("sox", {"-R", "-n", "-r", "16000", "-c", "1", "-b", "16", second, "trim", "0", "1"});
        run_or_fail("sox", {"-R", "-n", "-r", "16000", "-c", "1", "-b", "16", pause, "trim", "0", "2"});
        std::vector<std::string> join{"-R"};
        for (const char* sentence : {"0870", "0880", "0890", "0920", "0930"}) {
            if (join.size() > 1) join.push_back(second);
            join.push_back(
                (kLibriVox / ("sense_and_sensibility_01_austen_64kb-" + std::string(sentence) + ".wav")).string());
        }
        join.push_back(pause);
        const std::string unit = (folder / "unit.wav").string();
        join.push_back(unit);
        run_or_fail("sox", join);
        const std::string looped = (folder / (name + "-looped.wav")).string();
        run_or_fail("sox", {"-R", unit, looped, "repeat", std::to_string(copies - 1)});
        run_or_fail("ffmpeg", {"-v",
                               "error",
                               "-y",
                               "-f",
                               "lavfi",
                               "-i",
                               "color=c=0x336699:s=160x120:r=5",
                               "-i",
                               looped,
                               "-map",
                               "0:v",
                               "-map",
                               "1:a",
                               "-c:v",
                               "libx264",
                               "-preset",
                               "ultrafast",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:a",
                               "aac",
                               "-b:a",
                               "96k",
                               "-ar",
                               "48000",
                               "-shortest",
                               made.movie.string()});
        auto audio = tessary::speech_helper::SpeechAudioExtractor::extract(made.movie.string(), std::nullopt);
        if (!audio) fail("the movie's sound: " + audio.error().message());
        tessary::speech_helper::testing::write_pcm16_wav(made.pcm, audio->samples);
        fs::remove(looped);
    }
    made.seconds = double(fs::file_size(made.pcm) - 44) / 32000.0;
    return made;
}

// Processor seconds of the children reaped so far.
double children_processor_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measured {
    double wall = 0;
    double processor = 0;
    JsonValue result;  // the helper's result line
};

// One whole run of a program pinned to the processors, its standard input the text.
Measured measure(const std::string& cpus, const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& input) {
    tessary::platform::SpawnRequest request;
    request.program = *tessary::platform::find_on_path("taskset");
    request.arguments = {"-c", cpus, program};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.errors = tessary::platform::ErrorOutput::inherit;
    request.group = tessary::platform::ProcessGroup::inherit;
    const double before = children_processor_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto child = tessary::platform::ChildProcess::spawn(request);
    if (!child) fail("cannot start " + program);
    if (!input.empty() && ::write(child->input.get(), input.data(), input.size()) != ssize_t(input.size()))
        fail("cannot write to " + program);
    child->input.reset();
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = ::read(child->output.get(), chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
    if (child->process->wait() != 0) fail(program + " failed:\n" + text);
    Measured measured;
    measured.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.processor = children_processor_seconds() - before;
    if (const std::size_t last = text.rfind("{\"audioMap\""); last != std::string::npos) {
        auto parsed = tessary::platform::parse_json(text.substr(last, text.find('\n', last) - last));
        if (parsed) measured.result = std::move(*parsed);
    }
    return measured;
}

Measured helper_job(const std::string& cpus, const Recording& recording) {
    Measured job =
        measure(cpus, TESSARY_BUILTIN_SPEECH_HELPER, {"--model", "/usr/share/pocketsphinx/model/en-us", "--once"},
                "{\"id\":\"bench\",\"sourcePath\":\"" + recording.movie.string() + "\"}\n");
    if (!job.result.find("type") || job.result.find("type")->as_string() != "result") fail("the helper gave no result");
    return job;
}

Measured yardstick(const std::string& cpus, const Recording& recording) {
    return measure(cpus, *tessary::platform::find_on_path("pocketsphinx_continuous"),
                   {"-infile", recording.pcm.string(), "-logfn", "/dev/null"}, {});
}

void BM_OneThread(benchmark::State& state) {
    const Recording ten = recording("ten-minutes", 19);  // 19 x 30.73 s: 9 min 44 s
    const std::string cpu = cpu_list(1);
    for (auto _ : state) {
        const Measured theirs = yardstick(cpu, ten);
        const Measured ours = helper_job(cpu, ten);
        state.SetIterationTime(ours.processor);
        state.counters["audio_s"] = ten.seconds;
        state.counters["helper_cpu_s"] = ours.processor;
        state.counters["continuous_cpu_s"] = theirs.processor;
        state.counters["cpu_ratio"] = ours.processor / theirs.processor;
        state.counters["helper_words"] = double(ours.result.find("recognition")->find("words")->as_array().size());
    }
}
BENCHMARK(BM_OneThread)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_EightProcessors(benchmark::State& state) {
    const Recording hour = recording("one-hour", 117);  // 117 x 30.73 s: 59 min 55 s
    const std::string cpus = cpu_list(8);
    for (auto _ : state) {
        const Measured ours = helper_job(cpus, hour);
        state.SetIterationTime(ours.wall);
        state.counters["audio_s"] = hour.seconds;
        state.counters["wall_s"] = ours.wall;
        state.counters["realtime_x"] = hour.seconds / ours.wall;
        state.counters["helper_cpu_s"] = ours.processor;
        state.counters["peak_resident_MB"] = double(ours.result.find("peakResidentBytes")->as_int64()) / 1e6;
        state.counters["recognition_s"] = ours.result.find("timing")->find("inferenceMs")->as_number() / 1000;
        state.counters["helper_words"] = double(ours.result.find("recognition")->find("words")->as_array().size());
    }
}
BENCHMARK(BM_EightProcessors)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

TESSARY_BENCHMARK_MAIN();
