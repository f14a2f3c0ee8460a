// Vocabulary boosting against yardsticks measured in the same iteration:
// - BPE encoding of 1,000 terms with 10,000 merges through the tokenizer's pair-to-rank hash, against the
//   literal scan of the merge list for every adjacent pair (the rule as written). Goal: at most 0.05x.
// - The keyword programme of a 6-token term over one hour of frames (45,000 x 1,025), against one pass that
//   only sums the 13 entries each row needs (the programme's 2K + 1 states read one entry each). Goal: at
//   most 3x.
// The rescoring goal (a 15 s window of 40 words with 10, 100 and 1,000 terms against its two CTC forwards)
// waits for the rescoring passes.
// Run from a Release build:  build-release/bench/bench_vocabulary_boosting --benchmark_counters_tabular=true
#include "Brenvale/asr/edit_distance.hpp"
#include "Brenvale/vocabulary/bpe_tokenizer.hpp"
#include "Brenvale/vocabulary/keyword_program.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tessary::brenvale;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct BpeSetup {
    std::shared_ptr<const BpeTokenizer> tokenizer;
    std::vector<std::string> terms;
};

// A tokenizer of 10,000 merges grown from the letters (each merge joins two pieces already known) and 1,000
// terms of one to three words of 4 to 10 letters, all from fixed seeds.
const BpeSetup& bpe_setup() {
    static const BpeSetup setup = [] {
        std::mt19937 random(55);
        std::vector<std::string> pieces;
        for (char c = 'a'; c <= 'z'; ++c) pieces.emplace_back(1, c);
        pieces.emplace_back("\u2581");
        std::set<std::string> known(pieces.begin(), pieces.end());
        std::string merges;
        int count = 0;
        while (count < 10000) {
            const std::string& left = pieces[random() % pieces.size()];
            const std::string& right = pieces[random() % pieces.size()];
            const std::string joined = left + right;
            if (joined.size() > 12 || known.contains(joined)) continue;
            merges += (count == 0 ? "\"" : ", \"") + left + " " + right + "\"";
            known.insert(joined);
            pieces.push_back(joined);
            ++count;
        }
        std::string vocabulary;
        int id = 0;
        for (const std::string& piece : known) {
            vocabulary += (id == 0 ? "\"" : ", \"") + piece + "\": " + std::to_string(id);
            ++id;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "tessary-bench-bpe-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const std::filesystem::path folder = pattern;
        std::ofstream(folder / "tokenizer.json")
            << R"({"model": {"type": "BPE", "vocab": {)" << vocabulary << "}, \"merges\": [" << merges << "]}}";
        BpeSetup made{BpeTokenizer::load(folder).value(), {}};
        std::filesystem::remove_all(folder);
        std::uniform_int_distribution<int> words(1, 3);
        std::uniform_int_distribution<int> letters(4, 10);
        for (int t = 0; t < 1000; ++t) {
            std::string term;
            for (int w = words(random); w > 0; --w) {
                if (!term.empty()) term += ' ';
                for (int l = letters(random); l > 0; --l) term += static_cast<char>('a' + random() % 26);
            }
            made.terms.push_back(std::move(term));
        }
        return made;
    }();
    return setup;
}

// The merging rule as written: for every adjacent pair, the first position in the merge list holding it.
std::size_t literal_encode(const BpeTokenizer& tokenizer, std::string_view text) {
    std::vector<std::string> symbols =
        StringUtils::characters("\u2581" + replace_all(nfkc(lower_root(text)), " ", "\u2581"));
    const auto& merges = tokenizer.merges();
    while (symbols.size() >= 2) {
        std::size_t best = merges.size();
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i)
            for (std::size_t m = 0; m < best; ++m)
                if (merges[m].first == symbols[i] && merges[m].second == symbols[i + 1]) {
                    best = m;
                    at = i;
                    break;
                }
        if (best == merges.size()) break;
        const std::string left = symbols[at];
        const std::string right = symbols[at + 1];
        std::vector<std::string> merged;
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(symbols[i] + symbols[i + 1]);
                i += 2;
            } else {
                merged.push_back(symbols[i++]);
            }
        }
        symbols = std::move(merged);
    }
    return symbols.size();
}

void BpeEncoding(benchmark::State& state) {
    const BpeSetup& setup = bpe_setup();
    double hashSeconds = 0;
    double scanSeconds = 0;
    std::size_t hashTokens = 0;
    std::size_t scanTokens = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        hashTokens = 0;
        for (const std::string& term : setup.terms) hashTokens += setup.tokenizer->encode(term, false, true).size();
        hashSeconds += seconds_since(start);
        start = std::chrono::steady_clock::now();
        scanTokens = 0;
        for (const std::string& term : setup.terms) scanTokens += literal_encode(*setup.tokenizer, term);
        scanSeconds += seconds_since(start);
    }
    if (hashTokens != scanTokens) state.SkipWithError("the two encodings differ");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["hash_s"] = hashSeconds / iterations;
    state.counters["scan_s"] = scanSeconds / iterations;
    state.counters["hash_per_scan"] = hashSeconds / scanSeconds;  // goal: at most 0.05
    state.counters["tokens"] = static_cast<double>(hashTokens);
}
BENCHMARK(BpeEncoding)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void KeywordProgramme(benchmark::State& state) {
    constexpr std::int64_t kFrames = 45000;
    constexpr std::size_t kWidth = 1025;
    constexpr std::int64_t kBlank = 1024;
    std::vector<float> values(static_cast<std::size_t>(kFrames) * kWidth);
    std::mt19937 random(45);
    std::uniform_real_distribution<float> logProb(-20.0F, 0.0F);
    for (float& value : values) value = logProb(random);
    const LogProbMatrix matrix{values, kWidth, kFrames};
    const std::vector<std::int64_t> term{17, 230, 5, 999, 64, 411};
    double programmeSeconds = 0;
    double sumSeconds = 0;
    // The per-row result arrays are reused from call to call, as the spotter reuses them from term to term.
    CtcDPAlgorithm::KeywordScores scores;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        CtcDPAlgorithm::keywordScores(matrix, term, kBlank, scores);
        programmeSeconds += seconds_since(start);
        benchmark::DoNotOptimize(scores.scores.back());
        start = std::chrono::steady_clock::now();
        float sum = 0;
        for (std::int64_t t = 0; t < kFrames; ++t) {
            const float* row = values.data() + static_cast<std::size_t>(t) * kWidth;
            for (std::size_t s = 0; s < 2 * term.size() + 1; ++s) sum += s % 2 == 0 ? row[kBlank] : row[term[s / 2]];
        }
        sumSeconds += seconds_since(start);
        benchmark::DoNotOptimize(sum);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["programme_s"] = programmeSeconds / iterations;
    state.counters["sum_s"] = sumSeconds / iterations;
    state.counters["programme_per_sum"] = programmeSeconds / sumSeconds;  // goal: at most 3
}
BENCHMARK(KeywordProgramme)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
