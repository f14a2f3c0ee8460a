// Sentence search of the library over the generated 30,000-word project (200 transcribed videos): p50 and p95
// of queries of one to three words, against a linear scan of the same transcripts in the same run that folds
// and prefix-matches every word for each query (what search costs without the index's kept tokens). Goal: p95
// at most 10 ms. Picture search over 10,000 frames of 768 dimensions (17 sources of up to 600 frames): p50 and
// p95 against the bare dot products of the same frames. Goal: at most 1.3 times the dot products.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TessaryProject/library/library_search_index.hpp"
#include "TessaryProject/library/picture_search_index.hpp"
#include "bench/bench_main.hpp"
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

// Nearest-rank percentile, on its own copy because it sorts. With 100 samples and p = 0.95 the
// rank is 95, so samples[94] is returned; p = 0.5 gives samples[49]. The lower clamp keeps p = 0
// from indexing before the start. The caller must pass at least one sample.
double searchPercentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const auto index = std::clamp<std::size_t>(std::size_t(std::ceil(p * double(samples.size()))), 1, samples.size());
    return samples[index - 1];
}

// Generated and decoded once, on the first call, and kept until the program ends, so the reference
// stays valid for every caller. The benchmarks call it before their loops, which keeps the JSON
// work out of the timings.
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
    // The query goes through the same tokens() as the transcript words below, so both sides are
    // folded alike and a plain prefix test is enough.
    const std::vector<std::string> wanted = project::LibrarySearchIndex::tokens(query);
    std::size_t found = 0;
    for (const model::Transcript& transcript : project.transcripts)
        for (const model::Atom& atom : transcript.atoms) {
            if (atom.kind != "word") continue;
            for (const std::string& token : project::LibrarySearchIndex::tokens(atom.text))
                for (const std::string& query_token : wanted)
                    if (token.starts_with(query_token)) ++found;
        }
    // This is a count of matching pairs, not of sentences: a word that begins with two of the
    // query's tokens adds two, and a word that matches one of them adds one. It gives the scan a
    // result that the benchmark can keep alive.
    return found;
}

void BM_SentenceSearch(benchmark::State& state) {
    const model::Project& project = generatedProject();
    // Built before the loop, so the search samples hold no building time; BM_SentenceIndexBuild
    // measures that separately.
    const project::LibrarySearchIndex index(project);
    for (auto _ : state) {
        std::vector<double> searches;
        std::vector<double> scans;
        // Five rounds of the 20 queries give 100 samples for each side. Search and scan alternate
        // query by query, so a change in the machine's load falls on both alike.
        for (int round = 0; round < 5; ++round)
            for (const std::string& query : kQueries) {
                auto start = Clock::now();
                benchmark::DoNotOptimize(index.search(query, 50));
                searches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                // The clock is read anew, so storing the search sample is not charged to the scan.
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
// One iteration already gathers all the samples. Its reported time adds searches and scans
// together, so the counters are the figures to read; with more iterations each would overwrite the
// counters of the one before.
BENCHMARK(BM_SentenceSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SentenceIndexBuild(benchmark::State& state) {
    const model::Project& project = generatedProject();
    // The temporary index is destroyed within the same statement, so the time covers building and
    // freeing it.
    for (auto _ : state) benchmark::DoNotOptimize(project::LibrarySearchIndex(project));
}
BENCHMARK(BM_SentenceIndexBuild)->Unit(benchmark::kMillisecond);

// Normally distributed elements scaled to length one give a random direction, and the dot product
// of two such vectors is their cosine. The generator is taken by reference so that each call moves
// it on; a copy would return the same vector every time.
std::vector<float> randomUnit(std::mt19937& random, std::size_t dimension) {
    std::normal_distribution<float> normal;
    std::vector<float> vector(dimension);
    float squares = 0;
    for (float& element : vector) {
        element = normal(random);
        squares += element * element;
    }
    // A second pass, because the divisor needs the sum of all the squares: elements 3 and 4 give
    // 25, and become 0.6 and 0.8.
    for (float& element : vector) element /= std::sqrt(squares);
    return vector;
}

void BM_PictureSearch(benchmark::State& state) {
    constexpr std::size_t kFrames = 10'000;
    constexpr std::size_t kDimension = 768;
    constexpr std::size_t kPerSource = 600;
    // The fixed seed repeats the same frames and queries from run to run, so results can be
    // compared.
    std::mt19937 random(7);
    model::Project project;
    std::unordered_map<std::string, std::vector<project::PictureSearchFrame>> frames;
    // Integer division groups the frames by source: 0 to 599 belong to asset-0, and 9,600 to 9,999
    // to asset-16, which has only 400. Frame 1,250 falls in asset-2 and spans seconds 50 to 51.
    for (std::size_t i = 0; i < kFrames; ++i) {
        const std::string id = "asset-" + std::to_string(i / kPerSource);
        // The first frame of each source registers its asset, so every key in the frames map has
        // exactly one asset in the project.
        if (i % kPerSource == 0) {
            model::Asset asset;
            asset.id = id;
            asset.name = id + ".mov";
            asset.kind = "video";
            asset.duration = *model::MediaTime::create(kPerSource, 1);
            project.assets.push_back(asset);
        }
        const auto second = static_cast<std::int64_t>(i % kPerSource);
        frames[id].push_back({{*model::MediaTime::create(second, 1), *model::MediaTime::create(second + 1, 1)},
                              randomUnit(random, kDimension)});
    }
    // The frames are passed without a move because the dot-product baseline below reads the same
    // map.
    const project::PictureSearchIndex index(project, frames);
    std::vector<std::vector<float>> queries;
    for (int i = 0; i < 20; ++i) queries.push_back(randomUnit(random, kDimension));
    for (auto _ : state) {
        std::vector<double> searches;
        std::vector<double> products;
        // Allocated once, outside both timed spans, so the baseline pays for arithmetic and not
        // for memory.
        std::vector<float> scores(kFrames);
        for (int round = 0; round < 5; ++round)
            for (const auto& query : queries) {
                auto start = Clock::now();
                benchmark::DoNotOptimize(index.search(query, 50, 0.08f));
                searches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                start = Clock::now();
                // Runs on across all the sources and ends at 10,000, the size of scores. The map's
                // order is unspecified, which does no harm because the scores are never matched
                // back to frames.
                std::size_t at = 0;
                for (const auto& [id, list] : frames)
                    for (const auto& frame : list) {
                        float sum = 0;
                        for (std::size_t k = 0; k < kDimension; ++k) sum += query[k] * frame.embedding[k];
                        scores[at++] = sum;
                    }
                // Counts the scores as used, so the compiler cannot drop the loops that fill them.
                benchmark::DoNotOptimize(scores.data());
                products.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        state.counters["p50_ms"] = searchPercentile(searches, 0.5);
        state.counters["p95_ms"] = searchPercentile(searches, 0.95);
        state.counters["dot_p50_ms"] = searchPercentile(products, 0.5);
        state.counters["dot_p95_ms"] = searchPercentile(products, 0.95);
        // Divides one p95 by the other, each taken from its own sorted samples; it is not the p95
        // of the ratios per query. A search p95 of 13 ms against 10 ms for the products gives 1.3.
        state.counters["ratio_p95"] = searchPercentile(searches, 0.95) / searchPercentile(products, 0.95);
        state.counters["frames"] = static_cast<double>(index.frameCount());
    }
}
BENCHMARK(BM_PictureSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

TESSARY_BENCHMARK_MAIN();
