// The audio language model against yardsticks measured in the same iteration, on a pack of real shapes written
// here from TorchScript with seeded weights (layers share one set of weights; hidden size 2,048):
// - 30 s offline through the manager (32 spoken tokens, so 32 words), against its encoder, stage and head
//   predictions alone (the same functions, calls and decode steps, inputs made beforehand). Goal: at most
//   1.15x. The encoder is a conformer of width 512 (four blocks) over the stacked mel frames with a 2,048-wide
//   projection; each backbone stage a feed-forward block 2,048 → 8,192 → 2,048 per position besides its cache
//   writes; the head four 2,048 × 32,768 vocabulary chunks with a top-4 each.
// - The log-mel front end over one hour against the bare products of the basis and the filterbank over the same
//   frames. Goal: at most 1.5x.
// - One live block (0.96 s, nothing spoken) through the manager against its predictions alone: the 12-token
//   encoder call, the two 13-position stage calls and one head call. Goal: at most 1.2x.
// `median_*` is the median of each iteration's ratio, its two measures taken one after the other.
// Run from a Release build:  scripts/bench bench_audio_language_model -- --benchmark_counters_tabular=true
#include "Brenvale/lfm3/lfm3_audio_backbone.hpp"
#include "Brenvale/lfm3/lfm3_audio_log_mel.hpp"
#include "Brenvale/lfm3/lfm3_audio_manager.hpp"
#include "Brenvale/lfm3/lfm3_test_pack.hpp"
#include "Brenvale/lfm3/lfm3_transcription_helpers.hpp"
#include "bench/bench_main.hpp"

#include "bench/asr_bench_support.hpp"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessary::brenvale;
using tessary::bench::BenchFolder;
using tessary::model_runtime::FeatureProvider;
using tessary::model_runtime::Model;
using tessary::model_runtime::ModelState;
using tessary::model_runtime::MultiArray;
using tessary::model_runtime::PackParameter;
namespace fs = std::filesystem;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration's two measures, the operation's and its yardstick's, taken one after the other.
using Measures = std::vector<std::pair<double, double>>;

// "<measured>_s" and "<yardstick>_s" (means) and "median_<measured>_per_<yardstick>".
void report(benchmark::State& state, Measures measures, const std::string& measured, const std::string& yardstick) {
    double operation = 0, reference = 0;
    for (const auto& [a, b] : measures) operation += a, reference += b;
    std::ranges::sort(measures, {}, [](const auto& m) { return m.first / m.second; });
    const auto& middle = measures[measures.size() / 2];
    state.counters[measured + "_s"] = operation / static_cast<double>(measures.size());
    state.counters[yardstick + "_s"] = reference / static_cast<double>(measures.size());
    state.counters["median_" + measured + "_per_" + yardstick] = middle.first / middle.second;
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "bench_audio_language_model: %s\n", what);
    std::abort();
}

// The test pack's sources with real-shape compute added.
tessary::model_runtime::TorchScriptPackSource encoderSource() {
    auto source = lfm3_test::encoderSource();
    std::string text = source.source;
    text.replace(text.find("    return conv"), std::string::npos, "");
    text += "    mel = mel[:, :, 8:]\n" + tessary::bench::conformer_body_source(128, 512, 4) +
            "    emb[0, :, 8:] = torch.matmul(x, self.w_emb)[:, 8:]\n    return conv + 1.0, k + 1.0, v + 1.0, emb\n";
    source.source = text;
    source.parameters = {
        {"w_in", {1024, 512}, 1, 0.03},   {"ff1_up", {512, 2048}, 2, 0.04},   {"ff1_down", {2048, 512}, 3, 0.02},
        {"ff2_up", {512, 2048}, 4, 0.04}, {"ff2_down", {2048, 512}, 5, 0.02}, {"w_qkv", {512, 1536}, 6, 0.04},
        {"w_out", {512, 512}, 7, 0.04},   {"pw1", {512, 1024}, 8, 0.04},      {"dw", {512, 1, 9}, 9, 0.3},
        {"pw2", {512, 512}, 10, 0.04},    {"w_emb", {512, 2048}, 11, 0.04}};
    return source;
}

tessary::model_runtime::TorchScriptPackSource stageSource(bool second) {
    auto source = lfm3_test::stageSource(second);
    std::string text = source.source;
    const std::size_t end = text.rfind("    return h");
    text.replace(end, std::string::npos,
                 "    ffn = torch.matmul(torch.relu(torch.matmul(x[0], self.w_up)), self.w_down)\n"
                 "    h[0, :, 64:] = h[0, :, 64:] + ffn[:, 64:]\n    return h\n");
    source.source = text;
    source.parameters = {{"w_up", {2048, 8192}, second ? 21u : 31u, 0.02},
                         {"w_down", {8192, 2048}, second ? 22u : 32u, 0.01}};
    return source;
}

