// Sentence search of the library over the generated 30,000-word project (200 transcribed videos): p50 and p95
// of queries of one to three words, against a linear scan of the same transcripts in the same run that folds
// and prefix-matches every word for each query (what search costs without the index's kept tokens). Goal: p95
// at most 10 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "TessaryProject/library/library_search_index.hpp"
#include "generated_project.hpp"
#include "project-model/model_json.hpp"
#include "project-model/project.hpp"

namespace {

using namespace tessary;
using Clock = std::chrono::steady_clock;

// One to three words: whole words, prefixes, phrases and words that never occur.
const std::vector<std::string> kQueries = {
    "today",      "caf",         "naïve",         "simple right", "going to",    "the new café", "let's begin",
    "approach w", "okay really", "menu and it's", "zebra",        "look at the", "we're going",  "well",
    "NOW",        "s t",         "works well",    "begin now",    "right okay",  "it’s simple"};

double searchPercentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const auto index = std::clamp<std::size_t>(std::size_t(std::ceil(p * double(samples.size()))), 1, samples.size());
    return samples[index - 1];
}

const model::Project& generatedProject() {
    static const model::Project project = [] {
        auto decoded = model::decode<model::Project>(bench::generate_project_json({}));
        if (!decoded) std::abort();
        return *decoded;
    }();
    return project;
}

// The scan without an index: every word of every transcript folded and compared for each query; the number of
// words that every query token begins.
std::size_t linearScan(const model::Project& project, const std::string& query) {
    const std::vector<std::string> wanted = project::LibrarySearchIndex::tokens(query);
    std::size_t found = 0;
    for (const model::Transcript& transcript : project.transcripts)
        for (const model::Atom& atom : transcript.atoms) {
            if (atom.kind != "word") continue;
            for (const std::string& token : project::LibrarySearchIndex::tokens(atom.text))
                for (const std::string& query_token : wanted)
                    if (token.starts_with(query_token)) ++found;
        }
    return found;
}

void BM_SentenceSearch(benchmark::State& state) {
    const model::Project& project = generatedProject();
    const project::LibrarySearchIndex index(project);
    for (auto _ : state) {
        std::vector<double> searches;
        std::vector<double> scans;
        for (int round = 0; round < 5; ++round)
            for (const std::string& query : kQueries) {
                auto start = Clock::now();
                benchmark::DoNotOptimize(index.search(query, 50));
                searches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                start = Clock::now();
                benchmark::DoNotOptimize(linearScan(project, query));
                scans.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        state.counters["p50_ms"] = searchPercentile(searches, 0.5);
        state.counters["p95_ms"] = searchPercentile(searches, 0.95);
        state.counters["scan_p50_ms"] = searchPercentile(scans, 0.5);
        state.counters["scan_p95_ms"] = searchPercentile(scans, 0.95);
        state.counters["sentences"] = static_cast<double>(index.sentences().size());
    }
}
BENCHMARK(BM_SentenceSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SentenceIndexBuild(benchmark::State& state) {
    const model::Project& project = generatedProject();
    for (auto _ : state) benchmark::DoNotOptimize(project::LibrarySearchIndex(project));
}
BENCHMARK(BM_SentenceIndexBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
