// The auxiliary audio models against yardsticks measured in the same iteration, on packs of real shapes
// written here from TorchScript with seeded weights:
// - Voice activity over one hour (speech bursts in quiet noise) through the manager, against the same chunks'
//   preprocessor and scorer predictions alone (inputs made beforehand). Goal: at most 1.1x. The preprocessor
//   is an STFT log-mel front end (FFT 512, hop 160, window 400, 80 mels) with five frames stacked to 400
//   values; the scorer four memory blocks of width 140 (projections through 250, a 20-frame depthwise memory)
//   with 248 outputs, on the four frame buckets.
// - The 16 ms enhancer over 60 s fed in 16 ms pieces through a stream, against its 3,750 predictions alone
//   with the states fed back. Goal: at most 1.3x; `rtf` is the stream's seconds per second of audio. The
//   network takes 512-sample windows of both signals, two gated recurrent layers of 512 and a 256-value mask
//   (about 3.8 M parameters), its output one call late.
// - A 10 s speaker embedding against its two predictions alone. Goal: at most 1.1x. The preprocessor is the
//   log-mel front end, the network five dilated convolution layers of 512 to 1,536 channels, mean and
//   deviation pooling and a 192-value projection.
// - Scoring 32 options against the prediction alone. Goal: at most 1.2x. The scorer embeds bytes in 256
//   values, two residual feed-forward layers of 1,024 over the 224 context and 3,072 option tokens, and a
//   bilinear score of the pooled option against the pooled context.
// `median_*` is the median of each iteration's ratio, its two measures taken one after the other, so a busy
// machine's swings move it less.
// Run from a Release build:  scripts/bench bench_auxiliary_audio -- --benchmark_counters_tabular=true
#include "Brenvale/auxiliary/camp_plus.hpp"
#include "Brenvale/auxiliary/cua_s1_forms.hpp"
#include "Brenvale/auxiliary/fsmn_vad.hpp"
#include "Brenvale/auxiliary/local_vqe_manager.hpp"
#include "Brenvale/auxiliary/local_vqe_stream.hpp"
#include "bench/bench_main.hpp"
#include "model-runtime/model.hpp"
#include "model-runtime/pack_writer.hpp"

#include "bench/asr_bench_support.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tessary::brenvale;
using tessary::bench::BenchFolder;
using tessary::bench::feature;
using tessary::bench::write_pack;
using tessary::model_runtime::DataType;
using tessary::model_runtime::FeatureProvider;
using tessary::model_runtime::Model;
using tessary::model_runtime::MultiArray;
using tessary::model_runtime::PackParameter;
namespace fs = std::filesystem;

using tessary::bench::PairedTimes;
using tessary::bench::seconds_since;

// Prints the pack's path and the loader's detail, then ends the whole process. It takes no
// benchmark state, so it can't skip a single benchmark the way the functions below do with
// SkipWithError.
Model load_or_abort(const fs::path& pack) {
    auto model = Model::load(pack);
    if (!model) {
        std::fprintf(stderr, "%s: %s\n", pack.c_str(), model.error().detail.c_str());
        std::abort();
    }
    // `*model` is an lvalue, so returning it without the move would ask for a copy of the loaded
    // model.
    return std::move(*model);
}

// Speech-like bursts of 5 s every 20 s at level 0.3 in noise at 0.001.
std::vector<float> bursts(std::size_t samples, unsigned seed) {
    // A fixed seed gives every iteration, and the measured and yardstick sides alike, the same
    // sound. Callers pass different seeds where two signals must differ, as the enhancer's
    // microphone and reference do.
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0F, 1.0F);
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        // Integer division turns the sample index into whole seconds, and the remainder places it
        // in the 20 s cycle. Sample 400,000 is in second 25, 25 % 20 = 5, so it is loud; sample
        // 480,000 is in second 30, remainder 10, so it is quiet again.
        const bool speech = (i / 16000) % 20 >= 5 && (i / 16000) % 20 < 10;
        audio[i] = noise(random) * (speech ? 0.3F : 0.001F);
    }
    return audio;
}

