// The streaming engines against their model calls alone, in the same run (goal: each at most 1.2x):
// - the 160 ms end-of-utterance engine on a seeded cache-aware encoder of 17 layers of width 512, ten seconds
//   streamed, with its real-time factor (realtime_x: audio seconds per wall second);
// - voice activity over one hour (4096-sample chunks) on a seeded recurrent voice model;
// - one 2,240 ms English Nemotron chunk on seeded packs of the real shapes (mel [1, 128, 233], caches
//   [1, 24, 70, 1024] and [1, 24, 1024, 8], 28 encoder frames of 1024, a 2-layer 640 prediction state, 1025
//   logits).
// The yardsticks run the same predictions with inputs made beforehand; the step models answer blank, so each
// encoder frame costs one decoding step in both.
#include "Brenvale/asr/rnnt_decoder.hpp"
#include "Brenvale/audio/audio_mel_spectrogram.hpp"
#include "Brenvale/nemotron/streaming_nemotron_asr_manager.hpp"
#include "Brenvale/streaming/streaming_eou_asr_manager.hpp"
#include "Brenvale/vad/vad_manager.hpp"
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
using tessary::model_runtime::FeatureProvider;
using tessary::model_runtime::Model;
using tessary::model_runtime::MultiArray;
using tessary::model_runtime::PackParameter;
using tessary::model_runtime::TorchScriptPackSource;

// Wraps one TorchScript source and its weights as a pack with a single function, "main", which
// calls the script's forward. The inputs and outputs are bound by name, so the names given here
// must be the ones the engines and yardsticks set and find.
void writePack(const fs::path& folder, std::string source, std::vector<PackParameter> parameters,
               std::vector<tessary::model_runtime::FeatureDescription> inputs,
               std::vector<tessary::model_runtime::FeatureDescription> outputs) {
    const TorchScriptPackSource pack{std::move(source),
                                     std::move(parameters),
                                     {tessary::model_runtime::kPackVersion,
                                      "torchscript",
                                      {{"main", "forward", std::move(inputs), std::move(outputs)}}},
                                     "seeded streaming benchmark pack"};
    // A pack that could not be written ends the program in any build type, since no benchmark
    // below can run without it.
    if (!tessary::model_runtime::write_torchscript_pack(folder, pack)) std::abort();
}

void writeVocabulary(const fs::path& path, int count) {
    std::ofstream file(path);
    file << "{";
    // The separator goes before each entry but the first, so no comma trails. The doubled
    // backslash puts the escape itself in the file, and the JSON reader turns it into the
    // word-start mark.
    for (int id = 0; id < count; ++id) file << (id ? ", \"" : "\"") << id << "\": \"\\u2581w" << id << "\"";
    file << "}";
}

// Seeded noise at speech level.
std::vector<float> seeded_noise(std::size_t count, unsigned seed) {
    // The same seed gives the same samples within one build. The engine and its yardstick both ask
    // for seed 160 and so hear identical audio.
    std::mt19937 random(seed);
    std::normal_distribution<float> sample(0.0f, 0.1f);
    std::vector<float> samples(count);
    for (float& s : samples) s = sample(random);
    return samples;
}

// Sets the first element only, so it suits arrays of one element, which is what the callers here
// make ({1} or {1, 1}).
MultiArray int32Array(std::vector<std::int64_t> shape, std::int64_t value) {
    MultiArray array = MultiArray::make(std::move(shape), DataType::int32);
    array.set_value(0, static_cast<double>(value));
    return array;
}

// ---- End of utterance, 160 ms chunks ------------------------------------------------------------------------

constexpr double kEouSeconds = 10;

