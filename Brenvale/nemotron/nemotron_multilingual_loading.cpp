// Loading a multilingual variant folder: the model set by its priorities, packages compiled once and kept, the
// decode-path and speculative reports, the custom vocabulary and the warm-up.
#include "Brenvale/nemotron/detail/multilingual_state.hpp"
#include "base/try.hpp"
#include "model-runtime/model_package.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tessary::brenvale {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::Model;
using model_runtime::ModelConfiguration;
using model_runtime::MultiArray;

namespace {

// Takes the error_code overload, so a path that cannot be examined counts as absent instead of
// throwing.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Numbers from a metadata file that no engine can run with, caught before they size an array.
std::optional<std::string> unusableMultilingual(const NemotronMultilingualStreamingConfig& config) {
    // Zero dimensions and an empty shape pass; a shape such as {1, 24, -1} does not.
    const auto negative = [](const std::vector<std::int64_t>& shape) {
        return std::ranges::any_of(shape, [](std::int64_t dimension) { return dimension < 0; });
    };
    // loadModelsLocked narrows the blank and default prompt ids to 32 bits after this check, so
    // those casts keep the value exactly.
    const auto fits = [](std::int64_t value) {
        return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
    };
    if (negative(config.cacheChannelShape) || negative(config.cacheTimeShape)) return "a cache shape is negative";
    if (config.decoderLayers < 1 || config.decoderHidden < 1 || config.encoderDim < 1 || config.melFeatures < 1)
        return "a model width is not positive";
    // The last two tests together also keep totalMelFrames from being negative, which matters
    // because the warm-up uses it as an array dimension.
    if (config.chunkMelFrames < 1 || config.preEncodeCache < 0 || config.totalMelFrames < config.preEncodeCache)
        return "the chunk has no mel frames to encode";
    // The blank id must also be zero or more, while the default prompt id only has to fit.
    if (!fits(config.blankIdx) || !fits(config.defaultPromptId) || config.blankIdx < 0)
        return "the blank or default prompt id does not fit 32 bits";
    return std::nullopt;
}

// An exclusive lock on a file beside a package, held while it lives; nothing when the file cannot be made (a
// read-only folder compiles without it).
class CompileLock {
public:
    // The lock belongs to this open file description, so two threads that each open the file
    // exclude one another just as two processes do. O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile, which would otherwise hold the lock on. The file itself stays on disk
    // after use.
    explicit CompileLock(const fs::path& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        // Blocks until the current holder closes its descriptor. If the lock is refused or the
        // wait is interrupted, the object lives on without a lock and the compile goes ahead.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            // Marks the descriptor as gone, so the destructor does not close it a second time.
            m_fd = -1;
        }
    }
    // A copy would close the same descriptor twice and could release the lock early. Declaring
    // these two also leaves the class without moves.
    CompileLock(const CompileLock&) = delete;
    CompileLock& operator=(const CompileLock&) = delete;
    ~CompileLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    }

private:
    int m_fd;
};