// The shape decides how much is read: {1, 256} copies 256 floats, so `values` must point to at
// least the product of the dimensions. The array holds its own copy, which lets callers pass a
// buffer that dies at the end of a loop pass.
MultiArray floats(const std::vector<std::int64_t>& shape, const float* values) {
    MultiArray array = MultiArray::make(shape, DataType::float32);
    std::memcpy(array.data(), values, static_cast<std::size_t>(array.count()) * sizeof(float));
    return array;
}

// The log-mel front end over a waveform in 16-bit scale, frames as rows: [frames, 80].
constexpr const char* kLogMelMethod = R"(
def log_mel(self, waveform: Tensor) -> Tensor:
    x = waveform[0] / 32768.0
    spec = torch.stft(x, 512, hop_length=160, win_length=400, window=self.window, center=False, return_complex=True)
    power = spec.abs().pow(2.0)
    return torch.log(torch.matmul(self.filterbank.abs(), power) + 1e-6).t()
)";

// The names are those the script reads as `self.window` and `self.filterbank`. An FFT of 512
// yields 512 / 2 + 1 = 257 bins, so an 80 x 257 filterbank times [257, frames] gives [80, frames],
// which the script then transposes. The script takes the filterbank's absolute value and adds
// 1e-6, which keeps the logarithm's argument above zero whatever the weights' signs.
std::vector<PackParameter> log_mel_parameters() {
    return {{"window", {400}, 1, 0.5}, {"filterbank", {80, 257}, 2, 0.05}};
}

// --- Voice activity -------------------------------------------------------------------------------------------

void write_fsmn(const fs::path& folder) {
    // An uncentred STFT needs a full 512 samples, so a shorter waveform returns zero frames
    // instead of failing. Otherwise the first and last frames are each repeated twice, so that
    // windows of five come out one per frame: 3 frames become 7 rows, and 7 - 5 + 1 = 3 windows.
    // `unfold` puts the window dimension last, and the transpose restores frame order before the
    // five rows of 80 are flattened to 400.
    write_pack(folder / "FsmnVadPreprocessor.mlmodelc", std::string(kLogMelMethod) + R"(
def forward(self, waveform: Tensor):
    if waveform.size(1) < 512:
        return torch.zeros(1, 0, 400)
    fbank = self.log_mel(waveform)
    t = fbank.size(0)
    padded = torch.cat([fbank[:1].expand(2, 80), fbank, fbank[-1:].expand(2, 80)])
    return padded.unfold(0, 5, 1).transpose(1, 2).reshape(1, t, 400)
)",
               log_mel_parameters(), {feature("waveform", DataType::float32, {1, -1})},
               {feature("features", DataType::float32, {1, -1, 400})});
    tessary::model_runtime::EnumeratedShapes buckets;
    // The scorer declares a closed list of input lengths, taken from the manager's own constant so
    // the pack and its user can't disagree. The voice benchmark picks its yardstick inputs from
    // the same list.
    for (std::int64_t b : FsmnVad::kFrameBuckets) buckets.shapes.push_back({1, b, 400});
    // A kernel of 20 with 10 zeros on both sides gives b + 20 - 20 + 1 = b + 1 outputs, 513 for
    // 512 frames, so the slice `[:b]` drops the extra one; without it the sum with `x` would not
    // line up. Each block adds its projection and its memory to its input, so the width must stay
    // 140 throughout.
    const std::string scorer = R"(
