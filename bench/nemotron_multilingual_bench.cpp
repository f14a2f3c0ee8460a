// The multilingual Nemotron engine on seeded packs of the real shapes (24 encoder layers of width 1,024 sharing
// one weight, caches [1, 24, 56, 1024] and [1, 24, 1024, 8], 14 frames per 1,120 ms chunk, a 2 x 640 LSTM
// prediction network, 13,088-way joints, a batched joint of 4 frames), against yardsticks in the same run:
// - 60 s of speech with 70% blank frames decoded speculatively with the prefetch, against the frame loop
//   without it (goal: at most 0.6x);
// - one chunk step against its model calls alone with inputs made beforehand (goal: at most 1.15x);
// - a rescued 15 s span (the finish that decodes it again) against a plain decode of the same 15 s (1.2x).
// The step calls alone (prediction network, joint, batched joint) turn the first figure into calls: the model
// runtime keeps the 13,088 x 640 weight packed for products of a few rows, so the batched joint's four rows
// read it once, as a joint's one row does, and cost about one joint (the library's general product repacked
// the whole weight on every call, which made it three).
// The packs compute on their seeded weights and then answer by a script: a frame whose mel level is speech
// carries a token (a new one each frame), silence is blank; with prompt 7 an encoder past its second call hears
// nothing, so speech late in a stream decodes as blank and the rescue finds it.
#include "Brenvale/nemotron/streaming_nemotron_multilingual_asr_manager.hpp"
#include "bench/bench_main.hpp"
#include "model-runtime/model.hpp"
#include "model-runtime/pack_writer.hpp"

#include "bench/asr_bench_support.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace tessary::brenvale;
using tessary::model_runtime::DataType;
using tessary::model_runtime::FeatureDescription;
using tessary::model_runtime::FeatureProvider;
using tessary::model_runtime::Model;
using tessary::model_runtime::MultiArray;
using tessary::model_runtime::PackParameter;
using Engine = StreamingNemotronMultilingualAsrManager;

constexpr std::size_t kFrameSamples = 1280;
constexpr std::size_t kChunkSamples = 17920;
constexpr int kShyPrompt = 7;

void writeMultilingualPack(const fs::path& folder, std::string source, std::vector<PackParameter> parameters,
                           std::vector<FeatureDescription> inputs, std::vector<FeatureDescription> outputs) {
    const tessary::model_runtime::TorchScriptPackSource pack{
        std::move(source),
        std::move(parameters),
        {tessary::model_runtime::kPackVersion,
         "torchscript",
         {{"main", "forward", std::move(inputs), std::move(outputs)}}},
        "seeded multilingual benchmark pack"};
    if (!tessary::model_runtime::write_torchscript_pack(folder, pack)) std::abort();
}

// The token rule every joint follows; `code` and `last` are set before it, `pad` indents it.
std::string jointRule(const std::string& pad, const std::string& scores) {
    return pad + "token = 13087\n" + pad + "if code > 0 and code != last:\n" + pad + "    token = code\n" + pad +
           scores + "[token] = " + scores + "[token] + 1000.0\n";
}

