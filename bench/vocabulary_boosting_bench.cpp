// Vocabulary boosting against yardsticks measured in the same iteration:
// - BPE encoding of 1,000 terms with 10,000 merges through the tokenizer's pair-to-rank hash, against the
//   literal scan of the merge list for every adjacent pair (the rule as written). Goal: at most 0.05x.
// - The keyword programme of a 6-token term over one hour of frames (45,000 x 1,025), against one pass that
//   only sums the 13 entries each row needs (the programme's 2K + 1 states read one entry each). Goal: at
//   most 3x.
// - A boosting session's `rescore` of a 15 s window of 40 words with 10, 100 and 1,000 terms (a few of them near
//   misses of words in the window), against the window's two CTC forwards alone, at 2 BLAS threads. Goal: at
//   most 1.1x at 100 terms and 1.5x at 1,000. `median_rescore_per_forwards` is the median of each iteration's
//   ratio, its two measures taken one after the other, so a busy machine's swings move it less.
//   The CTC pair is written here from TorchScript with seeded weights: an STFT log-mel front end (512 / 160 /
//   400, 80 mels; the filterbank taken positive) and a conformer-style encoder of width 512 (8x frame stacking,
//   18 layers of two feed-forward blocks of 2,048, 8-head self-attention and a gated depthwise convolution of
//   width 9, about 110 M parameters' compute; the layers share one set of weights) with a 1,025-way CTC head;
//   the tokenizer has 1,024 pieces grown by merges as the BPE case's are.
// Run from a Release build:  build-release/bench/bench_vocabulary_boosting --benchmark_counters_tabular=true
#include "Brenvale/asr/edit_distance.hpp"
#include "Brenvale/vocabulary/bpe_tokenizer.hpp"
#include "Brenvale/vocabulary/keyword_program.hpp"
#include "Brenvale/vocabulary/vocabulary_boosting_session.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "bench/bench_main.hpp"
#include "model-runtime/model.hpp"
#include "model-runtime/pack_writer.hpp"

#include "bench/asr_bench_support.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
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

using tessary::bench::seconds_since;

// A BPE vocabulary grown from the letters and the word-boundary mark by `mergeCount` merges, each joining two
// pieces already known into one of at most 12 bytes, from the generator's state.
struct GrownBpe {
    std::vector<std::string> pieces;  // by id
    std::string tokenizerJson;
};

GrownBpe grow_bpe(std::mt19937& random, int mergeCount) {
    std::vector<std::string> grown;
    for (char c = 'a'; c <= 'z'; ++c) grown.emplace_back(1, c);
    grown.emplace_back("\u2581");
    std::set<std::string> known(grown.begin(), grown.end());
    std::string merges;
    int count = 0;
    while (count < mergeCount) {
        const std::string& left = grown[random() % grown.size()];
        const std::string& right = grown[random() % grown.size()];
        const std::string joined = left + right;
        if (joined.size() > 12 || known.contains(joined)) continue;
        merges += (count == 0 ? "\"" : ", \"") + left + " " + right + "\"";
        known.insert(joined);
        grown.push_back(joined);
        ++count;
    }
    GrownBpe made{{known.begin(), known.end()}, {}};
    std::string vocabulary;
    for (std::size_t id = 0; id < made.pieces.size(); ++id)
        vocabulary += (id == 0 ? "\"" : ", \"") + made.pieces[id] + "\": " + std::to_string(id);
    made.tokenizerJson = R"({"model": {"type": "BPE", "vocab": {)" + vocabulary + "}, \"merges\": [" + merges + "]}}";
    return made;
}

// Words of 4 to 10 letters; a term is one to three of them.
std::string random_word(std::mt19937& random) {
    std::string word;
    for (int letters = 4 + static_cast<int>(random() % 7); letters > 0; --letters)
        word += static_cast<char>('a' + random() % 26);
    return word;
}

std::string random_term(std::mt19937& random) {
    std::string term;
    for (int words = 1 + static_cast<int>(random() % 3); words > 0; --words)
        term.append(term.empty() ? "" : " ").append(random_word(random));
    return term;
}

struct BpeSetup {
    std::shared_ptr<const BpeTokenizer> tokenizer;
    std::vector<std::string> terms;
};