tessary::model_runtime::TorchScriptPackSource headSource() {
    auto source = lfm3_test::headSource();
    source.source = R"(
def run(self, h: Tensor, rp: Tensor):
    v = h[0, 0, 8:56].reshape(16, 3)
    best = torch.zeros(16)
    for c in range(4):
        top = torch.topk(torch.matmul(h[0, 0], self.w_vocab), 4)
        best[c * 4:(c + 1) * 4] = top[0]
    scores = (v[:, 0] + rp[0, 0, 0:16] + 0.0 * best).reshape(1, 4, 4)
    ids = (v[:, 1] * 1024.0 + v[:, 2]).reshape(1, 4, 4)
    return scores, ids
)";
    source.parameters = {{"w_vocab", {2048, 32768}, 41, 0.02}};
    return source;
}

struct Pack {
    BenchFolder folder{"lfm3-bench"};
    std::unique_ptr<LFM3AudioModels> models;
};

Pack& pack() {
    static Pack* made = [] {
        auto* p = new Pack();
        const fs::path dir = p->folder.path() / "lfm3-audio-2b";
        check(lfm3_test::writePack(dir, false, 1024 * 128), "writing the test pack");
        const auto write = [&](const std::string& name, const tessary::model_runtime::TorchScriptPackSource& source) {
            fs::remove_all(dir / "coreml" / (name + ".mlmodelc"));
            auto written =
                tessary::model_runtime::write_torchscript_pack(dir / "coreml" / (name + ".mlmodelc"), source);
            if (!written) std::fprintf(stderr, "%s\n", written.error().detail.c_str());
            check(static_cast<bool>(written), "writing a real-shape model");
        };
        write("AudioEncoder-fp16", encoderSource());
        write("LFM3-A-C4160-int8b32", stageSource(false));
        write("LFM3-B-C4160-int8b32", stageSource(true));
        write("LFM3-Head-int8b32", headSource());
        auto models = LFM3AudioModels::load(dir, LFM3AudioBackend::coreML, std::nullopt, false,
                                            LFM3AudioComputeUnits::defaultUnits());
        check(static_cast<bool>(models), "loading the pack");
        p->models = std::make_unique<LFM3AudioModels>(std::move(*models));
        return p;
    }();
    return *made;
}

FeatureProvider zeroInputsOf(const Model& model) {
    FeatureProvider inputs;
    for (const auto& [name, array] : zeroInputs(model.description().function)) inputs.set(name, array);
    return inputs;
}

// Times the predictions alone: each function once per call, inputs and states made beforehand.
struct Predictions {
    struct Call {
        Model model;
        FeatureProvider inputs;
        int stage;  // -1: no state
    };
    std::vector<Call> calls;
    std::vector<ModelState> states;
    void add(const Model& model, int stage) { calls.push_back({model, zeroInputsOf(model), stage}); }
    double run() {
        const auto start = std::chrono::steady_clock::now();
        for (Call& call : calls) {
            auto out = call.stage < 0 ? call.model.predict(call.inputs)
                                      : call.model.predict(call.inputs, states[static_cast<std::size_t>(call.stage)]);
            check(static_cast<bool>(out), "a bare prediction");
        }
        return secondsSince(start);
    }
};

const Model& stageModel(int stage, const std::string& function) {
    const auto& coreML = std::get<LFM3AudioModels::CoreML>(pack().models->languageModel);
    const LFM3AudioStageModel& entry = coreML.stages.at(std::to_string(stage) + ":" + function);
    if (const auto* model = std::get_if<Model>(&entry.value)) return *model;
    static std::map<std::string, Model> loaded;
    const std::string key = std::to_string(stage) + ":" + function;
    if (!loaded.contains(key)) loaded.emplace(key, std::get<LFM3AudioStageModel::Loader>(entry.value)().value());
    return loaded.at(key);
}

void addBackboneCall(Predictions& predictions, const std::string& function) {
    predictions.add(stageModel(0, function), 0);
    predictions.add(stageModel(1, function), 1);
}

