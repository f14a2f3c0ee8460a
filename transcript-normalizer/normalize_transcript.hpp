#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "editcore/core/model/transcript.hpp"
#include "transcript-normalizer/boundary_policy.hpp"
#include "transcript-normalizer/normalizer_error.hpp"

// The transcript normaliser: one accepted speech-helper result in, the project's transcript of it out.
//
// Input: `{identity, result}`, where `identity` names the asset, the generation, the content hash, the
// engine and model and the boundary policy, and `result` is the helper's result line as received.
// Output: `{"ok":true,"omittedUntimedWords":N,"result":{"transcript":{...}}}` with exit status 0, or
// `{"error":{"code":"...","message":"..."},"ok":false}` with a non-zero exit status. Both are compact JSON
// with the transcript in the edit core's canonical form, and the same input gives the same bytes.
//
// The transcript: `id` is derived from the asset id and the generation (the pair is unique per project);
// `assetId`, `generation`, `engine`, `model` and `boundaryPolicy` come from the identity, `contentHash`
// from the identity too (left out when empty), `language` from the recognition; the atoms follow the
// boundary policy (boundary_policy.hpp), the only one this program knows. The identity and the language
// are checked with the edit core's own field rules and the atoms are made to its transcript rules, so a
// transcript answered is one `attach_transcript` accepts for a video with sound of that id and content
// hash, at least as long as the audio map's source duration.
namespace tessary::speech {

// What standard input and standard output may hold (64 MiB each).
inline constexpr std::size_t kMaxInputBytes = 67'108'864;
inline constexpr std::size_t kMaxOutputBytes = 67'108'864;

// Exit statuses: a transcript, a refused input, a refused command line.
inline constexpr int kExitTranscript = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

struct NormalizedTranscript {
    timeline::Transcript transcript;
    std::uint64_t omitted_untimed_words = 0;
};

// Reads the input document and makes its transcript, or the first reason not to: "inputTooLarge" (more
// than kMaxInputBytes), the codes of read_normalizer_input and tile_words, "unsupportedBoundaryPolicy"
// (another policy than kBoundaryPolicy), and "invalidInput" for an identity or language the project rules
// refuse, or a `sourceSha256` other than the identity's content hash.
[[nodiscard]] Result<NormalizedTranscript> normalize_transcript(std::string_view input, UntimedWords untimed);

// The output documents.
[[nodiscard]] std::string success_document(const NormalizedTranscript& normalized);
[[nodiscard]] std::string failure_document(const NormalizeError& error);

// The program's whole answer to one input: the output document and the exit status. A success document
// above kMaxOutputBytes becomes the failure "transcriptTooLarge".
struct Answer {
    std::string text;
    int exit_status = kExitRefused;
};
[[nodiscard]] Answer answer(std::string_view input, UntimedWords untimed);

}  // namespace tessary::speech