def forward(self, feats: Tensor):
    b = feats.size(1)
    x = torch.relu(torch.matmul(feats[0], self.w_in))
    for i in range(4):
        h = torch.relu(torch.matmul(x, self.w_up[i]))
        p = torch.matmul(h, self.w_down[i])
        m = torch.conv1d(p.t().unsqueeze(0), self.memory[i], padding=10, groups=140)[0, :, :b].t()
        x = x + p + m
    return torch.softmax(torch.matmul(x, self.w_out), dim=1).unsqueeze(0)
)";
    // The leading 4 of `w_up`, `w_down` and `memory` is the block index used in the script's loop,
    // so changing the number of blocks means changing both. The sizes chain as 400 to 140, 140 to
    // 250 and back in each block, then 140 to 248. In `memory`, the 1 is the single input channel
    // per group that 140 groups over 140 channels require.
    const tessary::model_runtime::TorchScriptPackSource pack{scorer,
                                                             {{"w_in", {400, 140}, 3, 0.05},
                                                              {"w_up", {4, 140, 250}, 4, 0.085},
                                                              {"w_down", {4, 250, 140}, 5, 0.063},
                                                              {"memory", {4, 140, 1, 20}, 6, 0.05},
                                                              {"w_out", {140, 248}, 7, 0.085}},
                                                             {1,
                                                              "torchscript",
                                                              {{"main",
                                                                "forward",
                                                                {{"feats", DataType::float32, {1, 512, 400}, buckets}},
                                                                {feature("scores", DataType::float32, {1, -1, 248})}}}},
                                                             "real-shape benchmark pack"};
    if (!tessary::model_runtime::write_torchscript_pack(folder / "FsmnVad.mlmodelc", pack)) std::abort();
}

// Times `detect` on the whole hour, then the bare predictions that the same chunks need. The
// yardstick is fair only while the chunk list built here matches the manager's own division, so a
// change to the manager's chunking has to be repeated here.
void VoiceActivityOneHour(benchmark::State& state) {
    BenchFolder folder("bench-fsmn");
    write_fsmn(folder.path());
    auto models = FsmnVadModels::load(folder.path());
    if (!models) {
        state.SkipWithError(models.error().errorDescription().c_str());
        return;
    }
    // The manager gets the models as an lvalue because the yardstick below runs predictions on the
    // same pair.
    FsmnVadManager manager(*models);
    const std::vector<float> audio = bursts(std::size_t{3600} * 16000, 11);

    // The manager's chunks: each after the first starts two frames before the last one scored.
    const std::int64_t framesPerChunk = 1 + (FsmnVad::kChunkSamples - 512) / 160;
    const std::int64_t step = (framesPerChunk - FsmnVad::kOverlapFrames) * FsmnVad::kFrameSamples;
    std::vector<MultiArray> waveforms;
    for (std::int64_t start = 0; start < std::ssize(audio); start += step) {
        // The last chunk is cut to what remains, so its waveform can be shorter than the others
        // and may fall into a smaller bucket.
        const std::int64_t length = std::min(FsmnVad::kChunkSamples, std::ssize(audio) - start);
        std::vector<float> scaled(audio.begin() + start, audio.begin() + start + length);
        // The preprocessor script divides by 32,768, so it expects samples in 16-bit scale.
        // Scaling here keeps that work out of the yardstick's time.
        for (float& sample : scaled) sample *= FsmnVad::kWaveformScale;
        waveforms.push_back(floats({1, length}, scaled.data()));
        // Chunks overlap, so a further start could still lie inside the audio after a chunk has
        // reached its end. Stopping here avoids an extra chunk made up wholly of samples already
        // covered.
        if (start + length == std::ssize(audio)) break;
    }
    std::vector<MultiArray> buckets;
    for (const MultiArray& waveform : waveforms) {
        FeatureProvider in;
        in.set("waveform", waveform);
        // Asks the preprocessor itself for the frame count, so the bucket follows from what the
        // pack really returns and not from a second formula.
        const std::int64_t frames = models->preprocessor.predict(in)->find("features")->shape()[1];
        // Takes the first bucket that holds the frames, which is the smallest one as long as the
        // constant lists them in ascending order.
        const std::int64_t bucket =
            *std::ranges::find_if(FsmnVad::kFrameBuckets, [&](std::int64_t b) { return b >= frames; });
        // Only the shape is matched: no features are copied in, so filling and padding a bucket
        // count as the manager's overhead and not as the yardstick's.
        buckets.push_back(MultiArray::make({1, bucket, 400}, DataType::float32));
    }

    PairedTimes times;
    std::size_t segments = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto found = manager.detect(audio);
        // The clock is read before the result is checked, so error handling and counting stay
        // outside the measured time.
        const double managed = seconds_since(start);
        if (!found) {
            state.SkipWithError(found.error().errorDescription().c_str());
            return;
        }
        segments = found->size();
        start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < waveforms.size(); ++i) {
            FeatureProvider in;
            in.set("waveform", waveforms[i]);
            // Without this the result would be unused, and the compiler would be free to drop
            // whatever work it could prove has no effect.
            benchmark::DoNotOptimize(models->preprocessor.predict(in));
            FeatureProvider feats;
            feats.set("feats", buckets[i]);
            benchmark::DoNotOptimize(models->scorer.predict(feats));
        }
        const double alone = seconds_since(start);
        times.add(managed, alone);
    }
    times.report(state, "detect", "predictions");  // goal: at most 1.1
    state.counters["chunks"] = static_cast<double>(waveforms.size());
    // The input has 3,600 / 20 = 180 bursts, but the weights are seeded and untrained, so this
    // count says nothing about detection quality and need not come near 180.
    state.counters["segments"] = static_cast<double>(segments);
}
// Each iteration handles the hour twice, once per side, so the count is fixed at three instead of
// being left to the library to choose. Real time is reported because the paired measures are
// wall-clock times as well.
BENCHMARK(VoiceActivityOneHour)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// --- Enhancer -------------------------------------------------------------------------------------------------

