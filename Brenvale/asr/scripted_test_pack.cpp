/*
 * Builds small TorchScript packs whose outputs are plain arithmetic on their inputs, so a test
 * decides which tokens a recognizer will see. In one set, the mean level of the audio passes
 * through the preprocessor and encoder to a joint that reads it in thousandths as a token. In the
 * other, the encoder output holds integer codes, which a shared joint rule turns into tokens. Both
 * joints compare the frame with the token that the decoder pack copied into its output, so a
 * repeated token becomes blank and decoding moves on. The folder writers combine these packs with
 * a vocabulary and report the first failed write.
 */
#include "Brenvale/asr/scripted_test_pack.hpp"

#include "Brenvale/model-hub/speech_enums.hpp"

#include <fstream>

namespace tessary::brenvale::testing {
namespace {

using model_runtime::DataType;
using model_runtime::FeatureDescription;
using model_runtime::FunctionDescription;
using model_runtime::PackManifest;
using model_runtime::TorchScriptPackSource;

FeatureDescription feature(std::string name, DataType type, std::vector<std::int64_t> shape) {
    return {std::move(name), type, std::move(shape)};
}

// Input and output descriptions are given in the order of forward's parameters and of its returned
// tuple. The parameter list stays empty; a script that uses weights gets them added afterwards.
TorchScriptPackSource pack(std::string source, std::vector<FeatureDescription> inputs,
                           std::vector<FeatureDescription> outputs) {
    return {std::move(source),
            {},
            PackManifest{1, "torchscript", {{"main", "forward", std::move(inputs), std::move(outputs)}}},
            "scripted test pack"};
}

// `melLength` is the TorchScript expression of "mel_length" from `audio_length`.
TorchScriptPackSource preprocessor_pack(const std::string& melLength) {
    // A mel frame is the mean of 160 samples, and an incomplete last group is dropped, so 1000
    // samples give 6 frames. The parentheses around the inserted expression make int() apply to
    // all of it.
    return pack(R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor):
    n = audio_signal.size(1) // 160
    mel = audio_signal[:, : n * 160].reshape(1, n, 160).mean(dim=2).reshape(1, 1, n)
    return mel, ()" +
                    melLength + R"().int()
)",
                {feature("audio_signal", DataType::float32, {1, -1}), feature("audio_length", DataType::int32, {1})},
                {feature("mel", DataType::float32, {1, 1, -1}), feature("mel_length", DataType::int32, {1})});
}

// Averages eight mel frames into one encoder frame, rounding up: 12 mel frames give 2. The second
// is half zeros, so a level of 0.006 there falls to 0.003 and would be read as another token.
// Channel 1 carries the frame index.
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

// Channel 0 carries the fed token to the joint. The h state is returned unchanged and c grows by
// one per run, so c counts the runs of the network.
const char* const kDecoder = R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor):
    d = torch.zeros(1, 640, 1)
    d[0, 0, 0] = targets[0, 0].float()
    return d, h_in.clone(), c_in + 1.0
)";

// The level is read in thousandths, and rounding absorbs the float error of the averaging. Level
// 0.005 is token 5 with duration 1, or blank 8192 if 5 was the last token; 1.007 is token 7 with
// duration 0 and no repeat check; 2.0 is blank with duration 5. The largest range has to be tested
// first.
const char* const kJoint = R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor):
    k = int(torch.round(encoder_step[0, 0, 0] * 1000.0).item())
    last = int(decoder_step[0, 0, 0].item())
    token = 8192
    duration = 1
    if k >= 2000:
        duration = 5
    elif k > 1000:
        token = k - 1000
        duration = 0
    elif k > 0 and k != last:
        token = k
    return (torch.full([1, 1, 1], float(token)).int(), torch.full([1, 1, 1], 0.9),
            torch.full([1, 1, 1], float(duration)).int())
)";

