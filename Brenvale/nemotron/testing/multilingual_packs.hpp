#pragma once

// Scripted multilingual Nemotron folders, "tones as words": each 80 ms encoder frame's mel frames hold a pure tone
// whose peak band is its token. The encoder passes a marker for prompt 99 that makes the step models fail on the
// "failure" band, counts its calls in the cache length, reads the "tag" band as the language tag <fr> and the
// "comma" band as the punctuation ",", and hears
// the "shy" band only on a fresh or once-advanced state (a stream further on decodes it as blank, a fresh
// decode of the same audio does not). Every step arrangement follows one rule: a frame's code unless it was
// the last token, so all of them give the same tokens.

#include "Brenvale/nemotron/testing/tone_words.hpp"
#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/files.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tessary::brenvale::testing {

inline constexpr int kMultilingualBlank = 200;
inline constexpr int kFrenchTag = 150;
inline constexpr int kEnglishTag = 151;
inline constexpr std::size_t kMultilingualFrameSamples = 1280;
inline constexpr std::size_t kMultilingualChunkSamples = 5120;  // 320 ms, four encoder frames
inline const double kToneA = 500, kToneB = 1000, kToneC = 1800, kToneTag = 2600, kToneShy = 3400, kToneComma = 4800,
                    kToneFail = 6000;

// Which model files a scripted folder holds, and in which form.
struct MultilingualLayout {
    bool decoder = false;
    bool joint = false;
    bool decoderJoint = false;
    bool decoderJointArgmax = false;
    bool decoderJointNoEncProj = false;
    bool batched = false;
    bool tokenizer = true;
    bool stateful = false;
    bool packages = false;         // the step models as packages to compile instead of compiled packs
    bool projection = true;        // whether the encoder gives "encoder_proj"
    bool emptyWhenSilent = false;  // a chunk without a tone gives no encoder frames at all
    int batchedFrames = 4;
    bool halfLogits = false;  // the batched joint's scores in half precision
    // The encoder's "encoder_proj" width P (its code and marker in the first two), as the projected step model
    // takes it; the batched joint always takes 640.
    int projectionWidth = 640;
};

namespace detail {

inline model_runtime::TorchScriptPackSource multilingualPack(
    std::string source, std::vector<model_runtime::FeatureDescription> inputs,
    std::vector<model_runtime::FeatureDescription> outputs,
    std::vector<model_runtime::FeatureDescription> states = {}) {
    return {std::move(source),
            {},
            {model_runtime::kPackVersion,
             "torchscript",
             {{"main", "forward", std::move(inputs), std::move(outputs), std::move(states)}}},
            "scripted multilingual Nemotron pack"};
}

// The rule every step arrangement shares; `code`, `marker` and `last` are set before it, `pad` indents it.
inline std::string tokenRule(int failBand, const std::string& pad = "    ") {
    return pad + "token = " + std::to_string(kMultilingualBlank) + "\n" + pad +
           "if marker > 0.5 and code == " + std::to_string(failBand) + ":\n" + pad +
           "    token = int(torch.zeros(1)[code + 3000].item())\n" + pad + "elif code > 0 and code != last:\n" + pad +
           "    token = code\n";
}

inline std::string logitsOf(const char* shape) {
    return std::string("    logits = torch.zeros(") + shape + ")\n    logits.view(-1)[token] = 1.0\n";
}

}  // namespace detail