constexpr const char* kEnhancer = R"(
def gru(self, x: Tensor, h: Tensor, wx: Tensor, wh: Tensor) -> Tensor:
    gx = torch.matmul(x, wx)
    gh = torch.matmul(h, wh)
    r = torch.sigmoid(gx[:, :512] + gh[:, :512])
    z = torch.sigmoid(gx[:, 512:1024] + gh[:, 512:1024])
    n = torch.tanh(gx[:, 1024:] + r * gh[:, 1024:])
    return (1.0 - z) * n + z * h

def forward(self, mic: Tensor, ref: Tensor, in_ctx: Tensor, in_delay: Tensor, in_h1: Tensor, in_h2: Tensor):
    window = torch.cat([in_ctx[:, :256], mic, in_ctx[:, 256:], ref], dim=1)
    x = torch.tanh(torch.matmul(window, self.w_in))
    h1 = self.gru(x, in_h1, self.w1x, self.w1h)
    h2 = self.gru(h1, in_h2, self.w2x, self.w2h)
    cleaned = mic * torch.sigmoid(torch.matmul(h2, self.w_out))
    return in_delay, torch.cat([mic, ref], dim=1), cleaned, h1, h2
)";

// The script returns a tuple, and its order must be that of the declared outputs: the old
// `in_delay` leaves as `enhanced` while the fresh `cleaned` becomes `out_delay`, which makes the
// one-call lag. The context holds the previous microphone piece, then the previous reference
// piece, so a window is 256 + 256 for each signal, 1,024 in all. The 1,536 columns are three
// gates' worth of 512, sliced apart in `gru`.
void write_enhancer(const fs::path& pack) {
    write_pack(pack, kEnhancer,
               {{"w_in", {1024, 512}, 21, 0.03},
                {"w1x", {512, 1536}, 22, 0.044},
                {"w1h", {512, 1536}, 23, 0.044},
                {"w2x", {512, 1536}, 24, 0.044},
                {"w2h", {512, 1536}, 25, 0.044},
                {"w_out", {512, 256}, 26, 0.044}},
               {feature("mic", DataType::float32, {1, 256}), feature("ref", DataType::float32, {1, 256}),
                feature("in_ctx", DataType::float32, {1, 512}), feature("in_delay", DataType::float32, {1, 256}),
                feature("in_h1", DataType::float32, {1, 512}), feature("in_h2", DataType::float32, {1, 512})},
               {feature("enhanced", DataType::float32, {1, 256}), feature("out_ctx", DataType::float32, {1, 512}),
                feature("out_delay", DataType::float32, {1, 256}), feature("out_h1", DataType::float32, {1, 512}),
                feature("out_h2", DataType::float32, {1, 512})});
}