struct MultilingualPacks {
    tessary::bench::BenchFolder folder{"nemotron-multilingual-bench"};
    MultilingualPacks() {
        const fs::path f = folder.path();
        std::ofstream(f / "metadata.json") << "{\"lang_tag_token_ids\": []}";
        writeMultilingualPack(
            f / "encoder.mlmodelc", R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor,
            prompt_id: Tensor):
    x = torch.matmul(self.inp, mel[0, :, 9:121:8])
    for i in range(24):
        x = torch.tanh(torch.matmul(self.layer, x))
    proj = torch.matmul(self.wp, x).t().contiguous()
    calls = int(cache_len[0].item())
    shy = int(prompt_id[0].item()) == 7 and calls > 2
    for t in range(14):
        level = float(mel[0, :, 9 + t * 8:17 + t * 8].mean().item())
        code = 0.0
        if level > -8.0 and not shy:
            code = 100.0 + t
        x[0, t] = code
        proj[t, 0] = code
    return x.unsqueeze(0), proj.unsqueeze(0), cache_channel * 1.0, cache_time * 1.0, cache_len + 1
)",
            {{"inp", {1024, 128}, 21, 0.02}, {"layer", {1024, 1024}, 22, 0.03}, {"wp", {640, 1024}, 23, 0.03}},
            {{"mel", DataType::float32, {1, 128, 121}},
             {"mel_length", DataType::int32, {1}},
             {"cache_channel", DataType::float32, {1, 24, 56, 1024}},
             {"cache_time", DataType::float32, {1, 24, 1024, 8}},
             {"cache_len", DataType::int32, {1}},
             {"prompt_id", DataType::int32, {1}}},
            {{"encoded", DataType::float32, {1, 1024, 14}},
             {"encoder_proj", DataType::float32, {1, 14, 640}},
             {"cache_channel_out", DataType::float32, {1, 24, 56, 1024}},
             {"cache_time_out", DataType::float32, {1, 24, 1024, 8}},
             {"cache_len_out", DataType::int32, {1}}});
        writeMultilingualPack(
            f / "decoder.mlmodelc", R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor):
    x = self.emb[int(token[0, 0].item())]
    hs = []
    cs = []
    for layer in range(2):
        gates = torch.matmul(self.wih, x) + torch.matmul(self.whh, h_in[layer, 0])
        i, f, g, o = gates.chunk(4)
        c = torch.sigmoid(f) * c_in[layer, 0] + torch.sigmoid(i) * torch.tanh(g)
        x = torch.sigmoid(o) * torch.tanh(c)
        hs.append(x)
        cs.append(c)
    d = x.clone()
    d[0] = token[0, 0].float()
    return d.reshape(1, 640, 1), torch.stack(hs).unsqueeze(1), torch.stack(cs).unsqueeze(1)
)",
            {{"emb", {13088, 640}, 24, 0.1}, {"wih", {2560, 640}, 25, 0.04}, {"whh", {2560, 640}, 26, 0.04}},
            {{"token", DataType::int32, {1, 1}},
             {"token_length", DataType::int32, {1}},
             {"h_in", DataType::float32, {2, 1, 640}},
             {"c_in", DataType::float32, {2, 1, 640}}},
            {{"decoder_out", DataType::float32, {1, 640, 1}},
             {"h_out", DataType::float32, {2, 1, 640}},
             {"c_out", DataType::float32, {2, 1, 640}}});
        writeMultilingualPack(
            f / "joint.mlmodelc",
            "\ndef forward(self, encoder: Tensor, decoder: Tensor):\n"
            "    code = int(encoder[0, 0, 0].item())\n"
            "    last = int(decoder[0, 0, 0].item())\n"
            "    z = torch.tanh(torch.matmul(self.we, encoder[0, :, 0]) + decoder[0, :, 0])\n"
            "    s = torch.matmul(self.wj, z)\n" +
                jointRule("    ", "s") + "    return s.reshape(1, 1, 1, 13088)\n",
            {{"we", {640, 1024}, 27, 0.03}, {"wj", {13088, 640}, 28, 0.04}},
            {{"encoder", DataType::float32, {1, 1024, 1}}, {"decoder", DataType::float32, {1, 640, 1}}},
            {{"logits", DataType::float32, {1, 1, 1, 13088}}});
        writeMultilingualPack(
            f / "joint_noencproj_batched.mlmodelc",
            "\ndef forward(self, encoder_proj: Tensor, decoder: Tensor):\n"
            "    last = int(decoder[0, 0, 0].item())\n"
            "    z = torch.tanh(encoder_proj[0] + decoder[0, :, 0])\n"
            "    s = torch.matmul(z, self.wj.t())\n"
            "    for r in range(4):\n"
            "        code = int(encoder_proj[0, r, 0].item())\n"
            "        row = s[r]\n" +
                jointRule("        ", "row") + "    return s.reshape(1, 4, 1, 13088)\n",
            {{"wj", {13088, 640}, 28, 0.04}},
            {{"encoder_proj", DataType::float32, {1, 4, 640}}, {"decoder", DataType::float32, {1, 640, 1}}},
            {{"logits", DataType::float32, {1, 4, 1, 13088}}});
        std::ofstream vocabulary(f / "tokenizer.json");
        vocabulary << "{";
        for (int id = 0; id < 13087; ++id) vocabulary << (id ? ", \"" : "\"") << id << "\": \"\\u2581w" << id << "\"";
        vocabulary << ", \"13087\": \"<blank>\"}";
    }
};
MultilingualPacks& multilingual_packs() {
    static MultilingualPacks made;
    return made;
}

// Speech-level noise where `speech` says, silence elsewhere, 80 ms frames.
std::vector<float> frames(const std::vector<bool>& speech, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> sample(0.0f, 0.1f);
    std::vector<float> samples;
    samples.reserve(speech.size() * kFrameSamples);
    for (const bool loud : speech)
        for (std::size_t i = 0; i < kFrameSamples; ++i) samples.push_back(loud ? sample(random) : 0.0f);
    return samples;
}

