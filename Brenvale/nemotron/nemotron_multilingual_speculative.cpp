// Speculative decoding: the prediction network runs once for the current token and a batched joint scores a
// window of K frames; a window blank on every frame costs those two calls. The first non-blank frame of a window
// is emitted and drained one symbol at a time, and scanning resumes after it.
#include "Brenvale/nemotron/detail/multilingual_state.hpp"
#include "base/try.hpp"

#include <cstdio>
#include <limits>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;
using model_runtime::PredictionOptions;

namespace {

// A frame's hit token plus at most this many drain tokens make the frame's ten.
constexpr int kMaxDrainTokens = 9;

// The offset counts elements, not bytes, and already includes the strides. Every type is widened
// or narrowed to float so that scores can be compared in one type.
float elementAt(const MultiArray& array, std::int64_t offset) {
    switch (array.data_type()) {
    case DataType::float32: return static_cast<const float*>(array.data())[offset];
    case DataType::float16:
        return model_runtime::half_to_float(static_cast<const std::uint16_t*>(array.data())[offset]);
    case DataType::float64: return static_cast<float>(static_cast<const double*>(array.data())[offset]);
    case DataType::int32: return static_cast<float>(static_cast<const std::int32_t*>(array.data())[offset]);
    }
    return 0;
}

// The plain choice of one window row: the highest score, the lowest index among equals; the blank when no
// score beats the lowest float (a row of minus infinity). Typed, so the scan over the vocabulary is a plain loop.
template <typename Element, typename Widen>
std::int64_t rowChoice(const Element* row, std::int64_t stride, std::int64_t count, std::int64_t blank, Widen widen) {
    std::int64_t chosen = blank;
    float best = -std::numeric_limits<float>::max();
    // The strict comparison gives equal scores to the lowest id: 2, 5, 5 chooses id 1. NaN never
    // compares greater, so it is never chosen.
    for (std::int64_t id = 0; id < count; ++id)
        if (const float s = widen(row[id * stride]); s > best) {
            best = s;
            chosen = id;
        }
    return chosen;
}

std::int64_t rowChoice(const MultiArray& logits, std::int64_t offset, std::int64_t stride, std::int64_t count,
                       std::int64_t blank) {
    // Half floats are stored as 16-bit integers, so casting them like the other types would read
    // the bit pattern as a number; they go through half_to_float instead.
    const auto same = [](auto x) { return static_cast<float>(x); };
    switch (logits.data_type()) {
    case DataType::float32:
        return rowChoice(static_cast<const float*>(logits.data()) + offset, stride, count, blank, same);
    case DataType::float16:
        return rowChoice(static_cast<const std::uint16_t*>(logits.data()) + offset, stride, count, blank,
                         model_runtime::half_to_float);
    case DataType::float64:
        return rowChoice(static_cast<const double*>(logits.data()) + offset, stride, count, blank, same);
    case DataType::int32:
        return rowChoice(static_cast<const std::int32_t*>(logits.data()) + offset, stride, count, blank, same);
    }
    return blank;
}

// Copies `length` frames of the projection from `start` into the window's rows and zeroes the rest.
void fillWindow(float* rows, const MultiArray& projection, std::int64_t start, std::int64_t length, std::int64_t k) {
    const std::int64_t width = multilingual::kProjectionWidth;
    // Rows and elements are addressed through the projection's strides because its memory need not
    // be tightly packed.
    const std::int64_t rowStride = projection.strides()[1];
    const std::int64_t elementStride = projection.strides()[2];
    for (std::int64_t r = 0; r < k; ++r) {
        float* into = rows + r * width;
        // The window buffer is reused, so rows past the last frame still hold an earlier window's
        // data until zeroed. With K = 4 and two frames left, rows 2 and 3 are cleared.
        if (r >= length) {
            std::fill_n(into, width, 0.0f);
        } else if (projection.data_type() == DataType::float32 && elementStride == 1) {
            std::copy_n(static_cast<const float*>(projection.data()) + (start + r) * rowStride, width, into);
        } else {
            for (std::int64_t j = 0; j < width; ++j)
                into[j] = elementAt(projection, (start + r) * rowStride + j * elementStride);
        }
    }
}

}  // namespace

