#pragma once

// A Transcribe-Lite model set made from TorchScript source. Speech is bursts of noise between silences: the
// encoder gives each encoder frame the mean of its eight normalised mel frames in channels 0 … 127, and the
// CTC head reads a frame whose mean over those channels is above half the window's largest (and 0.5) as voiced and
// answers, at the first frame of each voiced run inside its window, the run's length in frames as the token id (blanks
// elsewhere).

#include "Brenvale/audio/audio_mel_spectrogram.hpp"
#include "Brenvale/vocabulary/testing/test_files.hpp"
#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_writer.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessary::brenvale::testing {

// Work of the real widths for the benchmark, run inside each prediction without changing its answer: the
// encoder projects each encoder frame's eight stacked mel frames to 1,280 channels and runs a shared seeded layer
// of that width `encoderLayers` times; the head runs its own `headLayers` times over the states.
struct TranscribeLiteTestWork {
    std::int64_t encoderLayers = 0;
    std::int64_t headLayers = 0;
};

inline std::string transcribeLiteWork(std::int64_t layers, const std::string& input, const std::string& added) {
    if (layers <= 0) return {};
    return "    y = " + input + "\n    for _ in range(" + std::to_string(layers) +
           "):\n        y = torch.tanh(torch.matmul(y, self.w))\n    " + added + "\n";
}

inline model_runtime::TorchScriptPackSource transcribeLiteTestEncoder(bool halfStates = false,
                                                                      const TranscribeLiteTestWork& work = {}) {
    using model_runtime::DataType;
    const std::string source = R"(
def forward(self, mel: Tensor, enc_len: Tensor):
    x = mel.reshape(128, 600, 8).mean(dim=2)
    out = torch.zeros(1, 1280, 600)
    out[0, 0:128, :] = x
    n = int(enc_len[0])
    out[0, :, n:] = 0.0
)" +
                               transcribeLiteWork(work.encoderLayers,
                                                  "torch.matmul(mel.reshape(128, 600, 8).permute(1, 0, 2)"
                                                  ".reshape(600, 1024), self.w_in)",
                                                  "out = out + 0.0 * y.sum()") +
                               "    return out\n";
    std::vector<model_runtime::PackParameter> weights;
    if (work.encoderLayers > 0) weights = {{"w_in", {1024, 1280}, 7, 0.01}, {"w", {1280, 1280}, 8, 1.0 / 1280.0}};
    return {source,
            weights,
            {1,
             "torchscript",
             {{"main",
               "forward",
               {{"mel", DataType::float32, {1, 128, 4800}}, {"enc_len", DataType::int32, {1}}},
               {{"states", halfStates ? DataType::float16 : DataType::float32, {1, 1280, 600}}}}}},
            "test Transcribe-Lite encoder"};
}

inline model_runtime::TorchScriptPackSource transcribeLiteTestHead(const TranscribeLiteTestWork& work = {}) {
    using model_runtime::DataType;
    const std::string source = R"(
def forward(self, states: Tensor, enc_len: Tensor):
    n = int(enc_len[0])
    v = states[0, 0:128, :].mean(dim=0)
    threshold = max(0.5, 0.5 * float(v.max()))
    ids = torch.zeros(1200).long() + 23862
    j = 0
    while j < n:
        if float(v[j]) > threshold:
            k = j
            while k < n and float(v[k]) > threshold:
                k += 1
            ids[2 * j] = k - j
            j = k
        else:
            j += 1
)" + transcribeLiteWork(work.headLayers, "states[0].t()", "ids = ids + (0.0 * y.sum()).long()") +
                               "    return ids.reshape(1, 1200)\n";
    std::vector<model_runtime::PackParameter> weights;
    if (work.headLayers > 0) weights = {{"w", {1280, 1280}, 9, 1.0 / 1280.0}};
    return {source,
            weights,
            {1,
             "torchscript",
             {{"main",
               "forward",
               {{"states", DataType::float32, {1, 1280, 600}}, {"enc_len", DataType::int32, {1}}},
               {{"token_ids", DataType::int32, {1, 1200}}}}}},
            "test Transcribe-Lite CTC head"};
}

inline std::string floatBytes(const std::vector<float>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// The vocabulary: "t<id>" with the words "▁hel" (3), "lo" (4), "▁wor" (5), "ld" (6), a special "<unk>" (7) and
// a bare marker (8).
inline std::string transcribeLiteVocabulary(std::size_t size = 23862) {
    std::string json = "[";
    for (std::size_t id = 0; id < size; ++id) {
        std::string piece = "t" + std::to_string(id);
        if (id == 3) piece = "\\u2581hel";
        if (id == 4) piece = "lo";
        if (id == 5) piece = "\\u2581wor";
        if (id == 6) piece = "ld";
        if (id == 7) piece = "<unk>";
        if (id == 8) piece = "\\u2581";
        json += (id == 0 ? "\"" : ", \"") + piece + "\"";
    }
    return json + "]";
}

// The whole folder: both models (the encoder as a package when asked), the vocabulary, the Hann window and the
// Slaney filterbank.
inline bool writeTranscribeLiteTestSet(const std::filesystem::path& folder, bool encoderAsPackage = false,
                                       bool halfStates = false, const TranscribeLiteTestWork& work = {}) {
    namespace mr = model_runtime;
    const std::filesystem::path models = folder / "coreml";
    const bool encoder = encoderAsPackage ? mr::write_torchscript_package(models / "lite_encoder_w48.mlpackage",
                                                                          transcribeLiteTestEncoder(halfStates, work))
                                                .has_value()
                                          : mr::write_torchscript_pack(models / "lite_encoder_w48.mlmodelc",
                                                                       transcribeLiteTestEncoder(halfStates, work))
                                                .has_value();
    if (!encoder || !mr::write_torchscript_pack(models / "lite_ctc_head_w48.mlmodelc", transcribeLiteTestHead(work)))
        return false;
    std::vector<float> filterbank;
    for (const auto& band : AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0.0f, 8000.0f))
        filterbank.insert(filterbank.end(), band.begin(), band.end());
    return writeTestFile(folder / "assets" / "vocab.json", transcribeLiteVocabulary()) &&
           writeTestFile(folder / "assets" / "mel_window.bin",
                         floatBytes(AudioMelSpectrogram::createHannWindow(400, false))) &&
           writeTestFile(folder / "assets" / "mel_filterbank.bin", floatBytes(filterbank));
}

}  // namespace tessary::brenvale::testing