// 60 s: words of three frames after seven frames of silence, so 70% of the frames are blank.
std::vector<float> minuteOfSpeech() {
    std::vector<bool> speech;
    while (speech.size() < 750)
        for (int i = 0; i < 10; ++i) speech.push_back(i >= 7);
    return frames(speech, 60);
}

void setEnvironment(const char* name, const char* value) {
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

void decodeMinute(benchmark::State& state, bool speculative) {
    setEnvironment("BRENVALE_ENABLE_SMART_SPECULATIVE", speculative ? nullptr : "0");
    setEnvironment("BRENVALE_DISABLE_TRIPLE_STAGE", speculative ? nullptr : "1");
    const std::vector<float> audio = minuteOfSpeech();
    Engine engine;
    if (!engine.loadModels(multilingual_packs().folder.path())) std::abort();
    const auto decode = [&] {
        engine.reset();
        if (!engine.process(audio)) std::abort();
        benchmark::DoNotOptimize(engine.finish().value());
    };
    decode();  // the models' first predictions profile and optimise them
    for (auto _ : state) decode();
    state.counters["realtime_x"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    const Engine::Statistics statistics = engine.statistics();
    // Per decode of the minute: the windows, and where the time of the engine's own stages went (the
    // prefetch's encoder calls are in none of them).
    const double runs = static_cast<double>(state.iterations() + 1);
    state.counters["windows_blank"] = static_cast<double>(statistics.specWindowsAllBlank) / runs;
    state.counters["windows_hit"] = static_cast<double>(statistics.specWindowsHitNonBlank) / runs;
    state.counters["encoder_ms"] = static_cast<double>(statistics.encNanos) / 1e6 / runs;
    state.counters["decode_ms"] = static_cast<double>(statistics.decNanos) / 1e6 / runs;
    setEnvironment("BRENVALE_ENABLE_SMART_SPECULATIVE", nullptr);
    setEnvironment("BRENVALE_DISABLE_TRIPLE_STAGE", nullptr);
}

void MinuteSpeculativeWithPrefetch(benchmark::State& state) { decodeMinute(state, true); }
BENCHMARK(MinuteSpeculativeWithPrefetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void MinuteFrameLoopWithoutPrefetch(benchmark::State& state) { decodeMinute(state, false); }
BENCHMARK(MinuteFrameLoopWithoutPrefetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// One silent chunk through the frame loop: every frame costs one step.
void ChunkStep(benchmark::State& state) {
    setEnvironment("BRENVALE_ENABLE_SMART_SPECULATIVE", "0");
    const std::vector<float> chunk(kChunkSamples, 0.0f);
    Engine engine;
    if (!engine.loadModels(multilingual_packs().folder.path())) std::abort();
    const auto process = [&] {
        if (!engine.process(chunk)) std::abort();
    };
    process();
    for (auto _ : state) process();
    setEnvironment("BRENVALE_ENABLE_SMART_SPECULATIVE", nullptr);
}
BENCHMARK(ChunkStep)->Unit(benchmark::kMillisecond)->UseRealTime();

MultiArray int32Value(std::vector<std::int64_t> shape, std::int64_t value) {
    MultiArray array = MultiArray::make(std::move(shape), DataType::int32);
    array.set_value(0, static_cast<double>(value));
    return array;
}

void ChunkModelCallsAlone(benchmark::State& state) {
    const fs::path f = multilingual_packs().folder.path();
    const Model encoder = Model::load(f / "encoder.mlmodelc").value();
    const Model decoder = Model::load(f / "decoder.mlmodelc").value();
    const Model joint = Model::load(f / "joint.mlmodelc").value();
    FeatureProvider encoderInputs;
    MultiArray mel = MultiArray::make({1, 128, 121}, DataType::float32);
    for (std::int64_t i = 0; i < mel.count(); ++i) static_cast<float*>(mel.data())[i] = -16.6f;
    encoderInputs.set("mel", mel);
    encoderInputs.set("mel_length", int32Value({1}, 121));
    encoderInputs.set("cache_channel", MultiArray::make({1, 24, 56, 1024}, DataType::float32));
    encoderInputs.set("cache_time", MultiArray::make({1, 24, 1024, 8}, DataType::float32));
    encoderInputs.set("cache_len", int32Value({1}, 1));
    encoderInputs.set("prompt_id", int32Value({1}, 101));
    FeatureProvider stepInputs;
    stepInputs.set("token", int32Value({1, 1}, 13087));
    stepInputs.set("token_length", int32Value({1}, 1));
    stepInputs.set("h_in", MultiArray::make({2, 1, 640}, DataType::float32));
    stepInputs.set("c_in", MultiArray::make({2, 1, 640}, DataType::float32));
    const auto process = [&] {
        const FeatureProvider encoded = encoder.predict(encoderInputs).value();
        encoderInputs.set("cache_channel", *encoded.find("cache_channel_out"));
        encoderInputs.set("cache_time", *encoded.find("cache_time_out"));
        encoderInputs.set("cache_len", *encoded.find("cache_len_out"));
        const MultiArray& output = *encoded.find("encoded");
        for (std::int64_t t = 0; t < 14; ++t) {
            MultiArray frame = MultiArray::make({1, 1024, 1}, DataType::float32);
            for (std::int64_t d = 0; d < 1024; ++d)
                static_cast<float*>(frame.data())[d] = static_cast<const float*>(output.data())[d * 14 + t];
            const FeatureProvider predicted = decoder.predict(stepInputs).value();
            FeatureProvider jointInputs;
            jointInputs.set("encoder", frame);
            jointInputs.set("decoder", *predicted.find("decoder_out"));
            benchmark::DoNotOptimize(joint.predict(jointInputs).value());
        }
    };
    process();
    for (auto _ : state) process();
}
BENCHMARK(ChunkModelCallsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three step calls alone, so the speculative figure can be read in calls: a window costs one batched joint
// (and a prediction-network call when the token changed), a frame of the frame loop one decoder and one joint.
void StepCall(benchmark::State& state, const char* package) {
    const Model model = Model::load(multilingual_packs().folder.path() / package).value();
    FeatureProvider inputs;
    const std::string name = package;
    if (name == "decoder.mlmodelc") {
        inputs.set("token", int32Value({1, 1}, 13087));
        inputs.set("token_length", int32Value({1}, 1));
        inputs.set("h_in", MultiArray::make({2, 1, 640}, DataType::float32));
        inputs.set("c_in", MultiArray::make({2, 1, 640}, DataType::float32));
    } else if (name == "joint.mlmodelc") {
        inputs.set("encoder", MultiArray::make({1, 1024, 1}, DataType::float32));
        inputs.set("decoder", MultiArray::make({1, 640, 1}, DataType::float32));
    } else {
        inputs.set("encoder_proj", MultiArray::make({1, 4, 640}, DataType::float32));
        inputs.set("decoder", MultiArray::make({1, 640, 1}, DataType::float32));
    }
    benchmark::DoNotOptimize(model.predict(inputs).value());
    for (auto _ : state) benchmark::DoNotOptimize(model.predict(inputs).value());
}
BENCHMARK_CAPTURE(StepCall, decoder, "decoder.mlmodelc")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(StepCall, joint, "joint.mlmodelc")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(StepCall, batched_joint, "joint_noencproj_batched.mlmodelc")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// 2.24 s of silence, then 14.4 s of speech that stays open until finish (no two silent windows in a row).
std::vector<float> lateSpeech() {
    std::vector<bool> speech(28, false);
    speech.insert(speech.end(), 180, true);
    return frames(speech, 15);
}

// Only the finish is timed: it closes the span that the stream decoded as blank and decodes it again.
void RescuedSpan15s(benchmark::State& state) {
    const std::vector<float> audio = lateSpeech();
    Engine engine;
    if (!engine.loadModels(multilingual_packs().folder.path())) std::abort();
    engine.setPromptId(kShyPrompt);
    std::int64_t rescues = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine.reset();
        if (!engine.process(audio)) std::abort();
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.finish().value());
        rescues += engine.statistics().blankRescueCount;
    }
    if (rescues != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("the span was not rescued");
}
BENCHMARK(RescuedSpan15s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same audio as the rescue decodes (three windows of pre-roll, the speech, padding and a chunk of silence),
// by a fresh stream without lookahead, as the rescue's own chunk steps run.
void PlainDecode15s(benchmark::State& state) {
    setEnvironment("BRENVALE_DISABLE_TRIPLE_STAGE", "1");
    std::vector<bool> speech(3, false);
    speech.insert(speech.end(), 180, true);
    std::vector<float> audio = frames(speech, 15);
    audio.resize((audio.size() + kChunkSamples - 1) / kChunkSamples * kChunkSamples + kChunkSamples, 0.0f);
    Engine engine;
    if (!engine.loadModels(multilingual_packs().folder.path())) std::abort();
    engine.setPromptId(kShyPrompt);
    for (auto _ : state) {
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
        if (!engine.process(audio)) std::abort();
    }
    setEnvironment("BRENVALE_DISABLE_TRIPLE_STAGE", nullptr);
}
BENCHMARK(PlainDecode15s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

TESSARY_BENCHMARK_MAIN();
