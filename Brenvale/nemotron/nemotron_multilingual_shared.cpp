// Shared multilingual model sets: the preload that several engines adopt, the variant folders per language
// family and chunk length, their download and the repair of an older tokenizer file.
#include "Brenvale/asr/per_user_models_root.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/nemotron/detail/multilingual_state.hpp"
#include "base/try.hpp"
#include "model-runtime/model_package.hpp"
#include "platform/json/json_value.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tessary::brenvale {

namespace fs = std::filesystem;
using model_runtime::Model;
using model_runtime::ModelConfiguration;

namespace {

// The error_code overload keeps exists from throwing, so a path that cannot be examined simply
// counts as absent.
bool onDisk(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// A configuration from the caller is taken whole and never merged with the defaults below; only an
// empty optional gets the CPU and neural engine choice.
ModelConfiguration preloadConfiguration(std::optional<ModelConfiguration> configuration) {
    if (configuration) return *configuration;
    ModelConfiguration chosen;
    chosen.compute_units = model_runtime::ComputeUnits::cpu_and_neural_engine;
    chosen.allow_low_precision_accumulation_on_gpu = true;
    return chosen;
}

// Compiles a package into the temporary folder, loads it and removes the compiled copy (the loaded model keeps
// what it read): a shared preload keeps nothing on disk.
AsrResult<Model> compileAndLoad(const fs::path& package, const ModelConfiguration& configuration) {
    const fs::path compiled = TRY(from_model(model_runtime::compile_model_package(package)));
    // The result is held instead of being unwrapped with TRY, so the clean-up below runs after a
    // failed load too. The caller then gets either the model or the load error.
    auto model = from_model(Model::load(compiled, configuration));
    std::error_code ignored;
    // The compiled model's whole parent folder goes, not just the model, and a failed removal does
    // not turn a good load into an error.
    fs::remove_all(compiled.parent_path(), ignored);
    return model;
}

// A model of the set: the compiled form, else the package compiled for this preload; nothing when neither is
// there.
AsrResult<std::optional<Model>> loadShared(const fs::path& folder, std::string_view base,
                                           const ModelConfiguration& configuration, const AppLogger* logger) {
    const std::string compiledName = std::string(base) + ".mlmodelc";
    const std::string packageName = std::string(base) + ".mlpackage";
    // A compiled model on disk settles the choice: if it fails to load, the error goes to the
    // caller and a package beside it is not tried.
    if (onDisk(folder / compiledName)) {
        Model model = TRY(from_model(Model::load(folder / compiledName, configuration)));
        if (logger != nullptr) logger->info("Loaded shared " + compiledName);
        return model;
    }
    // Absence is an empty optional and not an error, which lets preloadShared tell a model the
    // folder leaves out from one that is there but does not load. Because compileAndLoad deletes
    // its output, the package branch below compiles again on every preload.
    if (!onDisk(folder / packageName)) return std::nullopt;
    Model model = TRY(compileAndLoad(folder / packageName, configuration));
    if (logger != nullptr) logger->info("Compiled + loaded shared " + packageName);
    return model;
}

// Gives nothing when the file cannot be opened or a read breaks, while an empty file gives an
// empty string. Binary mode keeps the bytes as they are on platforms that translate line ends.
std::optional<std::string> readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return std::move(bytes).str();
}

// Whether a variant folder is whole: its metadata, tokenizer and encoder there, and no compiled model of it
// partly written.
bool variantComplete(const fs::path& folder) {
    if (!onDisk(folder / "metadata.json") || !onDisk(folder / "tokenizer.json")) return false;
    // The encoder is asked for by name because the loop below sees only entries that exist, so a
    // folder without any encoder would otherwise pass.
    if (ModelHub::isArtifactIncomplete("encoder.mlmodelc", folder)) return false;
    std::error_code error;
    // Optional models may be missing altogether without making the folder incomplete; one that has
    // been started but not finished does. For example, a whole encoder beside a half-written
    // joint.mlmodelc gives false, and the same folder with no joint at all gives true.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".mlmodelc") && ModelHub::isArtifactIncomplete(name, folder)) return false;
    }
    // A folder that cannot be opened gives an empty loop with the error set, so it must not be
    // reported as whole.
    return !error;
}

}  // namespace