// Writes a variant folder with metadata.json, the encoder, the chosen step models and tokenizer.json.
inline void writeMultilingualFolder(const std::filesystem::path& folder, const MultilingualLayout& layout) {
    using model_runtime::DataType;
    using model_runtime::FeatureDescription;
    std::filesystem::create_directories(folder);
    test_support::write_file(folder / "metadata.json", R"({"chunk_mel_frames": 32, "chunk_ms": 320,
        "pre_encode_cache": 9, "total_mel_frames": 41, "vocab_size": 200, "blank_idx": 200, "encoder_dim": 8,
        "decoder_hidden": 4, "decoder_layers": 1, "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2],
        "num_prompts": 128, "default_prompt_id": 101,
        "prompt_dictionary": {"auto": 101, "en": 1, "fr": 2, "pt-BR": 5}, "lang_tag_token_ids": [150, 151]})");
    const int failBand = peakBand(kToneFail);
    const std::string shy = std::to_string(peakBand(kToneShy));
    const std::string tag = std::to_string(peakBand(kToneTag));
    const std::string comma = std::to_string(peakBand(kToneComma));
    std::string body = R"(
    out = torch.zeros(1, 8, 4)
    proj = torch.zeros(1, 4, )" +
                       std::to_string(layout.projectionWidth) + R"()
    calls = int(cache_len[0].item())
    marker = 0.0
    heard = 0
    if int(prompt_id[0].item()) == 99:
        marker = 1.0
    for t in range(4):
        seg = mel[0, :, 9 + t * 8:17 + t * 8].mean(dim=1)
        peak = int(torch.argmax(seg).item())
        code = 0
        if float(seg[peak].item()) > -8.0:
            code = peak
            if peak == )" +
                       tag + R"(:
                code = 150
            if peak == )" +
                       comma + R"(:
                code = 152
            if peak == )" +
                       shy + R"( and calls > 2:
                code = 0
        out[0, 0, t] = float(code)
        out[0, 1, t] = marker
        proj[0, t, 0] = float(code)
        proj[0, t, 1] = marker
        if code != 0:
            heard = heard + 1
)";
    if (layout.emptyWhenSilent)
        body += "    if heard == 0:\n        out = out[:, :, 0:0]\n        proj = proj[:, 0:0, :]\n";
    const std::int64_t frames = layout.emptyWhenSilent ? -1 : 4;
    std::vector<FeatureDescription> encoderInputs{{"mel", DataType::float32, {1, 128, 41}},
                                                  {"mel_length", DataType::int32, {1}}};
    std::vector<FeatureDescription> encoderOutputs{{"encoded", DataType::float32, {1, 8, frames}}};
    if (layout.projection)
        encoderOutputs.push_back({"encoder_proj", DataType::float32, {1, frames, layout.projectionWidth}});
    std::vector<FeatureDescription> states;
    std::string encoder;
    if (layout.stateful) {
        encoderInputs.push_back({"cache_len", DataType::int32, {1}});
        encoderInputs.push_back({"prompt_id", DataType::int32, {1}});
        encoderOutputs.push_back({"cache_len_out", DataType::int32, {1}});
        states.push_back({"cache_channel", DataType::float32, {1, 2, 3, 4}});
        encoder =
            "\ndef forward(self, mel: Tensor, mel_length: Tensor, cache_len: Tensor, prompt_id: Tensor, "
            "cache_channel: Tensor):" +
            body + "    cache_channel.add_(1.0)\n    return out, " + std::string(layout.projection ? "proj, " : "") +
            "cache_len + 1\n";
    } else {
        encoderInputs.insert(encoderInputs.end(), {{"cache_channel", DataType::float32, {1, 2, 3, 4}},
                                                   {"cache_time", DataType::float32, {1, 2, 4, 2}},
                                                   {"cache_len", DataType::int32, {1}},
                                                   {"prompt_id", DataType::int32, {1}}});
        encoderOutputs.insert(encoderOutputs.end(), {{"cache_channel_out", DataType::float32, {1, 2, 3, 4}},
                                                     {"cache_time_out", DataType::float32, {1, 2, 4, 2}},
                                                     {"cache_len_out", DataType::int32, {1}}});
        encoder =
            "\ndef forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, "
            "cache_len: Tensor, prompt_id: Tensor):" +
            body + "    return out, " + std::string(layout.projection ? "proj, " : "") +
            "cache_channel + 1.0, cache_time, cache_len + 1\n";
    }
    const auto write = [&](const std::string& name, model_runtime::TorchScriptPackSource pack) {
        const auto written = layout.packages && name != "encoder"
                                 ? model_runtime::write_torchscript_package(folder / (name + ".mlpackage"), pack)
                                 : model_runtime::write_torchscript_pack(folder / (name + ".mlmodelc"), pack);
        if (!written) throw std::runtime_error(name + ": " + written.error().detail);
    };
    write("encoder", detail::multilingualPack(encoder, encoderInputs, encoderOutputs, states));

    const std::vector<FeatureDescription> stepInputs{{"token", DataType::int32, {1, 1}},
                                                     {"token_length", DataType::int32, {1}},
                                                     {"h_in", DataType::float32, {1, 1, 4}},
                                                     {"c_in", DataType::float32, {1, 1, 4}}};
    const std::vector<FeatureDescription> stateOutputs{{"h_out", DataType::float32, {1, 1, 4}},
                                                       {"c_out", DataType::float32, {1, 1, 4}}};
    const std::string stepHead = "\ndef forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor";
    const std::string rule = detail::tokenRule(failBand);
    const auto fused = [&](const char* name, const char* frameInput, std::vector<int64_t> frameShape,
                           const char* codeAt, const char* markerAt, bool argmax) {
        std::vector<FeatureDescription> inputs = stepInputs;
        inputs.push_back({frameInput, DataType::float32, frameShape});
        std::vector<FeatureDescription> outputs{argmax
                                                    ? FeatureDescription{"token_id", DataType::int32, {1}}
                                                    : FeatureDescription{"logits", DataType::float32, {1, 1, 1, 201}}};
        outputs.insert(outputs.end(), stateOutputs.begin(), stateOutputs.end());
        const std::string source =
            stepHead + ", " + frameInput + ": Tensor):\n    code = int(" + frameInput + codeAt +
            ".item())\n    marker = float(" + frameInput + markerAt + ".item())\n    last = int(token[0, 0].item())\n" +
            rule + (argmax ? "    logits = torch.tensor([token])\n" : detail::logitsOf("1, 1, 1, 201")) +
            "    return logits, h_in + 1.0, c_in\n";
        write(name, detail::multilingualPack(source, inputs, outputs));
    };
    if (layout.decoderJoint) fused("decoder_joint", "encoder", {1, 8, 1}, "[0, 0, 0]", "[0, 1, 0]", false);
    if (layout.decoderJointArgmax) fused("decoder_joint_argmax", "encoder", {1, 8, 1}, "[0, 0, 0]", "[0, 1, 0]", true);
    if (layout.decoderJointNoEncProj)
        fused("decoder_joint_noencproj", "encoder_proj", {1, 1, layout.projectionWidth}, "[0, 0, 0]", "[0, 0, 1]",
              false);
    if (layout.decoder) {
        std::vector<FeatureDescription> outputs{{"decoder_out", DataType::float32, {1, 4, 1}}};
        outputs.insert(outputs.end(), stateOutputs.begin(), stateOutputs.end());
        write("decoder", detail::multilingualPack(stepHead + R"():
    d = torch.zeros(1, 4, 1)
    d[0, 0, 0] = token[0, 0].float()
    return d, h_in + 1.0, c_in
)",
                                                  stepInputs, outputs));
    }
    if (layout.joint)
        write("joint", detail::multilingualPack(R"(
def forward(self, encoder: Tensor, decoder: Tensor):
    code = int(encoder[0, 0, 0].item())
    marker = float(encoder[0, 1, 0].item())
    last = int(decoder[0, 0, 0].item())
)" + rule + detail::logitsOf("1, 1, 1, 201") + "    return logits\n",
                                                {{"encoder", DataType::float32, {1, 8, 1}},
                                                 {"decoder", DataType::float32, {1, 4, 1}}},
                                                {{"logits", DataType::float32, {1, 1, 1, 201}}}));
    if (layout.batched) {
        const std::string k = std::to_string(layout.batchedFrames);
        // Half-precision scores leave a blank frame's row at minus infinity throughout.
        const std::string start = layout.halfLogits ? "torch.full([1, " + k + ", 1, 201], -float(\"inf\"))"
                                                    : "torch.zeros(1, " + k + ", 1, 201)";
        const std::string mark = layout.halfLogits ? "        if token != " + std::to_string(kMultilingualBlank) +
                                                         ":\n            logits[0, r, 0, token] = 1.0\n"
                                                   : "        logits[0, r, 0, token] = 1.0\n";
        write("joint_noencproj_batched",
              detail::multilingualPack(
                  "\ndef forward(self, encoder_proj: Tensor, decoder: Tensor):\n    logits = " + start +
                      "\n    last = int(decoder[0, 0, 0].item())\n    for r in range(" + k +
                      "):\n        code = int(encoder_proj[0, r, 0].item())\n"
                      "        marker = float(encoder_proj[0, r, 1].item())\n" +
                      detail::tokenRule(failBand, "        ") + mark + "    return logits\n",
                  {{"encoder_proj", DataType::float32, {1, layout.batchedFrames, 640}},
                   {"decoder", DataType::float32, {1, 4, 1}}},
                  {{"logits",
                    layout.halfLogits ? DataType::float16 : DataType::float32,
                    {1, layout.batchedFrames, 1, 201}}}));
    }
    if (layout.tokenizer) {
        std::string vocab = "{";
        for (int id = 0; id < 150; ++id)
            vocab += (id > 0 ? ", \"" : "\"") + std::to_string(id) + "\": \"\\u2581w" + std::to_string(id) + "\"";
        vocab += R"(, "150": "<fr>", "151": "<en>", "152": ",", "200": "<blank>"})";
        test_support::write_file(folder / "tokenizer.json", vocab);
    }
}

// Samples of encoder frames: a tone frequency per frame, or 0 for silence.
inline std::vector<float> multilingualFrames(const std::vector<double>& tones) {
    return toneFrames(tones, kMultilingualFrameSamples);
}

// The piece a tone decodes to.
inline std::string toneWord(double frequency) { return "w" + std::to_string(peakBand(frequency)); }

}  // namespace tessary::brenvale::testing