// The compile step of a package: into a private folder inside `base`.
AsrResult<fs::path> compilePackage(const fs::path& package, const fs::path& base) {
    return from_model(model_runtime::compile_model_package(package, base));
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace

// Looks for the compiled copy first and compiles the package only when there is none. The path
// returned lies in `folder` when the copy could be kept there under its name, and otherwise points
// at wherever the compile step left it, so callers must load from the result and not build the
// path themselves.
AsrResult<fs::path> StreamingNemotronMultilingualAsrManager::resolveCompiledModel(const fs::path& folder,
                                                                                  std::string_view compiledName,
                                                                                  std::string_view packageName) const {
    const fs::path compiled = folder / compiledName;
    const fs::path package = folder / packageName;
    // The compiled copy wins without being compared with the package, so changing the package has
    // no effect while an older compiled folder stands beside it.
    if (present(compiled)) return compiled;
    if (!present(package))
        return std::unexpected(ASRError::processingFailed("Could not find " + std::string(compiledName) + " or " +
                                                          std::string(packageName) + " in " + folder.string()));
    // One compile per package at a time, across engines and processes; a waiter finds the kept copy.
    const CompileLock lock(folder / (std::string(packageName) + ".lock"));
    // The first look was made before the lock was held and may be out of date by now; without this
    // second one, every waiter would compile the package again.
    if (present(compiled)) return compiled;
    m_logger.info("Compiling " + std::string(packageName) + " to .mlmodelc (first run only)...");

    // Compile beside the package so that the copy moves in by a rename; a folder that takes no writes compiles
    // into the temporary folder and is used from there.
    auto beside = compilePackage(package, folder);
    if (!beside) {
        // If this compile fails too, its error is the one returned; the first error is seen only
        // in the warning, once the second try has worked. Nothing is placed in `folder` on this
        // path, so the next load compiles again.
        auto elsewhere = TRY(compilePackage(package, fs::temp_directory_path()));
        m_logger.warning("Could not cache compiled model next to .mlpackage (" + beside.error().errorDescription() +
                         "); using temp path.");
        return elsewhere;
    }
    // The whole parent is deleted below, which holds only because the compile step makes a folder
    // of its own inside `folder`. A result placed directly in `folder` would make this the model
    // folder itself.
    const fs::path privateFolder = beside->parent_path();
    // The move is one atomic step, so another process sees either no compiled folder or a complete
    // one. With EEXIST our own copy is still in the private folder and goes away with it. Other
    // errors, such as a file system without RENAME_NOREPLACE, fall through to the warning.
    if (::renameat2(AT_FDCWD, beside->c_str(), AT_FDCWD, compiled.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST) {
        // Another writer's copy that appeared meanwhile is used as it is, never replaced: it may be loaded.
        std::error_code ignored;
        // A folder that cannot be removed is left behind; it does not fail the load, since the
        // compiled copy is already in place.
        fs::remove_all(privateFolder, ignored);
        return compiled;
    }
    m_logger.warning("Could not cache compiled model next to .mlpackage (" + std::string(std::strerror(errno)) +
                     "); using temp path.");
    // The private folder is kept on this path because the model is loaded from inside it.
    return *beside;
}

// The lock is held for the whole load, compiling and warm-up included, so setCustomVocabulary and
// the query methods wait until it ends.
AsrResult<void> StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder) {
    const std::scoped_lock lock(m_callLock);
    return loadModelsLocked(folder);
}

// Expects m_callLock to be held. The metadata is read and checked before m_config changes, and the
// fresh model set is installed before the models are loaded into it, so an error from a later step
// leaves a partly filled set, not the earlier one.
AsrResult<void> StreamingNemotronMultilingualAsrManager::loadModelsLocked(const fs::path& folder) {
    m_logger.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    // Remembered because a vocabulary set after the load may still need decoder_joint from this
    // folder.
    m_modelDirectory = folder;
    const fs::path metadata = folder / "metadata.json";
    if (!present(metadata))
        return std::unexpected(
            ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                       ". The multilingual variant requires it for prompt_dictionary and "
                                       "lang_tag_token_ids."));
    NemotronMultilingualStreamingConfig config = TRY(NemotronMultilingualStreamingConfig::load(metadata));
    if (const auto reason = unusableMultilingual(config))
        return std::unexpected(ASRError::processingFailed("Invalid multilingual metadata.json: " + *reason));
    m_config = std::move(config);
    // The decoder's first step takes the blank id as its previous token.
    m_stream->lastToken = static_cast<std::int32_t>(m_config.blankIdx);
    m_currentPromptId = static_cast<std::int32_t>(m_config.defaultPromptId);
    m_logger.info("Loaded multilingual config: " + decimal(m_config.chunkMs) +
                  "ms chunks, vocab=" + decimal(m_config.vocabSize) + ", " + decimal(m_config.numPrompts) +
                  " prompts, default=" + decimal(m_config.defaultPromptId));

    // A second load starts from no models: nothing of an earlier set may decide this set's decode path.
    auto models = std::make_unique<Models>();
    models->melExtractor = TRY(NemotronMelExtractor::create(m_config.melFeatures));
    models->prefetchMelExtractor = TRY(NemotronMelExtractor::create(m_config.melFeatures));
    m_models = std::move(models);
    // An encoder state belongs to the encoder that made it. It stays null for an encoder without
    // states, and the warm-up takes that as the sign to predict without one.
    m_stream->encoderState.reset();
    Models& m = *m_models;

    // Resolves and loads one model by its base name. `into` is assigned only on success, so a
    // failed load leaves it empty. Without a variable the shared configuration is used unchanged.
    const auto load = [&](std::string_view base, std::optional<std::string_view> variable,
                          std::optional<Model>& into) -> AsrResult<void> {
        const std::string compiledName = std::string(base) + ".mlmodelc";
        const std::string packageName = std::string(base) + ".mlpackage";
        const fs::path url = TRY(resolveCompiledModel(folder, compiledName, packageName));
        const ModelConfiguration configuration =
            variable ? computeUnitOverride(*variable, m_mlConfiguration, m_logger) : m_mlConfiguration;
        into = TRY(from_model(Model::load(url, configuration)));
        return {};
    };
    // Has three outcomes: false when neither form of the model is in the folder, true when it was
    // loaded, and an error when it is there but cannot be compiled or loaded. A broken optional
    // model therefore fails the whole load.
    const auto optional = [&](std::string_view base, std::optional<std::string_view> variable,
                              std::optional<Model>& into) -> AsrResult<bool> {
        if (!present(folder / (std::string(base) + ".mlmodelc")) &&
            !present(folder / (std::string(base) + ".mlpackage")))
            return false;
        TRY(load(base, variable, into));
        return true;
    };

    // Of the models, only the encoder is required; its absence is an error, while the others go
    // through `optional`.
    TRY(load("encoder", "BRENVALE_ENCODER_CU", m.encoder));
    // The state is made from the loaded encoder, so this has to follow its load.
    if (!m.encoder->description().function.states.empty()) {
        m_stream->encoderState = std::make_shared<model_runtime::ModelState>(m.encoder->make_state());
        m_logger.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
    }
    TRY(optional("decoder", "BRENVALE_DECODER_CU", m.decoder));
    TRY(optional("joint", "BRENVALE_JOINT_CU", m.joint));
    // The three merged step models are tried in order and the first one found ends the search. A
    // folder with decoder_joint_argmax and decoder_joint loads just the first here; a custom
    // vocabulary may add the second later. The separate decoder and joint are loaded whatever is
    // found.
    if (TRY(optional("decoder_joint_argmax", "BRENVALE_DECODERJOINT_CU", m.decoderJointArgmax)))
        m_logger.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
    // The test to the left stops the evaluation, so a model of lower priority is neither compiled
    // nor loaded once a better one is in place.
    if (!m.decoderJointArgmax && TRY(optional("decoder_joint_noencproj", std::nullopt, m.decoderJointNoEncProj)))
        m_logger.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
    if (!m.decoderJointArgmax && !m.decoderJointNoEncProj &&
        TRY(optional("decoder_joint", std::nullopt, m.decoderJoint)))
        m_logger.info("Loaded decoder_joint \u2014 using merged inner-loop path");
    if (TRY(optional("joint_noencproj_batched", "BRENVALE_JOINT_BATCHED_CU", m.jointNoEncProjBatched))) {
        m_logger.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
        // K is read from the model itself: an encoder_proj shape of {1, 8, width} gives 8. When no
        // such input has a usable second dimension, the count keeps its initial value.
        for (const auto& input : m.jointNoEncProjBatched->description().function.inputs) {
            if (input.name != "encoder_proj" || input.shape.size() < 2 || input.shape[1] < 1) continue;
            m.jointNoEncProjBatchedK = input.shape[1];
            m_logger.info("Smart-spec K = " + decimal(m.jointNoEncProjBatchedK) +
                          " (from joint_noencproj_batched encoder_proj input shape)");
        }
    }

    // This block only reports. It sets nothing, and it tells a variable that was set from one left
    // unset so that the message can say whether the choice was explicit.
    const char* smartSpec = std::getenv("BRENVALE_ENABLE_SMART_SPECULATIVE");
    if (smartSpec != nullptr && !multilingual::smartSpeculativeEnabled()) {
        m_logger.info(std::string("Smart-spec: explicitly disabled via BRENVALE_ENABLE_SMART_SPECULATIVE=") +
                      smartSpec);
    } else if (!m.jointNoEncProjBatched) {
        // Missing assets are a warning only for someone who set the variable; otherwise the folder
        // simply does not offer this path.
        m_logger.log(smartSpec != nullptr ? AppLogger::Level::warning : AppLogger::Level::info,
                     "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner "
                     "loop");
    } else {
        m_logger.info("Smart-spec: enabled (default-on; assets present; K=" + decimal(m.jointNoEncProjBatchedK) + ")");
    }

    // Required like the encoder: a missing or unreadable tokenizer fails the load.
    auto tokenizer = TRY(NemotronMultilingualTokenizer::load(folder / "tokenizer.json", m_config.langTagTokenIds));
    m.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(std::move(tokenizer));
    return finishLoading(" (" + decimal(m_config.chunkMs) + "ms chunks).");
}