// The same encoder after `layers` dense 1,024 x 4,096 x 1,024 blocks over its frames (the width of the
// real encoder's feed-forward blocks), whose result reaches the output only multiplied by zero: a compute load
// that leaves the scripted levels unchanged.
std::string loaded_encoder(int layers) {
    // Multiplying by zero cancels the load only while the sums are finite; an infinity or NaN
    // would turn the level into NaN. The level, index and length lines must match those of the
    // plain encoder.
    return R"(
def forward(self, mel: Tensor, mel_length: Tensor):
    t = (mel.size(2) + 7) // 8
    padded = torch.zeros(1, 1, t * 8)
    padded[:, :, : mel.size(2)] = mel
    level = padded.reshape(1, t, 8).mean(dim=2)
    hidden = level.reshape(t, 1).expand(t, 1024).contiguous()
    for _ in range()" +
           std::to_string(layers) +
           R"():
        hidden = torch.matmul(torch.relu(torch.matmul(hidden, self.w_up)), self.w_down)
    out = torch.zeros(1, 1024, t)
    out[0, 0, :] = level[0] + hidden.sum(dim=1) * 0.0
    out[0, 1, :] = torch.arange(t).float()
    return out, torch.div(mel_length + 7, 8, rounding_mode='floor').int()
)";
}

}  // namespace

std::string write_scripted_model_folder(const std::filesystem::path& folder, const std::string& melLength,
                                        int encoderLoadLayers) {
    std::filesystem::create_directories(folder);
    std::string failure;
    // Keeps the first failure and goes on writing the remaining packs.
    const auto write = [&](const char* name, const TorchScriptPackSource& source) {
        auto written = model_runtime::write_torchscript_pack(folder / name, source);
        if (!written && failure.empty()) failure = std::string(name) + ": " + written.error().detail;
    };
    write("Preprocessor.mlmodelc", preprocessor_pack(melLength));
    TorchScriptPackSource encoder =
        pack(encoderLoadLayers > 0 ? loaded_encoder(encoderLoadLayers) : kEncoder,
             {feature("mel", DataType::float32, {1, 1, -1}), feature("mel_length", DataType::int32, {1})},
             {feature("encoder", DataType::float32, {1, 1024, -1}), feature("encoder_length", DataType::int32, {1})});
    // The names and shapes must match the script, which multiplies by self.w_up from 1024 to 4096
    // columns and by self.w_down back again.
    if (encoderLoadLayers > 0)
        encoder.parameters = {{"w_up", {1024, 4096}, 1, 0.02}, {"w_down", {4096, 1024}, 2, 0.02}};
    write("Encoder.mlmodelc", encoder);
    write("Decoder.mlmodelc",
          pack(kDecoder,
               {feature("targets", DataType::int32, {1, 1}), feature("target_length", DataType::int32, {1}),
                feature("h_in", DataType::float32, {-1, 1, 640}), feature("c_in", DataType::float32, {-1, 1, 640})},
               {feature("decoder", DataType::float32, {1, 640, 1}), feature("h_out", DataType::float32, {-1, 1, 640}),
                feature("c_out", DataType::float32, {-1, 1, 640})}));
    write("JointDecisionv3.mlmodelc",
          pack(kJoint,
               {feature("encoder_step", DataType::float32, {1, 1024, 1}),
                feature("decoder_step", DataType::float32, {1, 640, 1})},
               {feature("token_id", DataType::int32, {1, 1, 1}), feature("token_prob", DataType::float32, {1, 1, 1}),
                feature("duration", DataType::int32, {1, 1, 1})}));
    // Pieces "▁w<id>" for every id below the blank, plus the sentence-final "." at 7883.
    std::string vocabulary = "[";
    // A JSON array in which the position is the token id. It stops at 8191, so the blank 8192 has
    // no piece.
    for (int id = 0; id < 8192; ++id)
        vocabulary += (id ? ",\"" : "\"") + (id == 7883 ? std::string(".") : "\u2581w" + std::to_string(id)) + "\"";
    std::ofstream(folder / "parakeet_vocab.json") << vocabulary << "]";
    return failure;
}

// Pasted between a script's opening lines, which must set code and last, and its return line. The
// leading newline ends the line before it. Code 5 gives token 5 once and then blank 1026; 2009
// gives 9 at every step because that branch ignores last.
const char* const kCodeJointRule = R"(
    token = 1026
    if code >= 2000:
        token = code - 2000
    elif code == 1024:
        token = 1024
    elif code > 0 and code != last:
        token = code
)";