// A tokenizer of 10,000 merges and 1,000 terms, all from fixed seeds.
const BpeSetup& bpe_setup() {
    static const BpeSetup setup = [] {
        std::mt19937 random(55);
        const GrownBpe grown = grow_bpe(random, 10000);
        const tessary::bench::BenchFolder folder("tessary-bench-bpe");
        std::ofstream(folder.path() / "tokenizer.json") << grown.tokenizerJson;
        BpeSetup made{BpeTokenizer::load(folder.path()).value(), {}};
        for (int t = 0; t < 1000; ++t) made.terms.push_back(random_term(random));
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

using tessary::model_runtime::DataType;
using tessary::model_runtime::FeatureProvider;
using tessary::model_runtime::MultiArray;
using tessary::model_runtime::PackParameter;

constexpr int kEncoderLayers = 18;
const std::string kCtcEncoder = R"(
def forward(self, melspectrogram_features: Tensor, mel_length: Tensor):
    mel = melspectrogram_features)" +
                                tessary::bench::conformer_body_source(80, 512, kEncoderLayers) +
                                "    return torch.matmul(x, self.head).unsqueeze(0)\n";

using tessary::bench::feature;
using tessary::bench::write_pack;

// The CTC pair, its vocabulary and tokenizer (in the models folder the session reads it from), a 15 s window
// of seeded noise and a transcript of 40 words with their token timings.
struct RescoreSetup {
    tessary::bench::BenchFolder scratch{"vocabulary-rescore-bench"};
    std::shared_ptr<const CtcModels> models;
    std::vector<std::string> pieces;
    std::vector<std::string> words;
    std::vector<TokenTiming> tokenTimings;
    std::string text;
    std::vector<float> samples;
    double parameters = 0;  // the encoder's parameters as if its layers were separate

    RescoreSetup() {
        tessary::model_runtime::configure_prediction_threads(1);
        const std::filesystem::path data = scratch.path() / "data";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        std::mt19937 random(110);
        const GrownBpe grown = grow_bpe(random, 1024 - 27);
        pieces = grown.pieces;
        const std::filesystem::path tokenizerFolder =
            CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m).value();
        std::filesystem::create_directories(tokenizerFolder);
        std::ofstream(tokenizerFolder / "tokenizer.json") << grown.tokenizerJson;

        const std::filesystem::path folder = scratch.path() / "models";
        write_pack(folder / "MelSpectrogram.mlmodelc", tessary::bench::stft_log_mel_source("audio"),
                   {{"window", {400}, 1, 0.5}, {"filterbank", {80, 257}, 2, 0.01}},
                   {feature("audio", DataType::float32, {1, 240000}), feature("audio_length", DataType::int32, {1})},
                   {feature("melspectrogram_features", DataType::float32, {1, 80, -1}),
                    feature("mel_length", DataType::int32, {1})});
        const std::vector<PackParameter> layer{
            {"ff1_up", {512, 2048}, 4, 0.04}, {"ff1_down", {2048, 512}, 5, 0.02}, {"w_qkv", {512, 1536}, 6, 0.04},
            {"w_out", {512, 512}, 7, 0.04},   {"pw1", {512, 1024}, 8, 0.04},      {"dw", {512, 1, 9}, 9, 0.3},
            {"pw2", {512, 512}, 10, 0.04},    {"ff2_up", {512, 2048}, 11, 0.04},  {"ff2_down", {2048, 512}, 12, 0.02}};
        std::vector<PackParameter> encoder{{"w_in", {640, 512}, 3, 0.04}, {"head", {512, 1025}, 13, 0.3}};
        const auto count = [](const PackParameter& p) {
            double n = 1;
            for (std::int64_t d : p.shape) n *= static_cast<double>(d);
            return n;
        };
        for (const PackParameter& p : encoder) parameters += count(p);
        for (const PackParameter& p : layer) parameters += kEncoderLayers * count(p);
        encoder.insert(encoder.end(), layer.begin(), layer.end());
        write_pack(folder / "AudioEncoder.mlmodelc", kCtcEncoder, encoder,
                   {feature("melspectrogram_features", DataType::float32, {1, 80, -1}),
                    feature("mel_length", DataType::int32, {1})},
                   {feature("ctc_head_raw_output", DataType::float32, {1, -1, 1025})});
        std::string vocabulary = "{";
        for (std::size_t id = 0; id < pieces.size(); ++id)
            vocabulary += (id == 0 ? "\"" : ", \"") + std::to_string(id) + "\": \"" + pieces[id] + "\"";
        std::ofstream(folder / "vocab.json") << vocabulary << "}";
        auto loaded = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().errorDescription().c_str());
            std::abort();
        }
        models = std::make_shared<const CtcModels>(std::move(*loaded));

        // 40 words over 15 s, each word's tokens sharing its 375 ms evenly.
        const auto tokenizer = CtcTokenizer::load(tokenizerFolder).value();
        for (int w = 0; w < 40; ++w) {
            words.push_back(random_word(random));
            text.append(text.empty() ? "" : " ").append(words.back());
            const std::vector<std::int64_t> ids = tokenizer->encode(words.back());
            const double slot = 0.375 / static_cast<double>(ids.size());
            for (std::size_t t = 0; t < ids.size(); ++t) {
                const double start = 0.375 * w + slot * static_cast<double>(t);
                tokenTimings.push_back({pieces[static_cast<std::size_t>(ids[t])], ids[t], start, start + slot, 0.6F});
            }
        }
        std::normal_distribution<float> noise(0.0F, 0.1F);
        samples.resize(240000);
        for (float& sample : samples) sample = noise(random);
        MultiArray audio = MultiArray::make({1, 240000}, DataType::float32);
        std::copy(samples.begin(), samples.end(), static_cast<float*>(audio.data()));
        melInputs.set("audio", std::move(audio));
        MultiArray length = MultiArray::make({1}, DataType::int32);
        length.set_value(0, 240000);
        melInputs.set("audio_length", std::move(length));
        // The first runs of a TorchScript module are slower (it is optimised as it runs): they are not measured.
        for (int run = 0; run < 2; ++run)
            if (const std::string failure = forwards(); !failure.empty()) {
                std::fprintf(stderr, "%s\n", failure.c_str());
                std::abort();
            }
    }

    // The mel front end and the encoder over the window; an error text, empty on success.
    [[nodiscard]] std::string forwards() const {
        auto mel = models->melSpectrogram.predict(melInputs);
        if (!mel) return mel.error().message;
        FeatureProvider encoderInputs;
        encoderInputs.set("melspectrogram_features", *mel->find("melspectrogram_features"));
        encoderInputs.set("mel_length", *mel->find("mel_length"));
        auto encoded = models->encoder.predict(encoderInputs);
        return encoded ? std::string() : encoded.error().message;
    }

    FeatureProvider melInputs;
};
RescoreSetup& rescore_setup() {
    static RescoreSetup made;
    return made;
}

