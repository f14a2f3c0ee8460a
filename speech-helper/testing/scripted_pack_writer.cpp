// Writes the scripted model pack the speech helper's tests run on, and the pin table of its 19 files, so that a
// test helper can be built pinned to exactly this pack.
//
// The packs decode levels, not speech: the preprocessor gives each 10 ms hop its mean sample, the encoder each
// 80 ms frame that level, and the joint reads level × 1000 = k as token k (when it differs from the last token
// fed), so audio that holds level k/1000 for a frame says the piece of id k. Pieces are "▁w<id>", except a few
// filler words at ids 100 to 104 ("thank", "you", "bye", "um", "so") and "." at 7883.
#include "model-runtime/pack_writer.hpp"
#include "platform/sha256.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using namespace tessary::model_runtime;

FeatureDescription feature(std::string name, DataType type, std::vector<std::int64_t> shape) {
    return {std::move(name), type, std::move(shape)};
}

TorchScriptPackSource pack(std::string source, std::vector<FeatureDescription> inputs,
                           std::vector<FeatureDescription> outputs) {
    return {std::move(source),
            {},
            PackManifest{1, "torchscript", {{"main", "forward", std::move(inputs), std::move(outputs)}}},
            "scripted test pack of the speech helper"};
}

const char* const kPreprocessor = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor):
    n = audio_signal.size(1) // 160
    mel = audio_signal[:, : n * 160].reshape(1, n, 160).mean(dim=2).reshape(1, 1, n)
    return mel, torch.div(audio_length + 159, 160, rounding_mode='floor').int()
)";

const char* const kEncoder = R"(
def forward(self, mel: Tensor, mel_length: Tensor):
    t = (mel.size(2) + 7) // 8
    padded = torch.zeros(1, 1, t * 8)
    padded[:, :, : mel.size(2)] = mel
    level = padded.reshape(1, t, 8).mean(dim=2)
    out = torch.zeros(1, 1024, t)
    out[0, 0, :] = level[0]
    out[0, 1, :] = torch.arange(t).float()
    return out, torch.div(mel_length + 7, 8, rounding_mode='floor').int()
)";

const char* const kDecoder = R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor):
    d = torch.zeros(1, 640, 1)
    d[0, 0, 0] = targets[0, 0].float()
    return d, h_in.clone(), c_in + 1.0
)";

const char* const kJoint = R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor):
    k = int(torch.round(encoder_step[0, 0, 0] * 1000.0).item())
    last = int(decoder_step[0, 0, 0].item())
    token = 8192
    if k > 0 and k < 8192 and k != last:
        token = k
    return (torch.full([1, 1, 1], float(token)).int(), torch.full([1, 1, 1], 0.9),
            torch.full([1, 1, 1], 1.0).int())
)";

bool writePacks(const std::filesystem::path& folder) {
    const auto write = [&](const char* name, const TorchScriptPackSource& source) {
        auto written = write_torchscript_pack(folder / name, source);
        if (!written) std::fprintf(stderr, "scripted pack: %s: %s\n", name, written.error().detail.c_str());
        return bool(written);
    };
    const auto audio = feature("audio_signal", DataType::float32, {1, -1});
    return write("Preprocessor.mlmodelc",
                 pack(kPreprocessor, {audio, feature("audio_length", DataType::int32, {1})},
                      {feature("mel", DataType::float32, {1, 1, -1}), feature("mel_length", DataType::int32, {1})})) &&
           write("Encoder.mlmodelc",
                 pack(kEncoder,
                      {feature("mel", DataType::float32, {1, 1, -1}), feature("mel_length", DataType::int32, {1})},
                      {feature("encoder", DataType::float32, {1, 1024, -1}),
                       feature("encoder_length", DataType::int32, {1})})) &&
           write("Decoder.mlmodelc",
                 pack(kDecoder,
                      {feature("targets", DataType::int32, {1, 1}), feature("target_length", DataType::int32, {1}),
                       feature("h_in", DataType::float32, {-1, 1, 640}),
                       feature("c_in", DataType::float32, {-1, 1, 640})},
                      {feature("decoder", DataType::float32, {1, 640, 1}),
                       feature("h_out", DataType::float32, {-1, 1, 640}),
                       feature("c_out", DataType::float32, {-1, 1, 640})})) &&
           write("JointDecisionv3.mlmodelc", pack(kJoint,
                                                  {feature("encoder_step", DataType::float32, {1, 1024, 1}),
                                                   feature("decoder_step", DataType::float32, {1, 640, 1})},
                                                  {feature("token_id", DataType::int32, {1, 1, 1}),
                                                   feature("token_prob", DataType::float32, {1, 1, 1}),
                                                   feature("duration", DataType::int32, {1, 1, 1})}));
}

