// The manager's per-window operation for live streaming: one window decoded in the context of the tokens
// accumulated so far, its seam with them repaired and their overlap removed.
#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/window_seam.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cstdlib>

namespace tessary::brenvale {

namespace {

constexpr std::int64_t kSeamMargin = 5;
constexpr std::int64_t kSeamTolerance = 10;
constexpr std::size_t kMaximumOverlap = 12;
constexpr std::int64_t kSameEmissionFrames = 1;

std::vector<std::string> pieces_of(const Vocabulary& vocabulary, std::span<const std::int64_t> ids) {
    std::vector<std::string> pieces;
    pieces.reserve(ids.size());
    for (std::int64_t id : ids) {
        const auto found = vocabulary.find(id);
        pieces.push_back(found == vocabulary.end() ? std::string() : found->second);
    }
    return pieces;
}

// The current window's tokens as parallel lists; `globalFrames` = window frames + the chunk's start frame.
struct CurrentTokens {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> frames;
    std::vector<std::int64_t> globalFrames;
    std::vector<float> confidences;

    void dropFront(std::size_t count) {
        count = std::min(count, ids.size());
        const auto cut = [count](auto& list) {
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size())));
        };
        cut(ids);
        cut(frames);
        cut(globalFrames);
        cut(confidences);
    }
};

// The length of the longest tail of the held tokens that the current ones begin with at the same frames.
std::size_t held_tail_repeat(std::span<const std::int64_t> heldIds, std::span<const std::int64_t> heldFrames,
                             const CurrentTokens& tokens) {
    const std::size_t limit = std::min({heldIds.size(), tokens.ids.size(), tokens.globalFrames.size()});
    for (std::size_t length = limit; length > 0; --length) {
        bool same = true;
        for (std::size_t i = 0; same && i < length; ++i) {
            const std::size_t j = heldIds.size() - length + i;
            same = heldIds[j] == tokens.ids[i] && heldFrames[j] >= 0 &&
                   std::abs(heldFrames[j] - tokens.globalFrames[i]) <= kSameEmissionFrames;
        }
        if (same) return length;
    }
    return 0;
}

}  // namespace

