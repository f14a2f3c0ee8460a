// The transcript normaliser on one hour of speech (about 10,000 words, a pause every few words, the audio
// starting at a source offset on a 48 kHz timescale), against reading the same input document and writing
// the same output document alone: the rules should cost little beside the JSON work (goal: at most 2x).
// BM_NormalizeVsReadWrite times both in one loop and reports the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "bench/bench_main.hpp"
#include "editcore/core/json/text_reader.hpp"
#include "transcript-normalizer/normalize_transcript.hpp"
#include "transcript-normalizer/test_input.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tessary::speech;

// One hour: words of 150 to 310 ms, 30 to 110 ms apart, and after every seventh word a pause of 0.3 to 0.7 s.
std::string hour_of_words() {
    testing::TestResult result;
    result.sample_count = 3600LL * 16000;
    result.source_duration = tessary::time::MediaTime::create(3601LL * 48000 + 1, 48000).value();
    result.spans.push_back({0, result.sample_count, tessary::time::MediaTime::create(1, 48000).value(),
                            tessary::time::MediaTime::create(3600LL * 48000 + 1, 48000).value(), true});
    static constexpr const char* kWords[] = {"so",  "today", "we're", "going", "to",   "look",   "at",      "the",
                                             "new", "café",  "menu",  "and",   "it’s", "really", "simple,", "okay"};
    double t = 0.5;
    for (unsigned i = 0; t < 3599.0; ++i) {
        const double length = 0.15 + 0.02 * (i * 7 % 9);
        result.words.push_back(testing::word(kWords[i % 16], t, t + length));
        t += length + (i % 7 == 6 ? 0.3 + 0.05 * (i % 9) : 0.03 + 0.01 * (i % 9));
    }
    return result.document();
}

void BM_Normalize(benchmark::State& state) {
    const std::string input = hour_of_words();
    std::size_t output_bytes = 0;
    for (auto _ : state) {
        const Answer answered = answer(input, UntimedWords::refuse);
        if (answered.exit_status != kExitTranscript) {
            state.SkipWithError(answered.text.c_str());
            return;
        }
        output_bytes = answered.text.size();
        benchmark::DoNotOptimize(answered);
    }
    state.counters["input_bytes"] = static_cast<double>(input.size());
    state.counters["output_bytes"] = static_cast<double>(output_bytes);
}

// The JSON work alone: the input read whole by the same reader, the finished transcript written again.
void read_and_write(const std::string& input, const NormalizedTranscript& normalized) {
    tessary::json::TextReader reader(input);
    auto document = reader.read_held();
    benchmark::DoNotOptimize(document);
    std::string output = success_document(normalized);
    benchmark::DoNotOptimize(output);
}

// The transcript of the hour, made once before timing; none (and the benchmark skipped) on a refusal.
std::optional<NormalizedTranscript> normalized_before_timing(benchmark::State& state, const std::string& input) {
    auto normalized = normalize_transcript(input, UntimedWords::refuse);
    if (!normalized) {
        state.SkipWithError(normalized.error().message.c_str());
        return std::nullopt;
    }
    return std::move(*normalized);
}

void BM_ReadAndWriteAlone(benchmark::State& state) {
    const std::string input = hour_of_words();
    const auto normalized = normalized_before_timing(state, input);
    if (!normalized) return;
    for (auto _ : state) read_and_write(input, *normalized);
    state.counters["atoms"] = static_cast<double>(normalized->transcript.atoms.size());
}

// Both in one loop, so the ratio compares the same machine state.
void BM_NormalizeVsReadWrite(benchmark::State& state) {
    const std::string input = hour_of_words();
    const auto normalized = normalized_before_timing(state, input);
    if (!normalized) return;
    Clock::duration normalizing{};
    Clock::duration json_alone{};
    for (auto _ : state) {
        const auto start = Clock::now();
        const Answer answered = answer(input, UntimedWords::refuse);
        benchmark::DoNotOptimize(answered);
        const auto normalized_at = Clock::now();
        read_and_write(input, *normalized);
        normalizing += normalized_at - start;
        json_alone += Clock::now() - normalized_at;
    }
    const auto seconds = [&](Clock::duration d) {
        return std::chrono::duration<double>(d).count() / static_cast<double>(state.iterations());
    };
    std::size_t words = 0;
    for (const auto& atom : normalized->transcript.atoms) words += atom.kind == tessary::timeline::AtomKind::word;
    state.counters["words"] = static_cast<double>(words);
    state.counters["atoms"] = static_cast<double>(normalized->transcript.atoms.size());
    state.counters["normalize_ms"] = seconds(normalizing) * 1e3;
    state.counters["read_write_ms"] = seconds(json_alone) * 1e3;
    state.counters["normalize_over_read_write"] = seconds(normalizing) / seconds(json_alone);
}

}  // namespace

BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWriteAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeVsReadWrite)->Unit(benchmark::kMillisecond);

TESSARY_BENCHMARK_MAIN();
