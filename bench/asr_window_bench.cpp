// One 15 s window through the recognition core on packs of the real model shapes, at 1, 2 and 8 BLAS threads:
// the whole window (preprocessor, encoder, token-and-duration decode) against the encoder forward alone in the
// same iteration. Goal: window / encoder at most 1.3 at 2 threads (the decode adds little to the encoder).
// `window_per_encoder` sums every iteration; `median_window_per_encoder` is the median of each iteration's
// ratio, its two measures taken one after the other, so a busy machine's swings move it less.
//
// The packs are written here from TorchScript with seeded weights: an STFT log-mel preprocessor (512 / 160 /
// 400, 128 mels; its filterbank's weights taken positive, since a negative mel energy would make every later
// value not a number), a 24-layer conformer-style encoder of width 1,024 (8x frame stacking, feed-forward 4,096,
// 8-head self-attention, gated depthwise convolution of width 9) whose layers share one set of weights (the
// compute of the real encoder at a fraction of its memory), a 2 x 640 LSTM prediction network and a 640-wide
// joint with token and duration heads that speaks at speech's rate (a random joint emits several times more,
// and its decode then costs more than real speech's).
// Run from a Release build:  build-release/bench/bench_asr_window --benchmark_counters_tabular=true
#include "Brenvale/asr/asr_manager.hpp"
#include "bench/bench_main.hpp"
#include "model-runtime/model.hpp"
#include "model-runtime/pack_writer.hpp"

#include "bench/asr_bench_support.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

using namespace tessary::brenvale;
using tessary::model_runtime::DataType;
using tessary::model_runtime::FeatureProvider;
using tessary::model_runtime::MultiArray;

const std::string kEncoder = R"(
def forward(self, mel: Tensor, mel_length: Tensor):)" +
                             tessary::bench::conformer_body_source(128, 1024, 24) + R"(
    # The frame's position, for the joint's speaking rule.
    position = torch.arange(frames, dtype=x.dtype).unsqueeze(1)
    x = torch.cat([position, x[:, 1:]], 1)
    return x.t().unsqueeze(0), torch.div(mel_length, 8, rounding_mode='floor')
)";

const char* const kDecoder = R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor):
    x = self.embed[int(targets[0, 0].item())].unsqueeze(0)
    gates = torch.matmul(x, self.w_ih0) + torch.matmul(h_in[0], self.w_hh0)
    i, f, g, o = gates.chunk(4, 1)
    c0 = torch.sigmoid(f) * c_in[0] + torch.sigmoid(i) * torch.tanh(g)
    h0 = torch.sigmoid(o) * torch.tanh(c0)
    gates = torch.matmul(h0, self.w_ih1) + torch.matmul(h_in[1], self.w_hh1)
    i, f, g, o = gates.chunk(4, 1)
    c1 = torch.sigmoid(f) * c_in[1] + torch.sigmoid(i) * torch.tanh(g)
    h1 = torch.sigmoid(o) * torch.tanh(c1)
    return h1.t().unsqueeze(0), torch.stack([h0, h1]), torch.stack([c0, c1])
)";

// The joint computes its full projections and heads on every frame, as a real one does, and speaks at speech's
// rate, about 2.5 tokens a second: on every fifth encoder frame (12.5 frames a second), found by the position the
// encoder writes into the first component of each frame, else blank, one frame on either way. A rule by position
// gives the same 37 tokens in every window, where one by the frames' values (noise, nearly alike) swings with
// them. A joint that never speaks would be worse: the window is then decoded again.
const char* const kJoint = R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor):
    hidden = torch.relu(torch.matmul(encoder_step[0, :, 0], self.enc_proj) + torch.matmul(decoder_step[0, :, 0], self.dec_proj))
    logits = torch.matmul(hidden, self.out)
    probs = torch.softmax(logits[:8193], dim=0)
    best = torch.max(probs[:8192], dim=0)
    speak = torch.remainder(encoder_step[0, 0, 0], 5.0) == 2.0
    token = torch.where(speak, best[1], torch.full_like(best[1], 8192))
    probability = torch.where(speak, best[0], probs[8192])
    duration = torch.argmax(logits[8193:]) * 0 + 1
    return token.reshape(1, 1, 1), probability.reshape(1, 1, 1), duration.reshape(1, 1, 1)
)";

using tessary::bench::feature;
using tessary::bench::write_pack;

