#pragma once

// What the recognition benchmarks share: a temporary folder for their packs, removed at exit, the BLAS
// library's thread count, and the writing of seeded TorchScript packs with the STFT log-mel front end.
#include "model-runtime/pack_writer.hpp"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace tessary::bench {

// Seconds from `start` until now on the steady clock.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The two measures of every iteration: the operation and its yardstick, timed one after the other.
class PairedTimes {
public:
    void add(double measured, double yardstick) {
        m_measured += measured;
        m_yardstick += yardstick;
        m_ratios.push_back(measured / yardstick);
    }
    [[nodiscard]] double measuredMean(const benchmark::State& state) const {
        return m_measured / static_cast<double>(state.iterations());
    }
    // "<measured>_s", "<yardstick>_s" and "median_<measured>_per_<yardstick>".
    void report(benchmark::State& state, const std::string& measured, const std::string& yardstick) {
        std::ranges::sort(m_ratios);
        const double iterations = static_cast<double>(state.iterations());
        state.counters[measured + "_s"] = m_measured / iterations;
        state.counters[yardstick + "_s"] = m_yardstick / iterations;
        state.counters["median_" + measured + "_per_" + yardstick] = m_ratios[m_ratios.size() / 2];
    }

private:
    double m_measured = 0.0;
    double m_yardstick = 0.0;
    std::vector<double> m_ratios;
};

// A fresh folder below the temporary folder ("<prefix>-XXXXXX"), removed with everything in it at destruction.
class BenchFolder {
public:
    explicit BenchFolder(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Scripted speech as levels of 80 ms frames: words (2 to 5 frames of one level, never the word before)
// with pauses of 2 to 6 frames, drawn from `seed`, cut or padded with silence to `frames`.
inline std::vector<double> scripted_word_levels(std::size_t frames, std::mt19937::result_type seed) {
    std::mt19937 random(seed);
    std::vector<double> levels;
    std::int64_t last = 0;
    while (levels.size() < frames) {
        std::int64_t token = 0;
        do token = std::uniform_int_distribution<std::int64_t>(1, 999)(random);
        while (token == last);
        last = token;
        levels.insert(levels.end(), std::uniform_int_distribution<std::size_t>(2, 5)(random),
                      static_cast<double>(token) / 1000.0);
        levels.insert(levels.end(), std::uniform_int_distribution<std::size_t>(2, 6)(random), 0.0);
    }
    levels.resize(frames, 0.0);
    return levels;
}

// The BLAS library's threads per call, asked by symbol as the model runtime does.
inline void set_blas_threads(int threads) {
    using SetThreads = void (*)(int);
    if (auto* set = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) set(threads);
}

// An STFT log-mel front end (pre-emphasis 0.97, FFT 512, hop 160, window 400) over the audio input named
// `audioInput`, with the parameters "window" [400] and "filterbank" [mels, 257]. The filterbank's weights are
// taken positive, since a negative mel energy would make every later value not a number.
inline std::string stft_log_mel_source(const std::string& audioInput) {
    return "\ndef forward(self, " + audioInput + ": Tensor, audio_length: Tensor):\n    x = " + audioInput + R"([0]
    x = torch.cat([x[:1], x[1:] - 0.97 * x[:-1]])
    spec = torch.stft(x, 512, hop_length=160, win_length=400, window=self.window, center=True, return_complex=True)
    power = spec.abs().pow(2.0)
    mel = torch.log(torch.matmul(self.filterbank.abs(), power) + 5.9604645e-08)
    return mel.unsqueeze(0), torch.div(audio_length, 160, rounding_mode='floor') + 1
)";
}

// The body of a conformer-style encoder over `mel` [1, mels, T], in lines of four spaces' indent: frames stacked
// eight to one and projected by "w_in" to `width`, then `layers` blocks that share one set of weights (two
// feed-forward halves through "ff1_up"/"ff1_down" and "ff2_up"/"ff2_down", 8-head self-attention through
// "w_qkv" and "w_out", a gated depthwise convolution of width 9 through "pw1", "dw" and "pw2"), leaving `x`
// [frames, width] and `frames`.
inline std::string conformer_body_source(int mels, int width, int layers) {
    const std::string w = std::to_string(width);
    const std::string head = std::to_string(width / 8);
    return R"(
    frames = mel.size(2) // 8
    x = mel[0, :, : frames * 8].reshape()" +
           std::to_string(mels) + ", frames, 8).permute(1, 0, 2).reshape(frames, " + std::to_string(mels * 8) + R"()
    x = torch.matmul(x, self.w_in)
    for layer in range()" +
           std::to_string(layers) + R"():
        x = x + 0.5 * torch.matmul(torch.relu(torch.matmul(x, self.ff1_up)), self.ff1_down)
        qkv = torch.matmul(x, self.w_qkv).reshape(frames, 3, 8, )" +
           head + R"().permute(1, 2, 0, 3)
        attention = torch.softmax(torch.matmul(qkv[0], qkv[1].transpose(1, 2)) / )" +
           std::to_string(std::sqrt(width / 8.0)) + R"(, dim=-1)
        x = x + torch.matmul(torch.matmul(attention, qkv[2]).permute(1, 0, 2).reshape(frames, )" +
           w + R"(), self.w_out)
        g = torch.matmul(x, self.pw1)
        g = g[:, :)" +
           w + "] * torch.sigmoid(g[:, " + w + R"(:])
        g = torch.conv1d(g.t().unsqueeze(0), self.dw, padding=4, groups=)" +
           w + R"()[0].t()
        g = g * torch.sigmoid(g)
        x = x + torch.matmul(g, self.pw2)
        x = x + 0.5 * torch.matmul(torch.relu(torch.matmul(x, self.ff2_up)), self.ff2_down)
        x = torch.layer_norm(x, [)" +
           w + "])\n";
}

inline model_runtime::FeatureDescription feature(std::string name, model_runtime::DataType type,
                                                 std::vector<std::int64_t> shape) {
    return {std::move(name), type, std::move(shape)};
}

// Writes a pack of one function; a failure ends the benchmark.
inline void write_pack(const std::filesystem::path& folder, const std::string& source,
                       std::vector<model_runtime::PackParameter> parameters,
                       std::vector<model_runtime::FeatureDescription> inputs,
                       std::vector<model_runtime::FeatureDescription> outputs) {
    const model_runtime::TorchScriptPackSource pack{
        source,
        std::move(parameters),
        {1, "torchscript", {{"main", "forward", std::move(inputs), std::move(outputs)}}},
        "real-shape benchmark pack"};
    if (auto written = model_runtime::write_torchscript_pack(folder, pack); !written) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), written.error().detail.c_str());
        std::abort();
    }
}

}  // namespace tessary::bench
