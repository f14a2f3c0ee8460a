#pragma once

// Scripted model packs for tests and benchmarks of the recognition core, written as TorchScript: the
// preprocessor gives each 10 ms hop its mean sample, the encoder gives each 80 ms frame that level (channel 0)
// and its index (channel 1), the prediction net writes the fed token into its output and counts its calls in
// the cell state, and the joint reads a frame's level as a code k = level x 1000:
//   1..999     token k when it differs from the last token fed, duration index 1, else blank;
//   1000 + x   token x with duration index 0 (zero-duration tokens: the same-frame rule and the token limit);
//   2000       duration index 5 (out of range).
// So a recording whose frames hold levels k / 1000 decodes to the tokens k at those frames ("words as levels").

#include "model-runtime/pack_writer.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tessary::brenvale::testing {

// Writes the four packs and a vocabulary ("\u2581w<id>" for every id below the blank 8192, "." at 7883) into
// `folder`; `melLength` is the TorchScript expression of "mel_length" from `audio_length`. With
// `encoderLoadLayers` the encoder also runs that many dense blocks of the real encoder's width (a compute load
// for benchmarks; the output is unchanged). Returns an error text (empty on success).
[[nodiscard]] std::string write_scripted_model_folder(const std::filesystem::path& folder, const std::string& melLength,
                                                      int encoderLoadLayers = 0);
// The exact front end: every sample counts.
inline constexpr const char* kExactMelLength = "torch.div(audio_length + 159, 160, rounding_mode='floor')";

// Samples holding each level for one 80 ms frame.
[[nodiscard]] std::vector<float> scripted(const std::vector<double>& levels);

// Packs of the unified and end-of-utterance decoders, whose joint reads a code from each encoder frame's first
// channel: 0 blank, 1024 end of utterance, 2000 + x always x, any other k the token k unless it was the last
// token fed (then blank, 1026). The prediction network counts emitted tokens in h and holds the fed token in c
// and in its output, whose `frames` frames carry it in the last.
extern const char* const kCodeJointRule;  // sets `token` from `code` and `last`
[[nodiscard]] model_runtime::TorchScriptPackSource code_decoder_pack(int frames);
// A joint over [1, 2, 1] frames and [1, 4, 1] prediction outputs returning what `returnLine` gives.
[[nodiscard]] model_runtime::TorchScriptPackSource code_joint_pack(
    const std::string& returnLine, std::vector<model_runtime::FeatureDescription> outputs);
// The unified joint, which also reports a probability (code / 10000); without `withTokenId` it lacks "token_id".
[[nodiscard]] model_runtime::TorchScriptPackSource code_joint_decision_pack(bool withTokenId);

// A unified English set in `folder`: an offline int8 encoder whose valid frames are ceil(mel_length / 8) (at
// most 188) and which puts each code at its frame when that frame is valid, the prediction and joint packs
// above and `vocabularyJson` as "vocab.json". Returns an error text (empty on success).
[[nodiscard]] std::string write_scripted_unified_folder(const std::filesystem::path& folder,
                                                        const std::vector<std::pair<int, int>>& frameCodes,
                                                        const std::string& vocabularyJson);

}  // namespace tessary::brenvale::testing