void EnhancerRealtimeOneMinute(benchmark::State& state) {
    BenchFolder folder("bench-localvqe");
    const LocalVqeConfig config{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms,
                                tessary::model_runtime::ComputeUnits::cpu_only};
    // The file name comes from the configuration, so the pack lands where the manager will look,
    // and the yardstick model loaded below reads the same file.
    write_enhancer(folder.path() / config.modelFile());
    auto manager = LocalVqeManager::loadFrom(config, folder.path());
    if (!manager) {
        state.SkipWithError(manager.error().errorDescription().c_str());
        return;
    }
    const Model model = load_or_abort(folder.path() / config.modelFile());
    // 960,000 samples divide evenly into 3,750 pieces of 256. The loop's `subspan(at, 256)`
    // depends on this, since it always asks for a full piece.
    constexpr std::size_t kSamples = 60 * 16000;
    const std::vector<float> mic = bursts(kSamples, 12);
    const std::vector<float> reference = bursts(kSamples, 13);

    PairedTimes times;
    for (auto _ : state) {
        // A fresh stream for each iteration, made before the clock starts, so no recurrent state
        // or pending audio carries over from the previous one.
        auto stream = (*manager)->makeStream();
        auto start = std::chrono::steady_clock::now();
        std::size_t returned = 0;
        for (std::size_t at = 0; at < kSamples; at += 256) {
            auto enhanced = (*stream)->enhance(std::span(mic).subspan(at, 256), std::span(reference).subspan(at, 256));
            if (!enhanced) {
                state.SkipWithError(enhanced.error().errorDescription().c_str());
                return;
            }
            returned += enhanced->size();
        }
        // The network's output runs one call late, so the stream's tail is collected by the flush,
        // which is timed as part of the stream's work. Pieces and flush together must return as
        // many samples as went in, or the ratio would compare unequal jobs.
        returned += (*stream)->flush()->size();
        const double streamed = seconds_since(start);
        if (returned != kSamples) state.SkipWithError("the stream returned another count");

        // Every yardstick call gets the first 256 samples of both signals. The network does the
        // same operations whatever the values, so cutting new pieces would only add copying to the
        // time.
        const MultiArray micInput = floats({1, 256}, mic.data());
        const MultiArray refInput = floats({1, 256}, reference.data());
        // The names lack their prefixes because the loop adds `in_` for the inputs and `out_` for
        // the outputs. A new state in the pack must follow that pairing and be listed here with
        // its shape.
        std::vector<std::pair<std::string, MultiArray>> states = {
            {"ctx", MultiArray::make({1, 512}, DataType::float32)},
            {"delay", MultiArray::make({1, 256}, DataType::float32)},
            {"h1", MultiArray::make({1, 512}, DataType::float32)},
            {"h2", MultiArray::make({1, 512}, DataType::float32)}};
        start = std::chrono::steady_clock::now();
        for (std::size_t call = 0; call < kSamples / 256; ++call) {
            FeatureProvider in;
            in.set("mic", micInput);
            in.set("ref", refInput);
            for (const auto& [name, value] : states) in.set("in_" + name, value);
            auto out = model.predict(in);
            // Each output state becomes the next call's input, so the calls form a chain as they
            // do in a stream, and the feedback's cost is counted on the yardstick's side too.
            for (auto& [name, value] : states) value = *out->find("out_" + name);
            benchmark::DoNotOptimize(out->find("enhanced"));
        }
        const double alone = seconds_since(start);
        times.add(streamed, alone);
    }
    times.report(state, "stream", "predictions");  // goal: at most 1.3
    // The mean seconds of the streamed side over 60 s of audio: 0.6 s would give 0.01, and
    // anything below 1 keeps up with real time.
    state.counters["rtf"] = times.measuredMean(state) / 60.0;
}
BENCHMARK(EnhancerRealtimeOneMinute)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// --- Speaker embedding ----------------------------------------------------------------------------------------