// Loads in an order where each step uses the one before: metadata gives the config, the encoder is
// mandatory, then the decode models are gathered and checked as a group, and the tokenizer comes
// last with the config's language tag ids. The first failure ends the call, so a caller gets a
// full set or an error, never a partial set.
AsrResult<SharedNemotronMultilingualModels> StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& folder, std::optional<ModelConfiguration> configuration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const ModelConfiguration effective = preloadConfiguration(std::move(configuration));
    logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
    const fs::path metadata = folder / "metadata.json";
    if (!onDisk(metadata))
        return std::unexpected(ASRError::processingFailed("metadata.json not found at " + metadata.string() + "."));
    NemotronMultilingualStreamingConfig config = TRY(NemotronMultilingualStreamingConfig::load(metadata));
    logger.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts");

    std::optional<Model> encoder = TRY(loadShared(folder, "encoder", effective, nullptr));
    if (!encoder)
        return std::unexpected(
            ASRError::processingFailed("Neither encoder.mlmodelc nor encoder.mlpackage found in " + folder.string()));
    SharedNemotronMultilingualModels set{std::move(*encoder), {},      {},       {}, {}, {}, {}, false,
                                         std::move(config),   nullptr, effective};
    // Statefulness is read from the model's own description, not from the metadata. Only the flag
    // goes into the set; the state itself is made for each engine in freshStreamState, since
    // engines sharing one state would mix their streams.
    set.encoderIsStateful = !set.encoder.description().function.states.empty();
    if (set.encoderIsStateful)
        logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");

    // The bare pair is tried whatever else the folder holds, because speculative decoding and
    // prefix seeding both call the bare decoder even when a fused model exists.
    set.decoder = TRY(loadShared(folder, "decoder", effective, &logger));
    set.joint = TRY(loadShared(folder, "joint", effective, &logger));
    // The fused models form a preference chain in which each is loaded only when those before it
    // are absent. A folder with decoder_joint_argmax and decoder_joint loads only the first, which
    // spares the memory and load time of a model that would rank lower.
    set.decoderJointArgmax = TRY(loadShared(folder, "decoder_joint_argmax", effective, &logger));
    if (!set.decoderJointArgmax)
        set.decoderJointNoEncProj = TRY(loadShared(folder, "decoder_joint_noencproj", effective, &logger));
    if (!set.decoderJointArgmax && !set.decoderJointNoEncProj)
        set.decoderJoint = TRY(loadShared(folder, "decoder_joint", effective, &logger));
    // The environment override applies to the batched joint alone; the other models keep the
    // effective configuration.
    const ModelConfiguration batchedConfiguration = computeUnitOverride("BRENVALE_JOINT_BATCHED_CU", effective, logger);
    set.jointNoEncProjBatched = TRY(loadShared(folder, "joint_noencproj_batched", batchedConfiguration, &logger));

    // One fused model is enough to decode, and so is the bare pair, but a lone decoder or a lone
    // joint is not: decoder.mlmodelc without a joint and without a fused model ends in the error
    // below.
    const bool fused = set.decoderJointArgmax || set.decoderJointNoEncProj || set.decoderJoint;
    const bool bare = set.decoder && set.joint;
    if (!fused && !bare)
        return std::unexpected(ASRError::processingFailed(
            "No decode path in " + folder.string() +
            ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc."));
    // speculativeDecode runs the bare decoder next to the batched joint, so a fused model cannot
    // stand in for the pair here.
    if (set.jointNoEncProjBatched && !bare)
        return std::unexpected(ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
            "Either add them or remove the smart-spec asset."));
    if (!set.decoder && !set.joint)
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    auto tokenizer = TRY(NemotronMultilingualTokenizer::load(folder / "tokenizer.json", set.config.langTagTokenIds));
    // The tokenizer is held through a shared pointer to const, so engines adopting the set use one
    // read-only copy.
    set.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(std::move(tokenizer));
    logger.info("Shared models preload complete \u2014 ready for N consumers");
    return set;
}