AsrResult<StreamingChunkResult> AsrManager::transcribeStreamingChunk(
    std::vector<float> samples, TdtDecoderState& decoderState, const std::vector<std::int64_t>& previousTokens,
    const std::optional<std::vector<std::int64_t>>& previousFrames, std::int64_t chunkStartFrame, bool isLastChunk,
    std::optional<Language> language, std::size_t minimumCutIndex, std::stop_token stop) {
    const auto current = snapshot();
    const bool hasPrevious = !previousTokens.empty();
    const std::int64_t actualLength =
        hasPrevious ? static_cast<std::int64_t>(samples.size()) : padToFrameMultiple(samples, true);
    if (samples.size() < static_cast<std::size_t>(ASRConstants::maxModelSamples))
        samples.resize(ASRConstants::maxModelSamples, 0.0f);

    // With the previous tokens' frames at hand, the window is decoded from a fresh state and whatever it
    // finds before the anchor (the start of the previous last word) comes back suppressed.
    std::size_t cutIndex = 0;
    bool wordCut = false;
    bool reset = false;
    std::int64_t emissionStart = 0;
    const std::vector<std::string> previousPieces = pieces_of(current->vocabulary, previousTokens);
    if (hasPrevious && previousFrames) {
        std::int64_t anchorFrame = 0;
        if (previousFrames->size() == previousTokens.size()) {
            if (const auto w = lastWordStartIndex(previousPieces)) {
                cutIndex = std::max(*w, minimumCutIndex);
                if (cutIndex < previousTokens.size()) {
                    anchorFrame = (*previousFrames)[cutIndex];
                    wordCut = true;
                }
            }
        }
        if (!wordCut) {
            cutIndex = 0;
            anchorFrame =
                previousFrames->empty() ? 0 : *std::max_element(previousFrames->begin(), previousFrames->end());
        }
        decoderState = TdtDecoderState::make(decoderLayerCount());
        reset = true;
        emissionStart = std::max<std::int64_t>(0, anchorFrame - chunkStartFrame - kSeamMargin);
    }

    WindowDecodeArguments arguments;
    arguments.validLength = actualLength;
    arguments.isLastChunk = isLastChunk;
    arguments.globalFrameOffset = 0;
    arguments.language = language;
    arguments.emissionStartFrame = emissionStart;
    arguments.emitAllTokens = !reset;
    arguments.resumeFromTimeJump = !reset;
    arguments.startFrame = 0;
    const WindowInference window = TRY(recoverWindow(*current, samples, arguments, decoderState, stop));
    const TdtHypothesis& hypothesis = window.hypothesis;

    CurrentTokens tokens{hypothesis.ySequence, hypothesis.timestamps, {}, hypothesis.tokenConfidences};
    for (std::int64_t frame : tokens.frames) tokens.globalFrames.push_back(frame + chunkStartFrame);

    std::span<const std::int64_t> keptIds = previousTokens;
    std::span<const std::int64_t> keptFrames;
    if (previousFrames) keptFrames = *previousFrames;
    std::size_t droppedPrevious = 0;
    if (reset && wordCut) {
        const std::vector<std::int64_t>& frames = *previousFrames;
        // The previous last word decoded again at its place: those tokens are already held.
        const std::size_t i = lastWordStartIndex(previousPieces).value_or(cutIndex);
        if (i < cutIndex && previousTokens.size() >= cutIndex && frames.size() == previousTokens.size() &&
            tokens.globalFrames.size() == tokens.ids.size() && tokens.ids.size() >= cutIndex - i) {
            bool same = true;
            for (std::size_t j = 0; j < cutIndex - i && same; ++j)
                same = tokens.ids[j] == previousTokens[i + j] &&
                       std::abs(tokens.globalFrames[j] - frames[i + j]) <= kSeamTolerance;
            if (same) tokens.dropFront(cutIndex - i);
        }
        const std::vector<std::string> currentPieces = pieces_of(current->vocabulary, tokens.ids);
        const std::vector<std::string> suppressedPieces = pieces_of(current->vocabulary, hypothesis.suppressedTokens);
        // The suppressed tokens' frames are counted from the window start like the emitted ones; both move to
        // the global numbering of the previous frames before they are compared.
        std::vector<std::int64_t> suppressedFrames;
        for (std::int64_t frame : hypothesis.suppressedTimestamps) suppressedFrames.push_back(frame + chunkStartFrame);
        const auto [previousDrop, currentDrop] = repairWindowSeam(
            WindowSeam{previousTokens, frames, cutIndex, tokens.ids, tokens.globalFrames, currentPieces, previousPieces,
                       suppressedPieces, suppressedFrames, kSeamMargin, kSeamTolerance});
        tokens.dropFront(currentDrop);
        droppedPrevious = previousDrop;
        keptIds = keptIds.first(cutIndex);
        keptFrames = keptFrames.first(cutIndex);
        if (previousDrop > 0 || currentDrop > 0)
            m_logger.debug("Window seam: dropped " + std::to_string(previousDrop) + " trailing previous token(s), " +
                           std::to_string(currentDrop) + " leading current token(s)");
    }

    if (!keptIds.empty() && !tokens.ids.empty()) {
        std::optional<std::vector<std::int64_t>> previousForOverlap;
        std::optional<std::vector<std::int64_t>> currentForOverlap;
        if (previousFrames) {
            previousForOverlap.emplace(keptFrames.begin(), keptFrames.end());
            currentForOverlap = tokens.globalFrames;
        }
        const std::size_t removed =
            removeDuplicateTokenSequence({keptIds.begin(), keptIds.end()}, tokens.ids, kMaximumOverlap,
                                         previousForOverlap, std::move(currentForOverlap), reset ? kSeamTolerance : 25,
                                         current->punctuationTokenIds)
                .second;
        tokens.dropFront(removed);
    }
    // The overlap search trusts runs of two tokens or more. A window decoded anew from the held tokens' last
    // frames that could place no seam (a history of one word has none) begins with what it decoded again: the
    // same token at the same frame (within one, for windows that do not start on a frame) is one emission, so
    // the longest such run of the held tail leads nothing new. Only while every held token stays.
    if (reset && droppedPrevious == 0 && previousFrames && previousFrames->size() == previousTokens.size())
        tokens.dropFront(held_tail_repeat(previousTokens, *previousFrames, tokens));
    return StreamingChunkResult{std::move(tokens.ids), std::move(tokens.frames), std::move(tokens.confidences),
                                window.encoderLength, droppedPrevious};
}

std::string AsrManager::lastWordText(const std::vector<std::int64_t>& tokens) const {
    const auto current = snapshot();
    const std::size_t start = lastWordStartIndex(pieces_of(current->vocabulary, tokens)).value_or(0);
    return brenvale::convertTokensToText(current->vocabulary,
                                         {tokens.begin() + static_cast<std::ptrdiff_t>(start), tokens.end()});
}

}  // namespace tessary::brenvale
