/*
 * Finds speech in audio with two models: a preprocessor turns samples into features, and a scorer
 * turns these into one score per frame, where a low score means speech. `FsmnVadModels` fetches
 * and loads the pair for the manager. `detect` and `frameScores` take the call lock and go through
 * `scoresOf`, which splits long audio into overlapping chunks and joins their scores. `scoreChunk`
 * reuses buffers held by the manager, so it must run under that lock. `segments` then turns the
 * scores into time ranges without touching that state.
 */
#include "Brenvale/auxiliary/fsmn_vad.hpp"

#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/auxiliary/model_pair_files.hpp"
#include "Brenvale/auxiliary/models_root.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_names.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::ComputeUnits;
using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;

// A local static is built on first use, so it does not depend on the order in which globals of
// different files are initialised.
const AppLogger& fsmnVadLogger() {
    static const AppLogger instance("FsmnVadModels");
    return instance;
}

ASRError failure(std::string text) { return ASRError::processingFailed(std::move(text)); }

const ModelPairFamily& fsmnFamily() {
    static const ModelPairFamily family{"FSMN-VAD", Repo::fsmnVad, ModelNames::FsmnVad::preprocessorFile,
                                        ModelNames::FsmnVad::scorerFile, fsmnVadLogger()};
    return family;
}

}  // namespace

AsrResult<fs::path> FsmnVadModels::modelsRootDirectory() { return perUserModelsRoot(); }

bool FsmnVadModels::modelsExist(const fs::path& directory) { return modelPairExists(fsmnFamily(), directory); }

AsrResult<fs::path> FsmnVadModels::download(bool force, const ProgressHandler& progressHandler, std::stop_token stop) {
    return downloadModelPair(fsmnFamily(), force, progressHandler, std::move(stop));
}

AsrResult<model_runtime::Model> FsmnVadModels::loadModel(std::string_view name, const fs::path& directory,
                                                         ComputeUnits computeUnits) {
    return loadModelOrPackage(fsmnFamily(), name, directory, computeUnits);
}

AsrResult<FsmnVadModels> FsmnVadModels::load(const fs::path& directory) {
    // The preprocessor is kept on the CPU, while the scorer may also use the neural engine. If
    // either fails to load, the call returns that error and no half-filled pair.
    model_runtime::Model preprocessor =
        TRY(loadModel(ModelNames::FsmnVad::preprocessor, directory, ComputeUnits::cpu_only));
    model_runtime::Model scorer =
        TRY(loadModel(ModelNames::FsmnVad::scorer, directory, ComputeUnits::cpu_and_neural_engine));
    fsmnVadLogger().info("Loaded FSMN-VAD models");
    return FsmnVadModels{std::move(preprocessor), std::move(scorer)};
}

AsrResult<FsmnVadModels> FsmnVadModels::downloadAndLoad(const ProgressHandler& progressHandler, std::stop_token stop) {
    // The stop token reaches the download only; `load` takes none.
    const fs::path folder = TRY(download(false, progressHandler, std::move(stop)));
    return load(folder);
}

AsrResult<std::unique_ptr<FsmnVadManager>> FsmnVadManager::load(const ProgressHandler& progressHandler,
                                                                std::stop_token stop) {
    FsmnVadModels models = TRY(FsmnVadModels::downloadAndLoad(progressHandler, std::move(stop)));
    return std::make_unique<FsmnVadManager>(std::move(models));
}

AsrResult<std::vector<FsmnVadSegment>> FsmnVadManager::detect(std::span<const float> audio) {
    // The lock is taken here and not in `scoresOf`. Calling `frameScores` from here instead would
    // lock `m_calls` twice.
    const std::scoped_lock lock(m_calls);
    const std::vector<float> scores = TRY(scoresOf(audio));
    return segments(scores);
}

AsrResult<std::vector<FsmnVadSegment>> FsmnVadManager::detect(const fs::path& audioPath) {
    // Reading and resampling the file happen before the lock is taken, so a slow file does not
    // hold up other calls.
    auto samples = AudioConverter(16000, false).resampleAudioFile(audioPath);
    if (!samples) return std::unexpected(failure(samples.error().errorDescription()));
    return detect(std::span<const float>(*samples));
}

AsrResult<std::vector<float>> FsmnVadManager::frameScores(std::span<const float> audio) {
    const std::scoped_lock lock(m_calls);
    return scoresOf(audio);
}

