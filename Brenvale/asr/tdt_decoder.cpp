/*
 * Decodes one window of encoder frames greedily into tokens with frames, skips and confidences.
 * The main loop pairs the current frame with the latest predictor output in the joint model, jumps
 * ahead by the chosen duration, and runs the prediction step again only after a non-blank token.
 * On the last chunk a short tail pass then probes the final frames. The caller's state is changed
 * in place while this runs, and a normal finish leaves in it the last token and the time jump from
 * which the next window resumes. All steps of a decode share the same working arrays, so they must
 * run one after another.
 */
#include "Brenvale/asr/tdt_decoder.hpp"

#include "Brenvale/audio/aligned_arrays.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;

namespace {

// NaN has to be caught before the clamp, which would pass it through; one NaN would then spoil the
// summed score.
float clamped_probability(float p) {
    if (!std::isfinite(p)) return 0;
    return std::clamp(p, 0.0f, 1.0f);
}

// With French selected, an emitted token in this set is exchanged for the best-scoring candidate
// outside it. The ids mean something only for the vocabulary they belong to.
const std::set<std::int64_t>& french_reselection_set() {
    static const std::set<std::int64_t> ids{506,  547,  575,  750,  924,  1050, 1103, 1180, 1491, 1502, 1535,
                                            1647, 1714, 1842, 1868, 1960, 1974, 1976, 2336, 2530, 2681, 2783,
                                            3109, 3247, 3285, 3357, 3470, 3592, 3629, 4020, 4223, 4250, 4333,
                                            4384, 4396, 4421, 4611, 4908, 4980, 5726, 5831, 6167, 6843, 7603};
    return ids;
}

// Removes markers anywhere in the piece, not just the leading one. A piece made up of markers
// alone comes back empty, and the filters then treat it as having no script.
std::string without_markers(std::string piece) {
    const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    for (std::size_t at = piece.find(marker); at != std::string::npos; at = piece.find(marker))
        piece.erase(at, marker.size());
    return piece;
}

// The language filter, then the French re-selection, of one emitted token (both need the top-K outputs).
void apply_token_filters(const TdtDecodeArguments& arguments, std::int64_t blankId, const JointDecision& joint,
                         std::int64_t& token, float& p) {
    // Lacking any of these, the token and its probability stay as the joint model gave them.
    if (!arguments.language || !arguments.vocabulary || !joint.topKIds || !joint.topKLogits) return;
    const Vocabulary& vocabulary = *arguments.vocabulary;
    const std::vector<std::int64_t>& ids = *joint.topKIds;
    const std::vector<float>& logits = *joint.topKLogits;
    if (token != blankId && !ids.empty()) {
        const auto found = vocabulary.find(token);
        if (found != vocabulary.end()) {
            const std::string piece = without_markers(found->second);
            const Script wanted = script(*arguments.language);
            // Only a piece with characters outside the wanted script is exchanged, and only if a
            // candidate is found; otherwise the foreign token is kept.
            if (!piece.empty() && hasForeignCharacter(wanted, piece))
                if (const auto candidate =
                        TokenLanguageFilter::selectScriptCandidate(ids, logits, vocabulary, wanted)) {
                    token = candidate->first;
                    p = clamped_probability(candidate->second);
                }
        }
    }
    // Looks at the token as the script filter left it, so a replacement that falls in the set is
    // selected again.
    if (*arguments.language != Language::french || token == blankId || !french_reselection_set().contains(token))
        return;
    const std::size_t m = std::min(ids.size(), logits.size());
    std::optional<std::size_t> kept;
    for (std::size_t j = 0; j < m; ++j) {
        // Skipping blank and the other set members means this step can neither erase a token nor
        // swap one member for another.
        if (ids[j] == blankId || french_reselection_set().contains(ids[j])) continue;
        const auto found = vocabulary.find(ids[j]);
        if (found == vocabulary.end()) continue;
        const std::string piece = without_markers(found->second);
        if (!piece.empty() && hasForeignCharacter(Script::latin, piece)) continue;
        // The strict comparison keeps the earlier candidate on a tie.
        if (!kept || logits[j] > logits[*kept]) kept = j;
    }
    if (!kept) return;
    // Softmax over the top-K logits alone. Subtracting the largest first keeps exp from
    // overflowing: for logits 5 and 4 with the second kept, the terms are 1 and 0.37, so p is
    // about 0.27. It is a share among the listed candidates, not of the whole vocabulary.
    float largest = logits.empty() ? 0.0f : logits[0];
    for (float logit : logits) largest = std::max(largest, logit);
    float sum = 0;
    for (float logit : logits) sum += std::exp(logit - largest);
    token = ids[*kept];
    p = sum > 0 ? std::exp(logits[*kept] - largest) / sum : 0.0f;
}

// Turns an allocation failure into an ASRError so that TRY in `decode` can pass it on.
AsrResult<MultiArray> aligned(std::vector<std::int64_t> shape) {
    auto array = ANEMemoryUtils::createAlignedArray(shape, DataType::float32);
    if (!array) return std::unexpected(ASRError::processingFailed(array.error().errorDescription()));
    return std::move(array).value();
}

}  // namespace