// Writes the three model packs and the vocabulary into a scratch folder, under the file names the
// engine looks for. Both end-of-utterance benchmarks load from this one folder, so they run the
// same weights.
struct EouPacks {
    tessary::bench::BenchFolder folder{"eou-bench"};
    EouPacks() {
        const fs::path f = folder.path();
        // The mel [128, 17] becomes [512, 17], passes through 17 dense layers, and only its first
        // 2 frames are returned, as [1, 512, 2]. The 17 mel frames and the 17 layers are separate
        // sizes that happen to agree. The caches come back unchanged apart from the length, which
        // grows by one a chunk, so carrying them costs their handling but does not alter the
        // encoding.
        writePack(f / "streaming_encoder.mlmodelc", R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor,
            cache_last_time: Tensor, cache_last_channel_len: Tensor):
    x = torch.matmul(self.inp, audio_signal[0])
    for i in range(17):
        x = torch.tanh(torch.matmul(self.layers[i], x))
    return x[:, 0:2].unsqueeze(0), pre_cache, cache_last_channel, cache_last_time, cache_last_channel_len + 1
)",
                  {{"inp", {512, 128}, 1, 0.02}, {"layers", {17, 512, 512}, 2, 0.04}},
                  {{"audio_signal", DataType::float32, {1, 128, 17}},
                   {"audio_length", DataType::int32, {1}},
                   {"pre_cache", DataType::float32, {1, 128, 16}},
                   {"cache_last_channel", DataType::float32, {17, 1, 70, 512}},
                   {"cache_last_time", DataType::float32, {17, 1, 512, 8}},
                   {"cache_last_channel_len", DataType::int32, {1}}},
                  {{"encoded_output", DataType::float32, {1, 512, 2}},
                   {"new_pre_cache", DataType::float32, {1, 128, 16}},
                   {"new_cache_last_channel", DataType::float32, {17, 1, 70, 512}},
                   {"new_cache_last_time", DataType::float32, {17, 1, 512, 8}},
                   {"new_cache_last_channel_len", DataType::int32, {1}}});
        // One dense product over the hidden state, shifted slightly by the target token. The state
        // is returned as it came, so a step's cost does not depend on what was decoded before.
        writePack(f / "decoder.mlmodelc", R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor):
    d = torch.tanh(torch.matmul(self.w, h_in[0, 0]) + targets[0, 0].float() * 0.001)
    return d.reshape(1, 640, 1), h_in, c_in
)",
                  {{"w", {640, 640}, 3, 0.04}},
                  {{"targets", DataType::int32, {1, 1}},
                   {"target_length", DataType::int32, {1}},
                   {"h_in", DataType::float32, {1, 1, 640}},
                   {"c_in", DataType::float32, {1, 1, 640}}},
                  {{"decoder", DataType::float32, {1, 640, 1}},
                   {"h_out", DataType::float32, {1, 1, 640}},
                   {"c_out", DataType::float32, {1, 1, 640}}});
        // Scores all 1027 ids, then answers 1026, the blank, whatever the scores are: an argmax is
        // never negative, so the branch is not taken. The branch still makes the answer depend on
        // the argmax, which keeps the two products part of the work. With a blank on each frame
        // the decoder moves straight to the next one.
        writePack(f / "joint_decision.mlmodelc", R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor):
    s = torch.matmul(self.we, encoder_step[0, :, 0]) + torch.matmul(self.wd, decoder_step[0, :, 0])
    k = int(torch.argmax(s).item())
    token = 1026
    if k < 0:
        token = k
    return torch.tensor([token])
)",
                  {{"we", {1027, 512}, 4, 0.04}, {"wd", {1027, 640}, 5, 0.04}},
                  {{"encoder_step", DataType::float32, {1, 512, 1}}, {"decoder_step", DataType::float32, {1, 640, 1}}},
                  {{"token_id", DataType::int32, {1}}});
        // Words for the ids 0 to 1023. The joint model also scores 1024 to 1026, which have no
        // entry here, and its fixed answer 1026 is one of them.
        writeVocabulary(f / "vocab.json", 1024);
    }
};
// Built on the first call and kept until the program ends, so either benchmark can be run alone
// through a filter and the pair shares one set of files.
EouPacks& eouPacks() {
    static EouPacks made;
    return made;
}