// Only the last frame holds the fed token. A decoder that took another frame would hand the joint
// -5, which equals no positive code, and repeats would no longer turn blank. The states are
// traceable too: h grows by one per run and c is the token just fed.
TorchScriptPackSource code_decoder_pack(int frames) {
    const std::string u = std::to_string(frames);
    return pack(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor):
    d = torch.full([1, 4, )" +
                    u + R"(], -5.0)
    d[0, 0, )" + u + R"( - 1] = targets[0, 0].float()
    return d, h_in + 1.0, c_in * 0.0 + targets[0, 0].float()
)",
                {feature("targets", DataType::int32, {1, 1}), feature("target_length", DataType::int32, {1}),
                 feature("h_in", DataType::float32, {1, 1, 640}), feature("c_in", DataType::float32, {1, 1, 640})},
                {feature("decoder", DataType::float32, {1, 4, frames}),
                 feature("h_out", DataType::float32, {1, 1, 640}), feature("c_out", DataType::float32, {1, 1, 640})});
}

TorchScriptPackSource code_joint_pack(const std::string& returnLine, std::vector<FeatureDescription> outputs) {
    return pack(
        std::string(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor):
    code = int(encoder_step[0, 0, 0].item())
    last = int(decoder_step[0, 0, 0].item()))") +
            kCodeJointRule + returnLine,
        {feature("encoder_step", DataType::float32, {1, 2, 1}), feature("decoder_step", DataType::float32, {1, 4, 1})},
        std::move(outputs));
}

// The probability is the raw code divided by 10000, so code 11 gives 0.0011 and each value can be
// traced to its frame.
TorchScriptPackSource code_joint_decision_pack(bool withTokenId) {
    if (!withTokenId)
        return code_joint_pack("    return torch.tensor([code / 10000.0])\n",
                               {feature("token_prob", DataType::float32, {1})});
    return code_joint_pack("    return torch.tensor([token]), torch.tensor([code / 10000.0])\n",
                           {feature("token_id", DataType::int32, {1}), feature("token_prob", DataType::float32, {1})});
}

std::string write_scripted_unified_folder(const std::filesystem::path& folder,
                                          const std::vector<std::pair<int, int>>& frameCodes,
                                          const std::string& vocabularyJson) {
    std::filesystem::create_directories(folder);
    std::string source = R"(
def forward(self, mel: Tensor, mel_length: Tensor):
    frames = min((int(mel_length[0].item()) + 7) // 8, 188)
    out = torch.zeros(1, 2, 188)
)";
    // Adds one guarded assignment per code, for {50, 11} "if 50 < frames:" and then "out[0, 0, 50]
    // = 11.0". The guard keeps the code out of a window with fewer than 51 valid frames, although
    // the output is always 188 frames long.
    for (const auto& [frame, code] : frameCodes)
        source += "    if " + std::to_string(frame) + " < frames:\n        out[0, 0, " + std::to_string(frame) +
                  "] = " + std::to_string(code) + ".0\n";
    source += "    return out, torch.tensor([frames])\n";
    const auto family = UnifiedModelFamily::parakeetEnglish();
    const std::pair<std::string, TorchScriptPackSource> packs[] = {
        {family.offlineEncoderFile(UnifiedEncoderPrecision::int8),
         pack(source, {feature("mel", DataType::float32, {1, 128, 1501}), feature("mel_length", DataType::int32, {1})},
              {feature("encoder", DataType::float32, {1, 2, 188}), feature("encoder_length", DataType::int32, {1})})},
        {family.decoderFile(), code_decoder_pack(1)},
        {family.jointDecisionFile(), code_joint_decision_pack(true)}};
    // Stops at the first failed pack, before the vocabulary is written.
    for (const auto& [name, source] : packs) {
        auto written = model_runtime::write_torchscript_pack(folder / name, source);
        if (!written) return name + ": " + written.error().detail;
    }
    std::ofstream(folder / "vocab.json") << vocabularyJson;
    return {};
}

// Samples holding each level for one 80 ms frame.
std::vector<float> scripted(const std::vector<double>& levels) {
    // 1280 samples are 8 mel frames of 160, hence exactly one encoder frame, so neighbouring
    // levels do not mix in the averages. The levels {0.005, 0} give 2560 samples, read as token 5
    // and then blank.
    std::vector<float> samples;
    for (double level : levels) samples.insert(samples.end(), 1280, static_cast<float>(level));
    return samples;
}

}  // namespace tessary::brenvale::testing