// Adopts a set made by preloadShared without reading models from disk. The new Models object is
// filled aside and swapped in only once both front ends exist. After the swap, the stream state
// has to be rebuilt and the buffers prepared, as both depend on the new models and config.
AsrResult<void> StreamingNemotronMultilingualAsrManager::loadFromShared(
    const SharedNemotronMultilingualModels& shared) {
    const std::scoped_lock lock(m_callLock);
    m_mlConfiguration = shared.mlConfiguration;
    m_config = shared.config;
    // A prompt chosen earlier gives way to the set's default, so a caller wanting another prompt
    // sets it after this call.
    m_currentPromptId = static_cast<std::int32_t>(m_config.defaultPromptId);
    auto models = std::make_unique<Models>();
    // Each engine has its own front ends: the two never share scratch buffers with another engine's.
    models->melExtractor = TRY(NemotronMelExtractor::create(m_config.melFeatures));
    models->prefetchMelExtractor = TRY(NemotronMelExtractor::create(m_config.melFeatures));
    models->encoder = shared.encoder;
    models->decoder = shared.decoder;
    models->joint = shared.joint;
    models->decoderJoint = shared.decoderJoint;
    models->decoderJointArgmax = shared.decoderJointArgmax;
    models->decoderJointNoEncProj = shared.decoderJointNoEncProj;
    models->jointNoEncProjBatched = shared.jointNoEncProjBatched;
    models->tokenizer = shared.tokenizer;
    if (models->jointNoEncProjBatched)
        for (const auto& input : models->jointNoEncProjBatched->description().function.inputs)
            if (input.name == "encoder_proj" && input.shape.size() >= 2 && input.shape[1] >= 1)
                models->jointNoEncProjBatchedK = input.shape[1];
    m_models = std::move(models);
    // freshStreamState assigns an encoder state only when the encoder has states. Without this
    // reset, moving from a stateful encoder to a stateless one would keep the old model's state.
    m_stream->encoderState.reset();
    TRY(resetStates());  // a stateful encoder's state of this engine's own comes with the fresh stream state
    // Runs after the swap because the output backings are sized from the adopted models'
    // descriptions.
    m_models->prepareBuffers(m_config);
    m_logger.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(m_config.chunkMs) +
                  "ms chunks).");
    return {};
}

// Matches on the lower-cased start of the code, so regional forms follow their language: "pt-BR"
// becomes "pt-br" and gives "latin", while "ja-JP" or an empty code gives "multilingual".
std::string StreamingNemotronMultilingualAsrManager::languageDirectory(std::string_view languageCode) {
    std::string code(languageCode);
    std::ranges::transform(code, code.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string_view latin : {"en", "es", "fr", "it", "pt", "de"})
        if (code.starts_with(latin)) return "latin";
    return "multilingual";
}