// Packs, audio and model loading all come before the timed loop, so an iteration holds only the
// streaming itself, mel computation included.
void EouEngine160ms(benchmark::State& state) {
    const std::vector<float> audio = seeded_noise(static_cast<std::size_t>(kEouSeconds * 16000), 160);
    StreamingEouAsrManager engine({}, StreamingChunkSize::ms160);
    if (!engine.loadModels(eouPacks().folder.path())) std::abort();
    // One full utterance: all ten seconds are appended, the complete chunks processed, the tail
    // flushed by finish. The reset at the end matters, since without it the next iteration would
    // carry on from this one's state.
    const auto stream = [&] {
        if (!engine.appendAudio(audio) || !engine.processBufferedAudio()) std::abort();
        auto text = engine.finish();
        benchmark::DoNotOptimize(text);
        (void)engine.reset();
    };
    stream();  // the models' first predictions profile and optimise them
    for (auto _ : state) stream();
    // A rate counter is divided by the measured time, here wall time because of UseRealTime. For
    // example, 50 iterations of 10 s of audio in 4 s give 125.
    state.counters["realtime_x"] =
        benchmark::Counter(kEouSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(EouEngine160ms)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same models and audio as the engine above, but with the mels computed before the timing. The
// gap between the two is therefore the engine's own work: buffering, mel computation and
// bookkeeping.
void EouModelCallsAlone(benchmark::State& state) {
    const fs::path f = eouPacks().folder.path();
    const Model encoder = Model::load(f / "streaming_encoder.mlmodelc").value();
    RnntDecoder decoder(Model::load(f / "decoder.mlmodelc").value(),
                        Model::load(f / "joint_decision.mlmodelc").value());
    // The chunks the engine processes (its finish pads the tail), as encoder inputs made beforehand.
    std::vector<float> audio = seeded_noise(static_cast<std::size_t>(kEouSeconds * 16000), 160);
    std::vector<MultiArray> mels;
    const auto mel = AudioMelSpectrogram::create();
    // Windows of 2560 samples (160 ms) start every 1280 samples (80 ms), so neighbours overlap by
    // half. The 160,000 samples give 125 windows. The last starts at 158,720 and has 1280 samples
    // left.
    for (std::size_t at = 0; at < audio.size(); at += 1280) {
        std::vector<float> chunk(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                 audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + 2560)));
        // Pads a short last window with silence to the full length, so that it has as many mel
        // frames as the others.
        chunk.resize(2560, 0.0f);
        const auto flat = mel->computeFlat(chunk, 0);
        // The frame count comes from the mel computation and has to agree with the 17 the encoder
        // pack declares. The copy below has no bound of its own: it relies on the flat mel holding
        // 128 values for each frame.
        MultiArray array = MultiArray::make({1, 128, flat.numFrames}, DataType::float32);
        std::copy(flat.mel.begin(), flat.mel.end(), static_cast<float*>(array.data()));
        mels.push_back(array);
    }
    const auto stream = [&] {
        // The inputs and caches are made anew for each pass, and the decoder's state is reset with
        // them, which matches the engine's reset between iterations. The larger cache alone is 17
        // x 70 x 512 floats, about 2.4 MB.
        FeatureProvider inputs;
        inputs.set("audio_length", int32Array({1}, 17));
        inputs.set("pre_cache", MultiArray::make({1, 128, 16}, DataType::float32));
        inputs.set("cache_last_channel", MultiArray::make({17, 1, 70, 512}, DataType::float32));
        inputs.set("cache_last_time", MultiArray::make({17, 1, 512, 8}, DataType::float32));
        inputs.set("cache_last_channel_len", MultiArray::make({1}, DataType::int32));
        decoder.resetState();
        for (const MultiArray& chunk : mels) {
            inputs.set("audio_signal", chunk);
            const FeatureProvider outputs = encoder.predict(inputs).value();
            // This chunk's output caches become the next chunk's inputs, so the chunks must run in
            // order. The audio length stays at 17 throughout and is set only once.
            inputs.set("pre_cache", *outputs.find("new_pre_cache"));
            inputs.set("cache_last_channel", *outputs.find("new_cache_last_channel"));
            inputs.set("cache_last_time", *outputs.find("new_cache_last_time"));
            inputs.set("cache_last_channel_len", *outputs.find("new_cache_last_channel_len"));
            // Each chunk yields 2 encoder frames and each is answered with a blank, so a pass over
            // 125 chunks makes 250 decoding steps.
            auto decoded = decoder.decodeWithEOU(*outputs.find("encoded_output"), 0, 0, 2);
            benchmark::DoNotOptimize(decoded);
        }
    };
    stream();  // the models' first predictions profile and optimise them
    for (auto _ : state) stream();
    state.counters["realtime_x"] =
        benchmark::Counter(kEouSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(EouModelCallsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Voice activity, one hour -------------------------------------------------------------------------------

constexpr std::size_t kHourSamples = 3600 * 16000;

// 57,600,000 floats, about 230 MB, made once and kept until the program ends. VadPack asks for
// them in its constructor, so their making falls in neither timing.
const std::vector<float>& anHour() {
    static const std::vector<float> samples = seeded_noise(kHourSamples, 3600);
    return samples;
}

// The folder is declared before the model, so it is destroyed after it: the model is released
// while its files still exist.
struct VadPack {
    tessary::bench::BenchFolder folder{"vad-bench"};
    std::optional<Model> model;
    VadPack() {
        // A recurrent cell with 128 units. One product over the audio and one over the hidden
        // state give 512 values, split into input gate, forget gate, output gate and candidate.
        // Unlike the caches of the other packs, this state really changes from chunk to chunk. The
        // 4160 inputs are 64 samples of context and a chunk of 4096.
        writePack(folder.path() / "vad.mlmodelc", R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor):
    g = torch.matmul(audio_input, self.wi) + torch.matmul(hidden_state, self.wh)
    i = torch.sigmoid(g[:, 0:128])
    f = torch.sigmoid(g[:, 128:256])
    o = torch.sigmoid(g[:, 256:384])
    u = torch.tanh(g[:, 384:512])
    c = f * cell_state + i * u
    h = o * torch.tanh(c)
    return torch.sigmoid(torch.matmul(h, self.wo)), h, c
)",
                  {{"wi", {4160, 512}, 6, 0.02}, {"wh", {128, 512}, 7, 0.05}, {"wo", {128, 1}, 8, 0.1}},
                  {{"audio_input", DataType::float32, {1, 4160}},
                   {"hidden_state", DataType::float32, {1, 128}},
                   {"cell_state", DataType::float32, {1, 128}}},
                  {{"vad_output", DataType::float32, {1, 1}},
                   {"new_hidden_state", DataType::float32, {1, 128}},
                   {"new_cell_state", DataType::float32, {1, 128}}});
        model = Model::load(folder.path() / "vad.mlmodelc").value();
        // The first predictions of a TorchScript model profile and optimise it: done here, not in either timing.
        VadManager warm({}, *model);
        // Sixteen full chunks, 65,536 samples. The warming manager is dropped afterwards, while
        // the model it ran stays in the member for both benchmarks.
        if (!warm.process(std::vector<float>(16 * 4096, 0.1f))) std::abort();
        (void)anHour();
    }
};
VadPack& vadPack() {
    static VadPack made;
    return made;
}
// One call takes the whole hour: 57,600,000 / 4096 is 14,062.5, so 14,063 chunks, the last one
// half full.
void VadManagerHour(benchmark::State& state) {
    VadManager manager({}, *vadPack().model);
    const std::vector<float>& samples = anHour();
    for (auto _ : state) {
        auto results = manager.process(samples);
        if (!results) std::abort();
        benchmark::DoNotOptimize(results);
    }
}
// One iteration is enough, since it already averages over 14,063 predictions, and the fixed count
// stops the library from repeating the hour to settle its timing.
BENCHMARK(VadManagerHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Runs the recurrent model directly over the same hour, doing by hand the least that is needed:
// context, padding of the last chunk, and the state carried between predictions.
void VadForwardsAlone(benchmark::State& state) {
    const std::vector<float>& samples = anHour();
    const Model& model = *vadPack().model;
    for (auto _ : state) {
        // One input buffer serves all chunks. Its floats 0 to 63 are the context and 64 to 4159
        // the chunk.
        MultiArray audio = MultiArray::make({1, 4160}, DataType::float32);
        MultiArray hidden = MultiArray::make({1, 128}, DataType::float32);
        MultiArray cell = MultiArray::make({1, 128}, DataType::float32);
        for (std::size_t at = 0; at < samples.size(); at += 4096) {
            // The last chunk of the hour is half a chunk, extended with its last sample as the manager does.
            const std::size_t length = std::min<std::size_t>(4096, samples.size() - at);
            auto* into = static_cast<float*>(audio.data());
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), length, into + 64);
            // For a full chunk the range is empty (64 + 4096 = 4160). For the last one, with 2048
            // samples, it fills the floats 2112 to 4159. The length is at least 1 inside the loop,
            // so there is a last sample to repeat.
            std::fill(into + 64 + length, into + 4160, samples[at + length - 1]);
            FeatureProvider inputs;
            inputs.set("audio_input", audio);
            inputs.set("hidden_state", hidden);
            inputs.set("cell_state", cell);
            const FeatureProvider outputs = model.predict(inputs).value();
            // The new state feeds the next prediction, so the chunks cannot be reordered or run
            // side by side.
            hidden = *outputs.find("new_hidden_state");
            cell = *outputs.find("new_cell_state");
            benchmark::DoNotOptimize(outputs.find("vad_output")->value(0));
            // Moves the chunk's last 64 samples, at 4096 to 4159 in the buffer, to the front as
            // context for the next chunk. It has to follow the prediction, which still needs the
            // old context.
            std::copy_n(into + 4096, 64, into);
        }
    }
}
BENCHMARK(VadForwardsAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- English Nemotron, one 2,240 ms chunk -------------------------------------------------------------------

struct NemotronPacks {
    // Lives as long as the packs, since each Nemotron benchmark loads its models from here when it
    // starts.
    tessary::bench::BenchFolder folder{"nemotron-bench"};
    NemotronPacks() {
        const fs::path f = folder.path();
        fs::create_directories(f / "encoder");
        // The slice takes the mel frames 9, 17, ... 225, which makes 28, one for each encoder
        // frame returned. Four dense layers of width 1024 then do the work, while the 24-layer
        // caches pass through at their full size and only their length grows.
        writePack(f / "encoder/encoder_int8.mlmodelc", R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor):
    x = torch.matmul(self.inp, mel[0, :, 9:233:8])
    for i in range(4):
        x = torch.tanh(torch.matmul(self.layers[i], x))
    return x.unsqueeze(0), cache_channel, cache_time, cache_len + 1
)",
                  {{"inp", {1024, 128}, 11, 0.02}, {"layers", {4, 1024, 1024}, 12, 0.03}},
                  {{"mel", DataType::float32, {1, 128, 233}},
                   {"mel_length", DataType::int32, {1}},
                   {"cache_channel", DataType::float32, {1, 24, 70, 1024}},
                   {"cache_time", DataType::float32, {1, 24, 1024, 8}},
                   {"cache_len", DataType::int32, {1}}},
                  {{"encoded", DataType::float32, {1, 1024, 28}},
                   {"cache_channel_out", DataType::float32, {1, 24, 70, 1024}},
                   {"cache_time_out", DataType::float32, {1, 24, 1024, 8}},
                   {"cache_len_out", DataType::int32, {1}}});
        // Reads the second of the two state layers and returns both unchanged. The token shifts
        // the result only slightly, so the cost is the one 640 x 640 product.
        writePack(f / "decoder.mlmodelc", R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor):
    d = torch.tanh(torch.matmul(self.w, h_in[1, 0]) + token[0, 0].float() * 0.001)
    return d.reshape(1, 640, 1), h_in, c_in
)",
                  {{"w", {640, 640}, 13, 0.04}},
                  {{"token", DataType::int32, {1, 1}},
                   {"token_length", DataType::int32, {1}},
                   {"h_in", DataType::float32, {2, 1, 640}},
                   {"c_in", DataType::float32, {2, 1, 640}}},
                  {{"decoder_out", DataType::float32, {1, 640, 1}},
                   {"h_out", DataType::float32, {2, 1, 640}},
                   {"c_out", DataType::float32, {2, 1, 640}}});
        // Both products are computed in full, then index 1024, the blank, is raised far above the
        // rest. This pack returns logits, where the end-of-utterance joint returns an id, so
        // picking the largest is left to the caller.
        writePack(f / "joint.mlmodelc", R"(
def forward(self, encoder: Tensor, decoder: Tensor):
    s = torch.matmul(self.we, encoder[0, :, 0]) + torch.matmul(self.wd, decoder[0, :, 0])
    s[1024] = s[1024] + 1000.0
    return s.reshape(1, 1, 1, 1025)
)",
                  {{"we", {1025, 1024}, 14, 0.03}, {"wd", {1025, 640}, 15, 0.04}},
                  {{"encoder", DataType::float32, {1, 1024, 1}}, {"decoder", DataType::float32, {1, 640, 1}}},
                  {{"logits", DataType::float32, {1, 1, 1, 1025}}});
        // The ids 0 to 1023 have words, and 1024, the blank, is the one logit without an entry.
        writeVocabulary(f / "tokenizer.json", 1024);
    }
};
// Passes before either Nemotron timing. The encoder runs once a chunk and its first few predictions profile and
// optimise it; with one pass the yardstick (whose encoder, unlike the engine's, had no probe at load) carried that
// cost over its few timed iterations and read up to twice the engine's time, while long runs agree.
constexpr int kNemotronWarmUpPasses = 10;