// Requires the bare decoder, the batched joint and the encoder projection to be present. With K =
// 4 and 10 frames, a blank window over frames 0 to 3 moves the start to 4. A hit in row 1 of the
// next window is frame 5, which is emitted and drained, and the scan goes on at 6 with frames 6 to
// 9.
AsrResult<void> StreamingNemotronMultilingualAsrManager::speculativeDecode(ChunkRun& run) {
    Models& m = *m_models;
    const std::int64_t k = m.jointNoEncProjBatchedK;
    const std::int64_t width = multilingual::kProjectionWidth;
    // The window is allocated on first use and again when a newly adopted set brings a different
    // K.
    if (!m.encProjBatchReusable || m.encProjBatchReusable->shape()[1] != k)
        m.encProjBatchReusable = MultiArray::make({1, k, width}, DataType::float32);
    const MultiArray& window = *m.encProjBatchReusable;
    const MultiArray& projection = *run.encoderProj;
    const std::int64_t blank = m_config.blankIdx;

    std::int64_t start = 0;
    std::int64_t length = std::min(run.frames, k);
    while (start < run.frames) {
        // The prediction depends on the last token and decoder state, not on the frame. It is
        // therefore kept across blank windows, and a further blank window costs just the batched
        // joint.
        if (!run.predicted) {
            const FeatureProvider inputs = stepInputs(run, true);
            run.predicted =
                TRY(from_model(m.decoder->predict_finite(inputs, m.decoderOptions.value_or(PredictionOptions{}))));
        }
        // Held by value, so the pointers found in it stay valid through emit below, whatever
        // happens to run.predicted meanwhile.
        const FeatureProvider step = *run.predicted;
        const MultiArray* decoderOut = step.find("decoder_out");
        if (decoderOut == nullptr || !step.find("h_out") || !step.find("c_out"))
            return std::unexpected(ASRError::processingFailed("Speculative decoder failed"));
        const MultiArray column = multilingual::firstColumn(*decoderOut);

        fillWindow(static_cast<float*>(window.data()), projection, start, length, k);
        FeatureProvider jointInputs;
        jointInputs.set("encoder_proj", window);
        jointInputs.set("decoder", column);
        const FeatureProvider joined = TRY(from_model(m.jointNoEncProjBatched->predict_finite(
            jointInputs, m.jointNoEncProjBatchedOptions.value_or(PredictionOptions{}),
            model_runtime::FiniteRule::scores)));
        const MultiArray* logits = joined.find("logits");
        if (logits == nullptr || logits->shape().size() != 4)
            return std::unexpected(ASRError::processingFailed("Speculative joint_noencproj_batched failed"));
        const std::int64_t vocabulary = logits->shape()[3];
        const std::int64_t frameStride = logits->strides()[1];
        const std::int64_t entryStride = logits->strides()[3];

        std::optional<std::pair<std::int64_t, std::int64_t>> hit;  // row, token
        // The scan stops at the first hit. Later rows were scored against the prediction for the
        // previous token, which no longer holds once a new token is emitted, so they are scored
        // again in a later window.
        for (std::int64_t r = 0; r < length && !hit; ++r) {
            const auto score = [&](std::int64_t id) { return elementAt(*logits, r * frameStride + id * entryStride); };
            const std::int64_t plain = rowChoice(*logits, r * frameStride, entryStride, vocabulary, blank);
            // The scan's running maximum: the lowest float when nothing beat it (the blank may lie past the row).
            constexpr float lowest = -std::numeric_limits<float>::max();
            const float top = plain < vocabulary ? score(plain) : lowest;
            float best = top > lowest ? top : lowest;
            std::int64_t chosen = plain;
            if (run.state.vocabularyBias) {
                for (const auto& candidate : run.state.vocabularyBias->currentCandidates()) {
                    // Ids outside the row are dropped before score reads memory at their offset.
                    if (candidate.tokenId < 0 || candidate.tokenId >= vocabulary) continue;
                    // A boosted candidate must beat the best so far, not just equal it. If the
                    // plain choice has 4.0, a candidate at 3.5 wins with a boost of 1.0 (4.5) but
                    // not with 0.5 (4.0). Each winner raises the bar for the next, and a boost can
                    // turn a blank frame into a hit.
                    if (const float sum = score(candidate.tokenId) + candidate.boost; best < sum) {
                        best = sum;
                        chosen = candidate.tokenId;
                    }
                }
                if (chosen != plain && multilingual::biasLogEnabled()) {
                    const auto piece = [&](std::int64_t id) {
                        return m.tokenizer ? m.tokenizer->rawToken(id).value_or("?") : std::string("?");
                    };
                    const std::string line = "bias-flip: '" + (plain == blank ? std::string("<blank>") : piece(plain)) +
                                             "'(" + multilingual::shortestFloat(score(plain)) + ") -> '" +
                                             piece(chosen) + "'(" + multilingual::shortestFloat(score(chosen)) + ")\n";
                    std::fputs(line.c_str(), stderr);
                }
            }
            if (chosen != blank) hit = std::pair{r, chosen};
        }
        // Counted once both models have answered; each counted window then adds to exactly one of
        // the two counters below.
        ++m_statistics.specWindowsTotal;
        if (!hit) {
            ++m_statistics.specWindowsAllBlank;
            start += length;
            length = std::min(run.frames - start, k);
            continue;
        }
        ++m_statistics.specWindowsHitNonBlank;
        // The row is relative to the window, so the start is added to get the frame within the
        // chunk.
        const std::int64_t frame = start + hit->first;
        // The decoder states handed over are those computed for the token before the hit; the
        // prediction for the hit itself comes later.
        emit(run, hit->second, frame, *step.find("h_out"), *step.find("c_out"));
        const MultiArray slice = multilingual::columnSlice(run.encoded, frame, m.encoderStepBuf);
        std::optional<MultiArray> projected;
        // Only the fused model that skips the encoder projection needs the projected row, so the
        // copy is made just for it.
        if (m.decoderJointNoEncProj) projected = multilingual::rowSlice(projection, frame, m.encoderProjStepBuf);
        TRY(drainFrame(run, frame, slice, projected));
        // The hit frame has been drained, so it is not scanned again.
        start = frame + 1;
        length = std::min(run.frames - start, k);
    }
    return {};
}

// Decodes further symbols on the same frame until a blank or the limit. If the model never answers
// blank, the hit plus nine drained tokens end the frame at ten, which keeps one frame from looping
// forever.
AsrResult<void> StreamingNemotronMultilingualAsrManager::drainFrame(ChunkRun& run, std::int64_t frame,
                                                                    const MultiArray& slice,
                                                                    const std::optional<MultiArray>& projected) {
    static constexpr StepFailures kFailures{"Drain B3+B1 failed",   "Drain B2 failed",    "Drain B1 failed",
                                            "Drain decoder failed", "Drain joint failed", false};
    for (int drained = 0; drained < kMaxDrainTokens; ++drained) {
        StepOutcome step = TRY(decodeStep(run, slice, projected, true, kFailures));
        // The blank is not emitted, and its step's decoder states are dropped with it.
        if (step.token == m_config.blankIdx) break;
        emit(run, step.token, frame, std::move(step.hOut), std::move(step.cOut));
    }
    return {};
}

}  // namespace tessary::brenvale