void OfflineThirtySeconds(benchmark::State& state) {
    auto manager = LFM3AudioManager::create(*pack().models);
    check(static_cast<bool>(manager), "making the manager");
    std::vector<int> tokens(375, 0);
    for (int i = 0; i < 32; ++i) tokens[static_cast<std::size_t>(20 + i * 10)] = 2;
    const std::vector<float> audio = lfm3_test::spoken(tokens);
    // The same predictions: one 375-token encoder call, the prompt's prefill chunks, one decode step per word
    // and one head call per generated id.
    auto tokenizer = LFM3AudioTokenizer::load(pack().models->tokenizerPath).value();
    const auto [prefix, suffix] = lfm3ChatPrompt(std::nullopt);
    const auto promptRows =
        static_cast<std::int64_t>(tokenizer->encode(prefix).size() + 375 + tokenizer->encode(suffix).size());
    Predictions predictions;
    predictions.add(pack().models->encoder.at(375), -1);
    const std::map<std::int64_t, std::string> names = {
        {64, "prefill_64"}, {16, "prefill_16"}, {13, "prefill_13"}, {1, "decode"}};
    for (const LFM3AudioChunk& chunk : LFM3AudioCoreMLBackbone::planChunks(promptRows, {64, 16, 13}, true, 0))
        addBackboneCall(predictions, names.at(chunk.q));
    const Model& head = std::get<LFM3AudioModels::CoreML>(pack().models->languageModel).head;
    predictions.add(head, -1);
    for (int i = 0; i < 32; ++i) {
        addBackboneCall(predictions, "decode");
        predictions.add(head, -1);
    }
    predictions.states.push_back(stageModel(0, "decode").make_state());
    predictions.states.push_back(stageModel(1, "decode").make_state());
    Measures measures;
    std::int64_t words = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = (*manager)->transcribe(audio);
        const double measured = secondsSince(start);
        check(static_cast<bool>(result), "transcribing");
        words = result->tokenCount;
        measures.emplace_back(measured, predictions.run());
    }
    check(words == 32, "32 words");
    report(state, measures, "offline", "predictions");
}
BENCHMARK(OfflineThirtySeconds)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void LogMelOneHour(benchmark::State& state) {
    // Both measures on one BLAS thread, as in a process that has loaded the models (the model runtime then
    // gives every prediction its own core).
    tessary::bench::set_blas_threads(1);
    const LFM3AudioLogMel mel;
    std::vector<float> audio = lfm3_test::spoken(std::vector<int>(45'000, 2));  // one hour
    // The yardstick's frames: one block of 4,096 frames laid out once, multiplied as often as the hour needs.
    constexpr int kFrames = 4096;
    std::vector<float> frames(static_cast<std::size_t>(kFrames) * 400);
    for (int f = 0; f < kFrames; ++f) std::copy_n(audio.begin() + f * 160, 400, frames.begin() + f * 400);
    std::vector<float> spectrum(402 * kFrames), power(201 * kFrames), energies(128 * kFrames);
    const std::int64_t hourFrames = (static_cast<std::int64_t>(audio.size()) - 400) / 160 + 1;
    Measures measures;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const LFM3AudioMelFrames computed = mel.compute(audio);
        const double measured = secondsSince(start);
        check(computed.frames == hourFrames + 1 || computed.frames == hourFrames, "an hour of frames");
        start = std::chrono::steady_clock::now();
        for (std::int64_t done = 0; done < hourFrames; done += kFrames) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, 402, kFrames, 400, 1.0f, mel.basis().data(), 400,
                        frames.data(), 400, 0.0f, spectrum.data(), kFrames);
            for (std::size_t i = 0; i < power.size(); ++i)
                power[i] = spectrum[i] * spectrum[i] + spectrum[power.size() + i] * spectrum[power.size() + i];
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 128, kFrames, 201, 1.0f, mel.filters().data(), 201,
                        power.data(), kFrames, 0.0f, energies.data(), kFrames);
        }
        benchmark::DoNotOptimize(energies.data());
        measures.emplace_back(measured, secondsSince(start));
    }
    report(state, measures, "log_mel", "products");
}
BENCHMARK(LogMelOneHour)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void LiveBlock(benchmark::State& state) {
    auto manager = LFM3AudioManager::create(*pack().models);
    check(static_cast<bool>(manager), "making the manager");
    check(static_cast<bool>((*manager)->startLiveTranscription()), "starting");
    const std::vector<float> block = lfm3_test::spoken(std::vector<int>(12, 0));
    check(static_cast<bool>((*manager)->appendLiveAudio(lfm3_test::spoken(std::vector<int>(13, 0)))), "first block");
    Predictions predictions;
    predictions.add(pack().models->encoder.at(12), -1);
    addBackboneCall(predictions, "prefill_13");
    predictions.add(std::get<LFM3AudioModels::CoreML>(pack().models->languageModel).head, -1);
    predictions.states.push_back(stageModel(0, "decode").make_state());
    predictions.states.push_back(stageModel(1, "decode").make_state());
    Measures measures;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto text = (*manager)->appendLiveAudio(block);
        const double measured = secondsSince(start);
        check(static_cast<bool>(text), "a live block");
        measures.emplace_back(measured, predictions.run());
    }
    (*manager)->cancelLiveTranscription();
    report(state, measures, "live_block", "predictions");
}
BENCHMARK(LiveBlock)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

TESSARY_BENCHMARK_MAIN();