NemotronPacks& nemotronPacks() {
    static NemotronPacks made;
    return made;
}

// The chunk is 35,840 samples, 2.24 s at 16 kHz, or 28 encoder frames of 1280 samples. There is no
// finish or reset between passes: each pass appends one more chunk to the same stream, so the
// timing is of a stream already running.
void NemotronChunk2240ms(benchmark::State& state) {
    const std::vector<float> chunk = seeded_noise(35840, 2240);
    StreamingNemotronAsrManager engine;
    if (!engine.loadModels(nemotronPacks().folder.path())) std::abort();
    const auto process = [&] {
        if (!engine.appendAudio(chunk) || !engine.processBufferedAudio()) std::abort();
    };
    for (int pass = 0; pass < kNemotronWarmUpPasses; ++pass) process();
    for (auto _ : state) process();
}
BENCHMARK(NemotronChunk2240ms)->Unit(benchmark::kMillisecond)->UseRealTime();

// One encoder prediction, then a decoder and a joint prediction for each of the 28 frames: 57
// predictions a pass. The mel is prepared once outside the pass, so computing features counts for
// the engine only.
void NemotronChunkModelCallsAlone(benchmark::State& state) {
    const fs::path f = nemotronPacks().folder.path();
    const Model encoder = Model::load(f / "encoder/encoder_int8.mlmodelc").value();
    const Model decoder = Model::load(f / "decoder.mlmodelc").value();
    const Model joint = Model::load(f / "joint.mlmodelc").value();
    // Kept outside the pass on purpose of continuity: the caches written back by one pass are the
    // inputs of the next, as in the engine's running stream.
    FeatureProvider encoderInputs;
    encoderInputs.set("mel", MultiArray::make({1, 128, 233}, DataType::float32));
    encoderInputs.set("mel_length", int32Array({1}, 233));
    encoderInputs.set("cache_channel", MultiArray::make({1, 24, 70, 1024}, DataType::float32));
    encoderInputs.set("cache_time", MultiArray::make({1, 24, 1024, 8}, DataType::float32));
    encoderInputs.set("cache_len", int32Array({1}, 1));
    // The same step inputs serve all frames. A blank adds no token and leaves the prediction state
    // as it was, so there is nothing to update between steps.
    FeatureProvider stepInputs;
    stepInputs.set("token", int32Array({1, 1}, 1024));
    stepInputs.set("token_length", int32Array({1}, 1));
    stepInputs.set("h_in", MultiArray::make({2, 1, 640}, DataType::float32));
    stepInputs.set("c_in", MultiArray::make({2, 1, 640}, DataType::float32));
    const auto process = [&] {
        const FeatureProvider encoded = encoder.predict(encoderInputs).value();
        encoderInputs.set("cache_channel", *encoded.find("cache_channel_out"));
        encoderInputs.set("cache_time", *encoded.find("cache_time_out"));
        encoderInputs.set("cache_len", *encoded.find("cache_len_out"));
        // Refers into the encoder's outputs, which stay alive until the pass ends.
        const MultiArray& frames = *encoded.find("encoded");
        for (std::int64_t t = 0; t < 28; ++t) {
            MultiArray frame = MultiArray::make({1, 1024, 1}, DataType::float32);
            // The encoder output is stored channel by channel, 28 frames each, so channel d of
            // frame t is at d * 28 + t: channel 2 of frame 3 is element 59. Gathering a frame
            // therefore strides through the array and cannot be one block copy.
            for (std::int64_t d = 0; d < 1024; ++d)
                static_cast<float*>(frame.data())[d] = static_cast<float>(frames.value(d * 28 + t));
            const FeatureProvider predicted = decoder.predict(stepInputs).value();
            FeatureProvider jointInputs;
            jointInputs.set("encoder", frame);
            jointInputs.set("decoder", *predicted.find("decoder_out"));
            benchmark::DoNotOptimize(joint.predict(jointInputs).value());
        }
    };
    // Uses the same lambda as the timed loop, so the caches carry over and the first timed pass
    // continues the warmed stream.
    for (int pass = 0; pass < kNemotronWarmUpPasses; ++pass) process();
    for (auto _ : state) process();
}
BENCHMARK(NemotronChunkModelCallsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