// The order matters. The vocabulary goes first because it may load decoder_joint, which the
// buffers and the warm-up should find in place. The reset comes before the warm-up, which takes
// the stream's caches and decoder state as its inputs.
AsrResult<void> StreamingNemotronMultilingualAsrManager::finishLoading(const std::string& chunkLine) {
    rebuildVocabularyBias();
    TRY(resetStates());
    m_models->prepareBuffers(m_config);
    warmUpModels();
    m_logger.info("Nemotron multilingual models loaded successfully" + chunkLine);
    return {};
}

// Runs each chosen model once on inputs of the real shapes. It cannot fail the load: a missing
// input ends it early and prediction errors are ignored.
void StreamingNemotronMultilingualAsrManager::warmUpModels() const {
    const Models& m = *m_models;
    const StreamState& s = *m_stream;
    if (!m.encoder || !s.cacheChannel || !s.cacheTime || !s.cacheLen || !s.hState || !s.cState) return;
    // Results and failures are dropped: the point is that the first real chunk runs on models used once.
    FeatureProvider encoderInputs;
    encoderInputs.set("mel", MultiArray::make({1, m_config.melFeatures, m_config.totalMelFrames}, DataType::float32));
    // The length equals the frame dimension above, so the encoder treats the whole array as valid
    // input.
    encoderInputs.set("mel_length", multilingual::int32Array({1}, m_config.totalMelFrames));
    // The stream's own caches serve as inputs, and as the outputs are dropped no updated cache is
    // stored back.
    encoderInputs.set("cache_channel", *s.cacheChannel);
    encoderInputs.set("cache_time", *s.cacheTime);
    encoderInputs.set("cache_len", *s.cacheLen);
    encoderInputs.set("prompt_id", multilingual::int32Array({1}, m_currentPromptId));
    if (s.encoderState) {
        // A state of its own, so that the stream's stays as the reset left it.
        model_runtime::ModelState scratch = m.encoder->make_state();
        (void)m.encoder->predict(encoderInputs, scratch);
    } else {
        (void)m.encoder->predict(encoderInputs);
    }

    FeatureProvider step;
    // One blank token, the same input a stream begins with.
    step.set("token", multilingual::int32Array({1, 1}, m_config.blankIdx));
    step.set("token_length", multilingual::int32Array({1}, 1));
    step.set("h_in", *s.hState);
    step.set("c_in", *s.cState);
    const MultiArray frame = MultiArray::make({1, m_config.encoderDim, 1}, DataType::float32);
    // The merged models take the token, the decoder state and the encoder frame in one call, so
    // the frame joins `step` only here; the separate decoder gets `step` without it.
    if (m.decoderJointArgmax || m.decoderJoint) {
        step.set("encoder", frame);
        (void)(m.decoderJointArgmax ? m.decoderJointArgmax : m.decoderJoint)->predict(step);
    } else if (m.decoder && m.joint) {
        (void)m.decoder->predict(step);
        FeatureProvider joint;
        joint.set("encoder", frame);
        // A newly made array stands in for the decoder's output, so the joint is run even if the
        // decoder's prediction failed.
        joint.set("decoder", MultiArray::make({1, multilingual::kProjectionWidth, 1}, DataType::float32));
        (void)m.joint->predict(joint);
    }
    if (m.jointNoEncProjBatched) {
        FeatureProvider batched;
        // Offers K encoder frames at once against a single decoder output, with K as read from the
        // model at load time.
        batched.set("encoder_proj",
                    MultiArray::make({1, m.jointNoEncProjBatchedK, multilingual::kProjectionWidth}, DataType::float32));
        batched.set("decoder", MultiArray::make({1, multilingual::kProjectionWidth, 1}, DataType::float32));
        (void)m.jointNoEncProjBatched->predict(
            batched, m.jointNoEncProjBatchedOptions.value_or(model_runtime::PredictionOptions{}));
    }
    m_logger.info("Model warm-up complete");
}