// Looks for "<blank>" under any id other than the config's blank index. With a blank index of 100,
// the entries "7" and "100" both mapped to "<blank>" give true, and "100" alone gives false.
// Whatever cannot be loaded, read or parsed also gives false, so downloadVariant starts a repair
// only on positive evidence.
bool StreamingNemotronMultilingualAsrManager::hasCorruptDuplicateBlank(const fs::path& tokenizer,
                                                                       const fs::path& metadata) {
    const auto config = NemotronMultilingualStreamingConfig::load(metadata);
    if (!config) return false;
    const std::optional<std::string> text = readText(tokenizer);
    if (!text) return false;
    const auto parsed = platform::parse_json(*text);
    if (!parsed || !parsed->is_object()) return false;
    const auto& entries = parsed->as_object();
    // The loop below calls as_string on each value, so a tokenizer of another layout is turned
    // away here first.
    if (!std::ranges::all_of(entries, [](const auto& entry) { return entry.second.is_string(); })) return false;
    for (const auto& [key, value] : entries) {
        if (value.as_string() != "<blank>") continue;
        // Keys that do not parse as a decimal id are ignored and do not count as duplicates.
        const std::optional<std::int64_t> id = parse_decimal_id(key);
        if (id && *id != config->blankIdx) return true;
    }
    return false;
}

// Has three outcomes: an incomplete folder is downloaded, a whole one is used as it is, and a
// whole one with the bad tokenizer entry gets that file fetched again. The folder is built from
// root, repository name and variant, so "en" with 1120 ends in "latin/1120ms".
AsrResult<fs::path> StreamingNemotronMultilingualAsrManager::downloadVariant(std::string_view languageCode,
                                                                             std::int64_t chunkMs,
                                                                             std::optional<fs::path> root,
                                                                             const ProgressHandler& progressHandler,
                                                                             std::stop_token stop) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const std::string variant = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path repository =
        (root ? *root : TRY(perUserModelsRoot())) / std::string(folderName(Repo::nemotronMultilingual));
    const fs::path folder = repository / variant;
    const auto download = [&]() -> AsrResult<void> {
        auto done = ModelHub::download(
            Repo::nemotronMultilingual, variant, repository, DownloadConfig::defaultConfig(), progressHandler,
            [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; }, stop);
        if (!done) return std::unexpected(ASRError::downloadFailed(std::move(done).error()));
        return {};
    };
    // A folder counts as cached only when it is whole: a download that broke off resumes instead of staying.
    if (!variantComplete(folder)) {
        logger.info("Downloading multilingual variant " + variant + " (.mlmodelc only)...");
        TRY(download());
        return folder;
    }
    const fs::path tokenizer = folder / "tokenizer.json";
    if (!hasCorruptDuplicateBlank(tokenizer, folder / "metadata.json")) {
        logger.info("Using cached multilingual variant at " + folder.string());
        return folder;
    }
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    // The old file is set aside and not deleted, so it can be put back if the download fails.
    fs::path backup = tokenizer;
    backup += ".corrupt";
    std::error_code ignored;
    fs::remove(backup, ignored);
    std::error_code moved;
    // From here until the download ends the folder has no tokenizer.json. A repair cut off in
    // between therefore fails variantComplete, and the next call downloads again.
    fs::rename(tokenizer, backup, moved);
    if (moved)
        return std::unexpected(
            ASRError::processingFailed("Could not set " + tokenizer.string() + " aside: " + moved.message()));
    // A failed repair is not an error for the caller: the cached file returns to its place and the
    // folder is still handed out, with a warning. The duplicate is then found again on the next
    // call, which retries.
    if (auto repaired = download(); !repaired) {
        fs::rename(backup, tokenizer, ignored);
        logger.warning("Could not re-download tokenizer.json (" + repaired.error().errorDescription() +
                       "); keeping the cached copy");
        return folder;
    }
    fs::remove(backup, ignored);
    logger.info("Repaired tokenizer.json for " + variant);
    return folder;
}

AsrResult<SharedNemotronMultilingualModels> StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    std::string_view languageCode, std::int64_t chunkMs, std::optional<fs::path> root,
    std::optional<ModelConfiguration> configuration, const ProgressHandler& progressHandler, std::stop_token stop) {
    // A failed download returns here, before any model is loaded.
    const fs::path folder =
        TRY(downloadVariant(languageCode, chunkMs, std::move(root), progressHandler, std::move(stop)));
    return preloadShared(folder, std::move(configuration));
}

}  // namespace tessary::brenvale