std::string piece(int id) {
    static const char* const kFillers[] = {"thank", "you", "bye", "um", "so"};
    if (id == 7883) return ".";
    if (id >= 100 && id < 105) return std::string("\u2581") + kFillers[id - 100];
    return "\u2581w" + std::to_string(id);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scripted_pack_writer <pack folder> <pin header>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder);
    if (!writePacks(folder)) return 1;
    std::string vocabulary = "[";
    for (int id = 0; id < 8192; ++id) vocabulary += (id ? ",\"" : "\"") + piece(id) + "\"";
    std::ofstream(folder / "parakeet_vocab.json") << vocabulary << "]";
    std::ofstream(folder / "Preprocessor.mlmodelc" / "metadata.json") << "{\"sampleRate\":16000,\"scripted\":true}\n";
    std::ofstream(folder / "README.md") << "Scripted test pack of the speech helper: levels, not speech.\n";

    static const char* const kFiles[] = {"Decoder.mlmodelc/analytics/coremldata.bin",
                                         "Decoder.mlmodelc/coremldata.bin",
                                         "Decoder.mlmodelc/model.mil",
                                         "Decoder.mlmodelc/weights/weight.bin",
                                         "Encoder.mlmodelc/analytics/coremldata.bin",
                                         "Encoder.mlmodelc/coremldata.bin",
                                         "Encoder.mlmodelc/model.mil",
                                         "Encoder.mlmodelc/weights/weight.bin",
                                         "JointDecisionv3.mlmodelc/analytics/coremldata.bin",
                                         "JointDecisionv3.mlmodelc/coremldata.bin",
                                         "JointDecisionv3.mlmodelc/model.mil",
                                         "JointDecisionv3.mlmodelc/weights/weight.bin",
                                         "Preprocessor.mlmodelc/analytics/coremldata.bin",
                                         "Preprocessor.mlmodelc/coremldata.bin",
                                         "Preprocessor.mlmodelc/metadata.json",
                                         "Preprocessor.mlmodelc/model.mil",
                                         "Preprocessor.mlmodelc/weights/weight.bin",
                                         "README.md",
                                         "parakeet_vocab.json"};
    std::ostringstream header;
    header << "// Made by the build: the pins of the scripted test pack.\n#pragma once\n\n"
              "#include \"TessaryProject/speech/speech_configuration.hpp\"\n"
              "#include \"speech-helper/parakeet_artifacts.hpp\"\n\n"
              "namespace tessary::speech_helper {\ninline const PinnedModel& scriptedPackModel() {\n"
              "    static const PinnedModel model{speech::SpeechConfiguration::engineIdentity,\n"
              "                                   speech::SpeechConfiguration::modelIdentity,\n                        "
              "           {{\n";
    for (const char* file : kFiles) {
        std::ifstream in(folder / file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "scripted pack: %s was not written\n", file);
            return 1;
        }
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        header << "        {\"" << file << "\", " << bytes.size() << ", \"" << tessary::platform::sha256_hex(bytes)
               << "\"},\n";
    }
    header << "    }}};\n    return model;\n}\n}  // namespace tessary::speech_helper\n";
    std::ofstream(argv[2]) << header.str();
    return 0;
}
