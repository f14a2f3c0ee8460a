#pragma once

// Scripted model packs for tests and benchmarks of the recognition core, written as TorchScript: the
// preprocessor gives each 10 ms hop its mean sample, the encoder gives each 80 ms frame that level (channel 0)
// and its index (channel 1), the prediction net writes the fed token into its output and counts its calls in
// the cell state, and the joint reads a frame's level as a code k = level x 1000:
//   1..999     token k when it differs from the last token fed, duration index 1, else blank;
//   1000 + x   token x with duration index 0 (zero-duration tokens: the same-frame rule and the token limit);
//   2000       duration index 5 (out of range).
// So a recording whose frames hold levels k / 1000 decodes to the tokens k at those frames ("words as levels").

#include <filesystem>
#include <string>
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

}  // namespace tessary::brenvale::testing