struct WindowPacks {
    tessary::bench::BenchFolder scratch{"asr-window-bench"};
    const std::filesystem::path& folder = scratch.path();
    std::optional<AsrModels> models;
    WindowPacks() {
        tessary::model_runtime::configure_prediction_threads(1);
        const std::filesystem::path models_folder = folder / "models";
        write_pack(models_folder / "Preprocessor.mlmodelc", tessary::bench::stft_log_mel_source("audio_signal"),
                   {{"window", {400}, 1, 0.5}, {"filterbank", {128, 257}, 2, 0.01}},
                   {feature("audio_signal", DataType::float32, {1, -1}), feature("audio_length", DataType::int32, {1})},
                   {feature("mel", DataType::float32, {1, 128, -1}), feature("mel_length", DataType::int32, {1})});
        write_pack(
            models_folder / "Encoder.mlmodelc", kEncoder,
            {{"w_in", {1024, 1024}, 3, 0.03},
             {"ff1_up", {1024, 4096}, 4, 0.03},
             {"ff1_down", {4096, 1024}, 5, 0.015},
             {"w_qkv", {1024, 3072}, 6, 0.03},
             {"w_out", {1024, 1024}, 7, 0.03},
             {"pw1", {1024, 2048}, 8, 0.03},
             {"dw", {1024, 1, 9}, 9, 0.3},
             {"pw2", {1024, 1024}, 10, 0.03},
             {"ff2_up", {1024, 4096}, 11, 0.03},
             {"ff2_down", {4096, 1024}, 12, 0.015}},
            {feature("mel", DataType::float32, {1, 128, -1}), feature("mel_length", DataType::int32, {1})},
            {feature("encoder", DataType::float32, {1, 1024, -1}), feature("encoder_length", DataType::int32, {1})});
        write_pack(
            models_folder / "Decoder.mlmodelc", kDecoder,
            {{"embed", {8193, 640}, 13, 0.1},
             {"w_ih0", {640, 2560}, 14, 0.04},
             {"w_hh0", {640, 2560}, 15, 0.04},
             {"w_ih1", {640, 2560}, 16, 0.04},
             {"w_hh1", {640, 2560}, 17, 0.04}},
            {feature("targets", DataType::int32, {1, 1}), feature("target_length", DataType::int32, {1}),
             feature("h_in", DataType::float32, {2, 1, 640}), feature("c_in", DataType::float32, {2, 1, 640})},
            {feature("decoder", DataType::float32, {1, 640, 1}), feature("h_out", DataType::float32, {2, 1, 640}),
             feature("c_out", DataType::float32, {2, 1, 640})});
        write_pack(
            models_folder / "JointDecisionv3.mlmodelc", kJoint,
            {{"enc_proj", {1024, 640}, 18, 0.03}, {"dec_proj", {640, 640}, 19, 0.04}, {"out", {640, 8198}, 20, 0.05}},
            {feature("encoder_step", DataType::float32, {1, 1024, 1}),
             feature("decoder_step", DataType::float32, {1, 640, 1})},
            {feature("token_id", DataType::int32, {1, 1, 1}), feature("token_prob", DataType::float32, {1, 1, 1}),
             feature("duration", DataType::int32, {1, 1, 1})});
        std::string vocabulary = "[";
        for (int id = 0; id < 8192; ++id) vocabulary += (id ? ",\"" : "\"") + ("\u2581w" + std::to_string(id)) + "\"";
        std::ofstream(models_folder / "parakeet_vocab.json") << vocabulary << "]";
        auto loaded = AsrModels::loadLocal(models_folder, AsrModelVersion::ultra);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().errorDescription().c_str());
            std::abort();
        }
        models = std::move(loaded).value();
    }
    ~WindowPacks() { models.reset(); }  // before the folder goes
};
WindowPacks& window_packs() {
    static WindowPacks made;
    return made;
}

using tessary::bench::seconds_since;

void WindowDecode(benchmark::State& state) {
    tessary::bench::set_blas_threads(static_cast<int>(state.range(0)));
    const AsrModels& models = *window_packs().models;
    std::mt19937 random(25);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> samples(240000);
    for (float& sample : samples) sample = noise(random);
    // The encoder's input, made once, for the encoder-alone measure.
    const FeatureProvider preprocessed =
        models.preprocessor.predict(AsrManager::makePreprocessorInput(samples, 240000, false).value()).value();
    AsrManager manager(ASRConfig::defaultConfig(), models);
    double encoderSeconds = 0;
    double windowSeconds = 0;
    std::vector<double> ratios;
    std::size_t tokens = 0;
    for (auto _ : state) {
        const auto encoderStart = std::chrono::steady_clock::now();
        auto encoded = models.encoder->predict(preprocessed);
        const double encoder = seconds_since(encoderStart);
        encoderSeconds += encoder;
        if (!encoded) {
            state.SkipWithError(encoded.error().message.c_str());
            return;
        }
        TdtDecoderState decoderState = TdtDecoderState::make(2);
        const auto windowStart = std::chrono::steady_clock::now();
        auto result = manager.transcribe(samples, decoderState);
        const double window = seconds_since(windowStart);
        windowSeconds += window;
        ratios.push_back(window / encoder);
        if (!result) {
            state.SkipWithError(result.error().errorDescription().c_str());
            return;
        }
        tokens = result->tokenTimings ? result->tokenTimings->size() : 0;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["window_s"] = windowSeconds / iterations;
    state.counters["encoder_s"] = encoderSeconds / iterations;
    state.counters["window_per_encoder"] = windowSeconds / encoderSeconds;
    std::ranges::sort(ratios);
    state.counters["median_window_per_encoder"] = ratios[ratios.size() / 2];
    state.counters["realtime_x"] = 15.0 * iterations / windowSeconds;
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["tokens_per_s"] = static_cast<double>(tokens) / 15.0;  // speech: about 2.5
}
BENCHMARK(WindowDecode)
    ->ArgName("blas_threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

TESSARY_BENCHMARK_MAIN();
