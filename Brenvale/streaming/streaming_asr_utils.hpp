#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/tokenizer.hpp"
#include "Brenvale/audio/audio_converter.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessary::brenvale {

// Steps the streaming engines share. Stateless.
namespace StreamingAsrUtils {

// Converts the buffer to 16 kHz mono and appends it; on a conversion failure the samples stay unchanged.
[[nodiscard]] AudioResult<void> appendAudio(const PcmBuffer& buffer, const AudioConverter& converter,
                                            std::vector<float>& audioBuffer);
// Empties both arrays and sets the counter to 0.
void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      int& processedChunks);

using ChunkOperation = std::function<AsrResult<void>(const std::vector<float>& chunk)>;
// Flushes the buffer at the end of a stream, so that no sample goes unprocessed: every complete chunk first
// (advancing by `shiftSamples`, as the engines' chunk loop does), then the rest, zero-padded to a chunk, until
// no buffered sample is left. False when the buffer was empty (nothing processed). A failing chunk's error is
// passed on and the samples not yet consumed stay buffered (without padding).
[[nodiscard]] AsrResult<bool> processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                                    std::int64_t shiftSamples, const ChunkOperation& processChunk);
// The display text of the ids: known pieces joined, markers as spaces, trimmed of spaces and tabs.
[[nodiscard]] std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);

}  // namespace StreamingAsrUtils

}  // namespace tessary::brenvale