void write_camp_plus(const fs::path& folder) {
    // The same front end as for voice activity but without the stacking: one row of 80 per frame,
    // with a batch dimension added in front.
    write_pack(folder / "CamPlusPreprocessor_v2.mlmodelc", std::string(kLogMelMethod) + R"(
def forward(self, waveform: Tensor):
    return self.log_mel(waveform).unsqueeze(0)
)",
               log_mel_parameters(), {feature("waveform", DataType::float32, {1, -1})},
               {feature("features", DataType::float32, {1, -1, 80})});
    // Each convolution keeps the number of frames: kernel 5 with padding 2, and kernel 3 with
    // padding equal to its dilation. Mean and deviation over time then give 1,536 + 1,536 = 3,072
    // values for any length of sound, which is the row count `w_out` needs.
    write_pack(folder / "CamPlusPlus_v2.mlmodelc", R"(
def forward(self, feats: Tensor):
    x = feats[0].t().unsqueeze(0)
    x = torch.relu(torch.conv1d(x, self.c1, padding=2))
    x = torch.relu(torch.conv1d(x, self.c2, padding=2, dilation=2))
    x = torch.relu(torch.conv1d(x, self.c3, padding=3, dilation=3))
    x = torch.relu(torch.conv1d(x, self.c4, padding=4, dilation=4))
    x = torch.relu(torch.conv1d(x, self.c5))
    stats = torch.cat([x.mean(dim=2), x.std(dim=2)], dim=1)
    return torch.matmul(stats, self.w_out)
)",
               {{"c1", {512, 80, 5}, 31, 0.05},
                {"c2", {512, 512, 3}, 32, 0.025},
                {"c3", {512, 512, 3}, 33, 0.025},
                {"c4", {512, 512, 3}, 34, 0.025},
                {"c5", {1536, 512, 1}, 35, 0.044},
                {"w_out", {3072, 192}, 36, 0.018}},
               {feature("feats", DataType::float32, {1, -1, 80})}, {feature("embedding", DataType::float32, {1, 192})});
}

void SpeakerEmbeddingTenSeconds(benchmark::State& state) {
    BenchFolder folder("bench-campplus");
    write_camp_plus(folder.path());
    auto models = CampPlusModels::load(folder.path());
    if (!models) {
        state.SkipWithError(models.error().errorDescription().c_str());
        return;
    }
    CampPlusEmbedder embedder(*models);
    std::vector<float> audio = bursts(160000, 14);
    std::vector<float> scaled = audio;
    // The embedder is given `audio` at unit scale, while the bare preprocessor needs 16-bit scale,
    // so the yardstick has its own scaled copy made in advance.
    for (float& sample : scaled) sample *= 32768.0F;
    const MultiArray waveform = floats({1, 160000}, scaled.data());
    FeatureProvider preprocessorInputs;
    preprocessorInputs.set("waveform", waveform);
    // Computed once, before timing: 10 s give 1 + (160,000 - 512) / 160 = 997 frames. The
    // yardstick still runs the preprocessor in each iteration for its time, but feeds the network
    // these stored features.
    const MultiArray features = *models->preprocessor.predict(preprocessorInputs)->find("features");

    PairedTimes times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto embedding = embedder.embed(std::span<const float>(audio));
        const double embedded = seconds_since(start);
        if (!embedding) {
            state.SkipWithError(embedding.error().errorDescription().c_str());
            return;
        }
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(models->preprocessor.predict(preprocessorInputs));
        FeatureProvider networkInputs;
        networkInputs.set("feats", features);
        benchmark::DoNotOptimize(models->model.predict(networkInputs));
        const double alone = seconds_since(start);
        times.add(embedded, alone);
    }
    times.report(state, "embed", "predictions");  // goal: at most 1.1
}
BENCHMARK(SpeakerEmbeddingTenSeconds)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

// --- Option scoring -------------------------------------------------------------------------------------------

