// The model runtime's overhead: 10,000 predictions of a joint-network-shaped pack through Model::predict
// against the same forwards on the bare TorchScript module, in one run, with glibc's allocator thresholds
// left dynamic and then fixed (mallopt). The goal is runtime/bare at most 1.2. Run from a Release build:
//   build-release/bench/bench_model_runtime --benchmark_counters_tabular=true

#include "bench/bench_main.hpp"
#include "model-runtime/model.hpp"
#include "model-runtime/pack_writer.hpp"

// The loader, the module and the two tensor calls it makes, not the whole of <torch/script.h>: the test build
// compiles this file (and never runs it) in 8-9 processor-seconds instead of 13-15.
#include <ATen/core/grad_mode.h>
#include <ATen/ops/from_blob.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <torch/csrc/jit/serialization/import.h>

#include <cmath>
#include <filesystem>

namespace {

using namespace tessary::model_runtime;

constexpr std::int64_t kWidth = 640;
constexpr std::int64_t kVocabulary = 1030;
constexpr int kPredictions = 10000;

// The pack, made once in a temporary folder and removed at exit.
struct JointPack {
    std::filesystem::path folder;
    JointPack() {
        std::string pattern = (std::filesystem::temp_directory_path() / "model-runtime-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = std::filesystem::path(pattern) / "JointDecision.mlmodelc";
        const TorchScriptPackSource pack{
            R"(
def forward(self, encoder: Tensor, decoder: Tensor):
    hidden = torch.relu(torch.matmul(encoder, self.w_enc) + torch.matmul(decoder, self.w_dec))
    logits = torch.matmul(hidden, self.w_out)
    return logits, torch.argmax(logits, dim=-1)
)",
            {{"w_enc", {kWidth, kWidth}, 1, 0.04},
             {"w_dec", {kWidth, kWidth}, 2, 0.04},
             {"w_out", {kWidth, kVocabulary}, 3, 0.04}},
            {kPackVersion,
             "torchscript",
             {{"main",
               "forward",
               {{"encoder", DataType::float32, {1, 1, kWidth}}, {"decoder", DataType::float32, {1, 1, kWidth}}},
               {{"logits", DataType::float32, {1, 1, kVocabulary}}, {"token", DataType::int32, {1, 1}}}}}},
            "benchmark joint"};
        if (!write_torchscript_pack(folder, pack)) std::abort();
    }
    ~JointPack() {
        std::error_code ignored;
        std::filesystem::remove_all(folder.parent_path(), ignored);
    }
};

const JointPack& pack() {
    static const JointPack made;
    return made;
}

MultiArray filled(int seed) {
    MultiArray array = MultiArray::make({1, 1, kWidth}, DataType::float32);
    for (std::int64_t i = 0; i < kWidth; ++i) array.set_value(i, std::sin(0.01 * static_cast<double>(i * seed)));
    return array;
}

// Fixed thresholds keep freed blocks of the per-prediction tensors in the heap instead of handing them back.
void set_allocator(benchmark::State& state) {
    if (state.range(0) == 1) {
        mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
        mallopt(M_TOP_PAD, 16 * 1024 * 1024);
    }
    state.SetLabel(state.range(0) == 1 ? "mallopt fixed" : "glibc dynamic");
}

void BM_BareModule(benchmark::State& state) {
    set_allocator(state);
    (void)Model::load(pack().folder).value();  // the same thread settings as the runtime
    torch::jit::Module module = torch::jit::load((pack().folder / kWeightsPath).string());
    module.eval();
    const MultiArray encoder = filled(1);
    const MultiArray decoder = filled(2);
    const at::Tensor encoderTensor = at::from_blob(encoder.data(), {1, 1, kWidth});
    const at::Tensor decoderTensor = at::from_blob(decoder.data(), {1, 1, kWidth});
    for (auto _ : state) {
        for (int i = 0; i < kPredictions; ++i) {
            at::NoGradGuard noGrad;
            auto outputs = module.forward({encoderTensor, decoderTensor});
            benchmark::DoNotOptimize(outputs);
        }
    }
    state.counters["predictions/s"] = benchmark::Counter(kPredictions, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Runtime(benchmark::State& state) {
    set_allocator(state);
    const Model model = Model::load(pack().folder).value();
    FeatureProvider inputs;
    inputs.set("encoder", filled(1));
    inputs.set("decoder", filled(2));
    for (auto _ : state) {
        for (int i = 0; i < kPredictions; ++i) {
            auto outputs = model.predict(inputs);
            benchmark::DoNotOptimize(outputs);
        }
    }
    state.counters["predictions/s"] = benchmark::Counter(kPredictions, benchmark::Counter::kIsIterationInvariantRate);
}

// mallopt cannot be undone, so the dynamic runs come first.
BENCHMARK(BM_BareModule)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Runtime)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareModule)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Runtime)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TESSARY_BENCHMARK_MAIN();