// `count` terms: one near miss (a letter changed) of every tenth word of the window, then random ones.
CustomVocabularyContext vocabulary_of(const RescoreSetup& setup, int count) {
    std::mt19937 random(static_cast<unsigned>(count));
    std::vector<CustomVocabularyTerm> terms;
    for (std::size_t w = 0; w < setup.words.size() && static_cast<int>(terms.size()) < count; w += 10) {
        std::string nearMiss = setup.words[w];
        nearMiss[random() % nearMiss.size()] = static_cast<char>('a' + random() % 26);
        terms.emplace_back(nearMiss);
    }
    while (static_cast<int>(terms.size()) < count) terms.emplace_back(random_term(random));
    return CustomVocabularyContext(std::move(terms));
}

void Rescore(benchmark::State& state) {
    tessary::bench::set_blas_threads(2);
    RescoreSetup& setup = rescore_setup();
    auto session =
        CtcVocabularyBoostingSession::create(vocabulary_of(setup, static_cast<int>(state.range(0))), setup.models,
                                             CtcVocabularyBoostingSession::itnDefaultConfig(), {});
    if (!session) {
        state.SkipWithError("the session did not load");
        return;
    }
    double forwardSeconds = 0;
    double rescoreSeconds = 0;
    std::vector<double> ratios;
    std::size_t replacements = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const std::string failure = setup.forwards();
        const double forwards = seconds_since(start);
        forwardSeconds += forwards;
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        start = std::chrono::steady_clock::now();
        const auto output = (*session)->rescore(setup.text, setup.tokenTimings, setup.samples);
        const double rescore = seconds_since(start);
        rescoreSeconds += rescore;
        ratios.push_back(rescore / forwards);
        replacements = output ? output->replacements.size() : 0;
    }
    std::ranges::sort(ratios);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["forwards_s"] = forwardSeconds / iterations;
    state.counters["rescore_s"] = rescoreSeconds / iterations;
    state.counters["rescore_per_forwards"] = rescoreSeconds / forwardSeconds;
    state.counters["median_rescore_per_forwards"] = ratios[ratios.size() / 2];  // goal: 1.1 at 100, 1.5 at 1,000
    state.counters["replacements"] = static_cast<double>(replacements);
    state.counters["encoder_params_M"] = setup.parameters / 1e6;
}
BENCHMARK(Rescore)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

}  // namespace

TESSARY_BENCHMARK_MAIN();