AsrResult<std::vector<float>> FsmnVadManager::scoresOf(std::span<const float> audio) {
    using namespace FsmnVad;
    // The whole input is checked before the first chunk runs. Empty audio passes, skips the loop
    // and gives no scores.
    if (auto invalid = nonFiniteSampleError(audio)) return std::unexpected(failure(std::move(*invalid)));
    std::vector<float> scores;
    const auto total = static_cast<std::int64_t>(audio.size());
    std::int64_t start = 0;
    while (start < total) {
        const std::int64_t end = std::min(start + kChunkSamples, total);
        const std::vector<float> chunk =
            TRY(scoreChunk(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
        // A full chunk must move the next start past this one, which takes at least three frames.
        if (end - start == kChunkSamples && std::ssize(chunk) <= kOverlapFrames)
            return std::unexpected(failure("FSMN-VAD preprocessor produced too few frames"));
        // A later chunk starts `kOverlapFrames` before the end of the scores kept so far, so its
        // first frames are already there. With an overlap of 2, say, and 100 scores kept, it
        // starts at frame 98; its scores for 98 and 99 are dropped and the join goes on at 100.
        const std::int64_t skip = start == 0 ? 0 : kOverlapFrames;
        // Full chunks were checked above, so only a short last chunk can stop here, having nothing
        // new to add.
        if (std::ssize(chunk) <= skip) break;
        scores.insert(scores.end(), chunk.begin() + skip, chunk.end());
        if (end == total) break;
        const std::int64_t next = (std::ssize(scores) - kOverlapFrames) * FsmnVad::kFrameSamples;
        // Without progress in `start` the loop would never end.
        if (next <= start) return std::unexpected(failure("FSMN-VAD preprocessor produced too few frames"));
        start = next;
    }
    return scores;
}

AsrResult<std::vector<float>> FsmnVadManager::scoreChunk(std::span<const float> chunk) {
    using namespace FsmnVad;
    const auto n = static_cast<std::int64_t>(chunk.size());
    // The buffer keeps a full chunk's length, but the array below spans only the first `n` values,
    // so samples left by a longer chunk are not part of the input.
    m_waveform.resize(static_cast<std::size_t>(std::max(n, kChunkSamples)));
    for (std::int64_t i = 0; i < n; ++i)
        m_waveform[static_cast<std::size_t>(i)] = chunk[static_cast<std::size_t>(i)] * kWaveformScale;
    const MultiArray waveform =
        TRY(from_model(MultiArray::over(m_waveform.data(), m_waveform.size(), {1, n}, {n, 1}, DataType::float32)));
    FeatureProvider preprocessorInputs;
    preprocessorInputs.set("waveform", waveform);
    const FeatureProvider preprocessed = TRY(from_model(m_models.preprocessor.predict_finite(preprocessorInputs)));
    const MultiArray* features = preprocessed.find("features");
    if (features == nullptr) return std::unexpected(failure("FSMN-VAD preprocessor produced no `features`"));
    // Nothing is copied until the shapes are known to fit, so no read or write leaves either array.
    const std::vector<std::int64_t>& shape = features->shape();
    // The rank is tested first, which makes the indexing that follows valid.
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != kFeaturesPerFrame)
        return std::unexpected(failure("FSMN-VAD preprocessor produced features of an unexpected shape"));
    const std::int64_t frames = shape[1];
    // With no frames the scorer is not run at all; the caller decides whether that is an error.
    if (frames == 0) return std::vector<float>{};
    // Takes the first bucket in list order that holds all the frames. The scorer thus sees a few
    // fixed lengths instead of a new one for every chunk length.
    const std::int64_t* bucket = std::ranges::find_if(kFrameBuckets, [&](std::int64_t b) { return b >= frames; });
    if (bucket == std::end(kFrameBuckets))
        return std::unexpected(failure("FSMN-VAD preprocessor produced more frames than the largest bucket"));

    // One array per bucket is made on first use and then overwritten by later chunks.
    auto reused = m_buckets.find(*bucket);
    if (reused == m_buckets.end())
        reused = m_buckets.emplace(*bucket, MultiArray::make({1, *bucket, kFeaturesPerFrame}, DataType::float32)).first;
    const MultiArray& feats = reused->second;
    auto* into = static_cast<float*>(feats.data());
    const std::int64_t values = frames * kFeaturesPerFrame;
    // The rows past the frames are padding: zeros, whatever an earlier chunk left there.
    std::fill(into + values, into + *bucket * kFeaturesPerFrame, 0.0F);
    // A raw copy is right only for packed float32 values. Anything else is read value by value and
    // converted.
    if (features->data_type() == DataType::float32 && features->is_contiguous())
        std::memcpy(into, features->data(), static_cast<std::size_t>(values) * sizeof(float));
    else
        for (std::int64_t i = 0; i < values; ++i) into[i] = static_cast<float>(features->value(i));
    FeatureProvider scorerInputs;
    scorerInputs.set("feats", feats);
    const FeatureProvider scored = TRY(from_model(m_models.scorer.predict_finite(scorerInputs)));
    const MultiArray* scoreArray = scored.find("scores");
    if (scoreArray == nullptr) return std::unexpected(failure("FSMN-VAD scorer produced no `scores`"));
    const std::vector<std::int64_t>& scoreShape = scoreArray->shape();
    if (scoreShape.size() != 3 || scoreShape[0] != 1 || scoreShape[2] < 1)
        return std::unexpected(failure("FSMN-VAD scorer produced scores of an unexpected shape"));
    // More rows than frames are accepted, because the scorer also saw the padding; the surplus
    // rows are ignored.
    if (scoreShape[1] < frames)
        return std::unexpected(failure("FSMN-VAD scorer produced fewer score rows than frames"));

    const std::int64_t columns = scoreShape[2];
    std::vector<float> scores(static_cast<std::size_t>(frames));
    const bool direct = scoreArray->data_type() == DataType::float32 && scoreArray->is_contiguous();
    const auto* from = static_cast<const float*>(scoreArray->data());
    // Only column 0 of each row is kept. With 3 columns, frame 2 is read at flat index 6.
    for (std::int64_t t = 0; t < frames; ++t)
        scores[static_cast<std::size_t>(t)] =
            direct ? from[t * columns] : static_cast<float>(scoreArray->value(t * columns));
    return scores;
}

std::vector<FsmnVadSegment> FsmnVadManager::segments(std::span<const float> scores) {
    using namespace FsmnVad;
    std::vector<FsmnVadSegment> found;
    // The window starts out as silence, so speech at the very beginning still has to collect
    // enough frames.
    std::array<int, kWindowFrames> ring{};
    int ringSum = 0;
    bool windowSpeech = false;
    bool open = false;
    std::int64_t startFrame = 0;
    std::int64_t silence = 0;
    const auto count = static_cast<std::int64_t>(scores.size());
    // `endFrame` is exclusive: frames 10 to 19 are emitted with an end of 20 frames, converted to
    // milliseconds.
    auto emit = [&](std::int64_t endFrame) {
        found.push_back({startFrame * kFrameMs, endFrame * kFrameMs});
        open = false;
    };
    for (std::int64_t i = 0; i < count; ++i) {
        // A NaN compares false, so it is never speech.
        const int flag = scores[static_cast<std::size_t>(i)] <= kSpeechThreshold ? 1 : 0;
        // The slot for frame i still holds the flag from `kWindowFrames` earlier. Replacing it and
        // adding the difference keeps `ringSum` equal to the speech frames in the window without a
        // recount.
        int& oldest = ring[static_cast<std::size_t>(i % kWindowFrames)];
        ringSum += flag - oldest;
        oldest = flag;
        // Entering and staying in speech have separate thresholds, so the state depends on the
        // previous one as well as on the sum.
        windowSpeech = windowSpeech ? ringSum >= kStayInSpeech : ringSum >= kTurnToSpeech;

        if (!open) {
            if (!windowSpeech) continue;
            open = true;
            // The window turns to speech only after several speech frames, so the start is moved
            // back, but not before frame 0.
            startFrame = std::max<std::int64_t>(0, i - kStartLookBack);
            silence = 0;
        } else if (windowSpeech) {
            silence = 0;
        } else if (++silence == kSilenceToEnd) {
            emit(i - kEndBack);
            continue;
        }
        // An overlong segment is cut before frame i. The state drops to silence but the ring
        // stays, so the next frame can open a new segment if the sum still reaches
        // `kTurnToSpeech`.
        if (i - startFrame >= kLongestSegment) {
            emit(i);
            windowSpeech = false;  // the ring and its sum stay
            continue;
        }
        // A segment still open at the last frame, even one opened on it, ends with the audio.
        if (i == count - 1) emit(count);
    }
    return found;
}

}  // namespace tessary::brenvale