void OptionScoring(benchmark::State& state) {
    BenchFolder folder("bench-cua");
    const fs::path pack = folder.path() / "cua_s1_forms_fp16_options32.mlmodelc";
    // The 257 embedding rows admit ids 0 to 256. Options stay as [32, 96, 256] until the mean over
    // their 96 positions, and that mean takes in every position, so short options cost as much as
    // long ones. Masked options get a logit of -1e9 before the softmax, and the multiplication by
    // the mask then makes their probability exactly zero. The returned logits are the ones from
    // before masking.
    write_pack(pack, R"(
def forward(self, context_ids: Tensor, option_ids: Tensor, option_mask: Tensor):
    c = self.embed[context_ids[0].long()]
    o = self.embed[option_ids[0].long()]
    for i in range(2):
        c = c + torch.matmul(torch.relu(torch.matmul(c, self.up[i])), self.down[i])
        o = o + torch.matmul(torch.relu(torch.matmul(o, self.up[i])), self.down[i])
    logits = torch.matmul(o.mean(dim=1), torch.matmul(self.bilinear, c.mean(dim=0)))
    m = option_mask[0].float()
    p = torch.softmax(logits.masked_fill(m == 0, -1e9), 0) * m
    return logits.reshape(1, 32), p.reshape(1, 32)
)",
               {{"embed", {257, 256}, 41, 0.5},
                {"up", {2, 256, 1024}, 42, 0.0625},
                {"down", {2, 1024, 256}, 43, 0.03},
                {"bilinear", {256, 256}, 44, 0.0625}},
               {feature("context_ids", DataType::int32, {1, 224}), feature("option_ids", DataType::int32, {1, 32, 96}),
                feature("option_mask", DataType::int32, {1, 32})},
               {feature("logits", DataType::float32, {1, 32}), feature("probabilities", DataType::float32, {1, 32})});
    // One loaded model serves both sides: the manager is created from it and the yardstick calls
    // it directly.
    const Model model = load_or_abort(pack);
    auto scorer = CuaS1FormsManager::create(model);
    if (!scorer) {
        state.SkipWithError(scorer.error().errorDescription().c_str());
        return;
    }
    std::mt19937 random(15);
    const std::string words[] = {"name",  "email",   "street", "city", "postcode",
                                 "phone", "country", "birth",  "date", "card"};
    auto phrase = [&](int count) {
        std::string text;
        // The engine is used directly with a remainder over the ten words. The standard fixes
        // mt19937's sequence for a given seed, so the texts are the same in each run.
        for (int i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + words[random() % std::size(words)];
        return text;
    };
    const std::string context = "Fill in the field labelled " + phrase(30);
    std::vector<std::string> options;
    // Option lengths cycle from 4 to 15 words: option 0 has 4, option 11 has 15 and option 12 has
    // 4 again. All 32 slots of the pack get a text.
    for (int i = 0; i < 32; ++i) options.push_back(phrase(4 + i % 12));
    // The ids are made before timing, so the yardstick starts from finished arrays while `score`
    // starts from the text.
    const CuaS1FormsInputs inputs = *CuaS1FormsManager::makeInputs(context, options);
    const auto ints = [](const std::vector<std::int64_t>& shape, const std::vector<std::int32_t>& values) {
        MultiArray array = MultiArray::make(shape, DataType::int32);
        // Unlike `floats`, this copies as many values as the vector holds, so the vector's size
        // must equal the product of the shape: 224, 32 x 96 = 3,072 and 32 for the three inputs.
        std::memcpy(array.data(), values.data(), values.size() * sizeof(std::int32_t));
        return array;
    };
    FeatureProvider modelInputs;
    modelInputs.set("context_ids", ints({1, 224}, inputs.contextIds));
    modelInputs.set("option_ids", ints({1, 32, 96}, inputs.optionIds));
    modelInputs.set("option_mask", ints({1, 32}, inputs.optionMask));

    PairedTimes times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto result = (*scorer)->score(context, options);
        const double scored = seconds_since(start);
        if (!result) {
            state.SkipWithError(result.error().errorDescription().c_str());
            return;
        }
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model.predict(modelInputs));
        const double alone = seconds_since(start);
        times.add(scored, alone);
    }
    times.report(state, "score", "prediction");  // goal: at most 1.2
}
BENCHMARK(OptionScoring)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace

// Stands outside the unnamed namespace because a normal build expands it to the definition of
// `main`, which must be at global scope to be the program's entry point.
TESSARY_BENCHMARK_MAIN();
