#pragma once

#include "Brenvale/asr/asr_config.hpp"
#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/language.hpp"
#include "Brenvale/asr/tdt_decoder_state.hpp"
#include "Brenvale/asr/tdt_model_inference.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "model-runtime/model.hpp"

#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace tessary::brenvale {

// What one window's decode produced; the four kept lists and the two suppressed lists run in parallel.
struct TdtHypothesis {
    float score = 0;
    std::vector<std::int64_t> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<std::int64_t> timestamps;
    std::vector<std::int64_t> tokenDurations;
    std::vector<float> tokenConfidences;
    std::vector<std::int64_t> suppressedTokens;
    std::vector<std::int64_t> suppressedTimestamps;
    std::optional<std::int64_t> lastToken;
};

// Everything one decode reads besides the models and the state.
struct TdtDecodeArguments {
    explicit TdtDecodeArguments(model_runtime::MultiArray output) : encoderOutput(std::move(output)) {}
    model_runtime::MultiArray encoderOutput;
    std::int64_t encoderSequenceLength = 0;
    std::int64_t actualAudioFrames = 0;
    std::int64_t contextFrameAdjustment = 0;
    bool isLastChunk = true;
    std::int64_t globalFrameOffset = 0;
    std::optional<Language> language;
    const Vocabulary* vocabulary = nullptr;
    std::optional<std::set<std::int64_t>> punctuationTokenIds;
    std::int64_t emissionStartFrame = 0;
    bool emitAllTokens = true;
    std::int64_t startFrame = 0;
    bool resumeFromTimeJump = true;
};

// Greedy token-and-duration transducer decoding of one window. Lives for one window; one decode at a time.
class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config) : config(std::move(config)) {}

    // Decodes the window, carrying `decoderState` across windows (updated in place, also on failure as far as
    // the prediction steps ran). A stop request ends it with `cancelled`.
    [[nodiscard]] AsrResult<TdtHypothesis> decode(const TdtDecodeArguments& arguments,
                                                  const model_runtime::Model& decoderModel,
                                                  const model_runtime::Model& jointModel, TdtDecoderState& decoderState,
                                                  std::stop_token stop = {});

    AppLogger logger{"TDT"};
    ASRConfig config;
    TdtModelInference modelInference;
};

}  // namespace tessary::brenvale