AsrResult<TdtHypothesis> TdtDecoderV3::decode(const TdtDecodeArguments& arguments,
                                              const model_runtime::Model& decoderModel,
                                              const model_runtime::Model& jointModel, TdtDecoderState& decoderState,
                                              std::stop_token stop) {
    const TdtConfig& tdt = config.tdtConfig;
    TdtHypothesis hypothesis;
    // Set up front so that the early returns below hand back a state too.
    hypothesis.decState = decoderState;
    // Too short a window is not an error: the result has no tokens and the caller's state is
    // untouched.
    if (arguments.encoderSequenceLength < 2) return hypothesis;

    const EncoderFrameView frames = TRY(
        EncoderFrameView::create(arguments.encoderOutput, arguments.encoderSequenceLength, config.encoderHiddenSize));

    std::int64_t t0 = arguments.startFrame;
    // The time jump is how far past its end the previous window stopped. A jump of 3 with
    // adjustment 0 starts at frame 3; with adjustment -5 the sum is -2 and is raised to 0. A
    // previous window that ended exactly at its end, with no adjustment, skips the standard
    // overlap instead.
    if (arguments.resumeFromTimeJump) {
        if (!decoderState.timeJump)
            t0 = arguments.contextFrameAdjustment;
        else if (*decoderState.timeJump == 0 && arguments.contextFrameAdjustment == 0)
            t0 = ASRConstants::standardOverlapFrames;
        else
            t0 = std::max<std::int64_t>(0, *decoderState.timeJump + arguments.contextFrameAdjustment);
    }
    // Frames beyond the real audio are padding, so the main loop ends at the smaller count.
    const std::int64_t L = std::min(arguments.actualAudioFrames, arguments.encoderSequenceLength);
    if (t0 >= L) return hypothesis;

    // Every prediction below is one step (a few matrix-vector products): it runs on this thread alone.
    const model_runtime::StepPredictionScope steps;
    // Working arrays, made once per decode and rewritten in place.
    const MultiArray targets = MultiArray::make({1, 1}, DataType::int32);
    const MultiArray targetLength = MultiArray::make({1}, DataType::int32);
    targetLength.set_value(0, 1);
    const MultiArray encoderStep = TRY(aligned({1, config.encoderHiddenSize, 1}));
    const MultiArray decoderStep = TRY(aligned({1, ASRConstants::decoderHiddenSize, 1}));
    const MultiArray tokenIdOutput = MultiArray::make({1, 1, 1}, DataType::int32);
    const MultiArray tokenProbOutput = MultiArray::make({1, 1, 1}, DataType::float32);
    const MultiArray durationOutput = MultiArray::make({1, 1, 1}, DataType::int32);
    FeatureProvider jointInputs;
    // Set once, because every step rewrites the memory of these same arrays.
    jointInputs.set("encoder_step", encoderStep);
    jointInputs.set("decoder_step", decoderStep);
    float* encoderStepMemory = static_cast<float*>(encoderStep.data());
    // The elements along the hidden dimension need not be adjacent in memory, so the stride goes
    // along with the raw pointer.
    const std::int64_t encoderStepStride = encoderStep.strides()[1];

    TdtDecoderState& work = decoderState;
    const std::optional<MultiArray> initialPredictor = work.predictorOutput;
    bool primed = false;
    // A fresh state has neither a token nor a predictor output. Zeroed arrays and one step on the
    // blank id give the first frame something to be paired with.
    if (!work.lastToken && !work.predictorOutput) {
        fill(work.hiddenState, 0);
        fill(work.cellState, 0);
        work.predictorOutput =
            TRY(modelInference.predictionStep(decoderModel, tdt.blankId, targets, targetLength, work));
        primed = true;
    }
    // Taken after priming. These three go into hypothesis.decState beside the final hidden and
    // cell arrays; the state to continue with is `decoderState`.
    const std::optional<std::int64_t> startLastToken = work.lastToken;
    const std::optional<MultiArray> startPredictor = work.predictorOutput;
    const std::optional<std::int64_t> startTimeJump = work.timeJump;

    // The top-K outputs serve only the language filters.
    const bool wantTopK = arguments.language.has_value();
    // The joint model returns an index into the duration bins, not a number of frames; an index
    // outside the table fails the decode instead of reading past it.
    const auto checkDuration = [&](std::int64_t index) -> AsrResult<std::int64_t> {
        if (index < 0 || index >= static_cast<std::int64_t>(tdt.durationBins.size()))
            return std::unexpected(
                ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index)));
        return tdt.durationBins[static_cast<std::size_t>(index)];
    };
    const auto decoderOutput = [&](std::optional<std::int64_t> token) -> AsrResult<MultiArray> {
        // Covers a carried state that has a last token but no stored output: the output is
        // computed from that token, or from blank if there is none.
        if (work.predictorOutput) return *work.predictorOutput;
        return modelInference.predictionStep(decoderModel, token.value_or(tdt.blankId), targets, targetLength, work);
    };
    const auto record = [&](std::int64_t token, std::int64_t globalFrame, float p, std::int64_t duration) {
        // With emission start 25, a token at global frame 22 goes to the suppressed lists and adds
        // nothing to the score. It still becomes the last token, because the predictor has to
        // follow everything that was heard.
        if (arguments.emitAllTokens || globalFrame >= arguments.emissionStartFrame) {
            hypothesis.ySequence.push_back(token);
            hypothesis.score += p;
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(p);
            hypothesis.tokenDurations.push_back(duration);
        } else {
            hypothesis.suppressedTokens.push_back(token);
            hypothesis.suppressedTimestamps.push_back(globalFrame);
        }
        hypothesis.lastToken = token;
    };

    std::int64_t t = t0;
    // `next` may run past the window, so the frame given to the joint model is held at L - 1.
    std::int64_t safe = std::min(L - 1, t);
    std::int64_t emitted = 0;
    std::int64_t lastEmissionFrame = -1;
    int symbolsAtFrame = 0;
    std::optional<std::int64_t> currentToken = work.lastToken;
    while (t < L) {
        if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
        const MultiArray output = TRY(decoderOutput(currentToken));
        TRY(TdtModelInference::prepareDecoderStep(output, decoderStep));
        JointDecision joint =
            TRY(modelInference.runJoint(frames, safe, encoderStepMemory, encoderStepStride, jointModel, jointInputs,
                                        tokenIdOutput, tokenProbOutput, durationOutput, wantTopK));
        std::int64_t token = joint.token;
        float p = clamped_probability(joint.probability);
        apply_token_filters(arguments, tdt.blankId, joint, token, p);
        std::int64_t duration = TRY(checkDuration(joint.durationIndex));
        // A second token on the same frame with duration 0 is given 1. At t = 12, a token with
        // duration 0 stays on 12 and another with 0 moves on to 13.
        if (token != tdt.blankId && duration == 0 && t == lastEmissionFrame && symbolsAtFrame > 0) duration = 1;
        // A blank moves at least one frame; with a skip of 0 the loop below would read the same
        // frame forever.
        std::int64_t skip = token == tdt.blankId ? std::max<std::int64_t>(1, duration) : duration;
        std::int64_t next = t + skip;
        safe = std::min(L - 1, next);
        // Blanks leave the predictor output unchanged, so this loop reuses the prepared decoder
        // step and runs the joint model alone.
        while (token == tdt.blankId && next < L) {
            if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
            t = next;
            joint = TRY(modelInference.runJoint(frames, safe, encoderStepMemory, encoderStepStride, jointModel,
                                                jointInputs, tokenIdOutput, tokenProbOutput, durationOutput, wantTopK));
            token = joint.token;
            p = clamped_probability(joint.probability);
            apply_token_filters(arguments, tdt.blankId, joint, token, p);
            duration = TRY(checkDuration(joint.durationIndex));
            skip = token == tdt.blankId ? std::max<std::int64_t>(1, duration) : duration;
            next = t + skip;
            safe = std::min(L - 1, next);
        }
        // A token whose skip reaches the end is not recorded here. With L = 40, t = 38 and
        // duration 3, `next` is 41: the loop ends and the time jump becomes 1.
        if (token == tdt.blankId || next >= L) {
            t = next;
            continue;
        }
        // Suppressed tokens count towards this limit too.
        if (++emitted > tdt.maxTokensPerChunk) {
            t = next;  // the time jump counts from the dropped token's frame plus its skip
            break;
        }
        record(token, t + arguments.globalFrameOffset, p, skip);
        currentToken = token;
        // Runs for suppressed tokens as well, so the following frames are judged with the full
        // context.
        work.predictorOutput = TRY(modelInference.predictionStep(decoderModel, token, targets, targetLength, work));
        if (t == lastEmissionFrame) {
            ++symbolsAtFrame;
            if (symbolsAtFrame < tdt.maxSymbolsPerStep) {
                t = next;
                continue;
            }
        } else if (tdt.maxSymbolsPerStep > 1) {
            symbolsAtFrame = 1;
            lastEmissionFrame = t;
            t = next;
            continue;
        }
        // Reached once a frame has used up its symbols, or after every token when the limit is 1.
        // The position moves one frame beyond the skip, but not past L - 1, and the count starts
        // afresh.
        next = std::min(L - 1, next + 1);
        safe = next;
        symbolsAtFrame = 0;
        lastEmissionFrame = -1;
        t = next;
    }
    const std::int64_t stoppedAt = t;

    // Probes at most maxSymbolsPerStep times and stops early after enough blanks in a row.
    if (arguments.isLastChunk && tdt.maxSymbolsPerStep >= 1 && tdt.consecutiveBlankLimit >= 1) {
        const std::int64_t F = frames.count - 1;
        int blanks = 0;
        for (int n = 0; n < tdt.maxSymbolsPerStep; ++n) {
            if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
            const MultiArray output = TRY(decoderOutput(currentToken));
            TRY(TdtModelInference::prepareDecoderStep(output, decoderStep));
            // The probes take turns on the current position, the last valid frame and the one
            // before it, each held inside the encoder output. With L = 40, t = 41 and F = 49 they
            // read 41, 39 and 38.
            const std::int64_t candidates[] = {std::min(F, t), std::min(F, L - 1),
                                               std::min(F, std::max<std::int64_t>(0, L - 2))};
            const JointDecision joint =
                TRY(modelInference.runJoint(frames, candidates[n % 3], encoderStepMemory, encoderStepStride, jointModel,
                                            jointInputs, tokenIdOutput, tokenProbOutput, durationOutput, wantTopK));
            const float p = clamped_probability(joint.probability);
            const std::int64_t duration = TRY(checkDuration(joint.durationIndex));
            if (joint.token == tdt.blankId) {
                ++blanks;
            } else {
                // Whichever frame was probed, the token is stamped with the current position,
                // capped at the last valid frame.
                record(joint.token, arguments.globalFrameOffset + std::min(L - 1, t), p, duration);
                currentToken = joint.token;
                work.predictorOutput =
                    TRY(modelInference.predictionStep(decoderModel, joint.token, targets, targetLength, work));
                blanks = 0;
            }
            t = std::min(L, t + std::max<std::int64_t>(1, duration));
            if (blanks >= tdt.consecutiveBlankLimit) break;
        }
    }

    work.lastToken = currentToken;
    work.predictorOutput = primed ? std::nullopt : initialPredictor;
    const std::set<std::int64_t> default_punctuation(std::begin(ASRConstants::punctuationTokens),
                                                     std::end(ASRConstants::punctuationTokens));
    const std::set<std::int64_t>& punctuation =
        arguments.punctuationTokenIds ? *arguments.punctuationTokenIds : default_punctuation;
    // With the output cleared and the token kept, the next window computes its first output from
    // that token and does not prime with blank.
    if (work.lastToken && punctuation.contains(*work.lastToken)) work.predictorOutput.reset();
    // Negative if the token limit stopped the loop early. The last chunk clears it, as no window
    // follows to resume.
    work.timeJump = arguments.isLastChunk ? std::nullopt : std::optional<std::int64_t>(stoppedAt - L);
    hypothesis.decState =
        TdtDecoderState{work.hiddenState, work.cellState, startLastToken, startPredictor, startTimeJump};
    return hypothesis;
}

}  // namespace tessary::brenvale