// Terms may come before any load: without a tokenizer the rebuild only clears the bias, the terms
// are kept, and finishLoading builds it later. An empty list turns the bias off.
void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    const std::scoped_lock lock(m_callLock);
    m_vocabularyTerms = std::move(terms);
    rebuildVocabularyBias();
}

// Having a bias is not enough; a model whose scores it can change must be loaded as well, either
// decoder_joint or the separate decoder and joint.
bool StreamingNemotronMultilingualAsrManager::vocabularyBiasActive() const {
    const std::scoped_lock lock(m_callLock);
    const Models& m = *m_models;
    return m_stream->vocabularyBias && (m.decoderJoint || (m.decoder && m.joint));
}

// Takes no lock itself, since setCustomVocabulary and loadModels hold m_callLock when they get
// here. Each run ends with the stream's bias either replaced or cleared, so nothing of an earlier
// term list remains.
void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    Models& m = *m_models;
    std::optional<NemotronVocabularyBias>& bias = m_stream->vocabularyBias;
    if (m_vocabularyTerms.empty() || !m.tokenizer) {
        bias.reset();
        return;
    }
    // True only when the fused model is the sole step decoder. It returns a chosen token and no
    // scores, so there is nothing to add a bonus to. With the separate decoder and joint also
    // loaded, no extra model is needed.
    if (!m.decoderJointNoEncProj && m.decoderJointArgmax && !m.decoderJoint && !(m.decoder && m.joint)) {
        loadDecoderJointForCustomVocabulary();
        // The loader returns nothing, so its success is read from the model slot. Failure costs
        // the bias alone; transcription goes on without it.
        if (!m.decoderJoint) {
            bias.reset();
            m_logger.error(
                "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    // Counts for the warning only; the terms are passed on unchanged. A term without a weight, or
    // with one equal to the cap, is not counted.
    const auto heavy = std::ranges::count_if(m_vocabularyTerms, [](const CustomVocabularyTerm& term) {
        return term.weight && *term.weight > NemotronVocabularyBias::kWeightCap;
    });
    if (heavy > 0)
        m_logger.warning("Custom vocabulary: " + std::to_string(heavy) +
                         " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                         "rescoring value, not a per-token logit bonus)");
    std::map<std::int64_t, std::string> vocabulary;
    // Keeps the ids from 0 to vocabSize - 1: with a size of 100, id 99 stays and id 100 is
    // dropped.
    for (const auto& [id, piece] : m.tokenizer->base().vocabulary())
        if (id >= 0 && id < m_config.vocabSize) vocabulary.emplace(id, piece);
    bias = NemotronVocabularyBias::make(m_vocabularyTerms, vocabulary, NemotronVocabularyBias::kDefaultBoost);
    if (!bias)
        m_logger.warning("Custom vocabulary: no usable terms after length/weight guards");
    else if (!m.decoderJointNoEncProj && m.decoderJointArgmax)
        m_logger.info(
            "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
            "(decoder_joint_argmax) asset so emissions can be biased");
}

// Does nothing when the model is already loaded, when no folder is known or when the folder lacks
// it. A failure is logged and not returned, so a vocabulary cannot make a load fail.
void StreamingNemotronMultilingualAsrManager::loadDecoderJointForCustomVocabulary() {
    Models& m = *m_models;
    if (m.decoderJoint || !m_modelDirectory) return;
    const fs::path& folder = *m_modelDirectory;
    if (!present(folder / "decoder_joint.mlmodelc") && !present(folder / "decoder_joint.mlpackage")) return;
    // The lambda gives TRY a function that can return an error, which the enclosing void method
    // cannot.
    const auto loadFrom = [&]() -> AsrResult<Model> {
        const fs::path url = TRY(resolveCompiledModel(folder, "decoder_joint.mlmodelc", "decoder_joint.mlpackage"));
        return from_model(Model::load(url, m_mlConfiguration));
    };
    auto loaded = loadFrom();
    if (!loaded) {
        m_logger.warning("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": " +
                         loaded.error().errorDescription());
        return;
    }
    m.decoderJoint = std::move(*loaded);
    // Made after the move because it takes the address of the model in its final place. It is
    // needed here since setting a vocabulary later does not run prepareBuffers again.
    m.decoderJointOptions = makePredictionOptions(&*m.decoderJoint);
    m_logger.info(
        "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so "
        "biased decoding uses B1");
}

// The values are matched to the fields of LoadedModels by position, and nearly all are booleans,
// so a swapped pair would still compile.
StreamingNemotronMultilingualAsrManager::LoadedModels StreamingNemotronMultilingualAsrManager::loadedModels() const {
    const std::scoped_lock lock(m_callLock);
    const Models& m = *m_models;
    return {m.encoder.has_value(),
            m.decoder.has_value(),
            m.joint.has_value(),
            m.decoderJoint.has_value(),
            m.decoderJointArgmax.has_value(),
            m.decoderJointNoEncProj.has_value(),
            m.jointNoEncProjBatched.has_value(),
            m_stream->encoderState != nullptr,
            m.tokenizer != nullptr,
            m.jointNoEncProjBatchedK};
}

}  // namespace tessary::brenvale
