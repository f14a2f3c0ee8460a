/*
 * Builds, for each model family, the set of relative paths that make its folder complete. Sets
 * without a choice are function-local statics, built on the first call and handed out by const
 * reference; sets that depend on a precision or variant are built per call and returned by value.
 * Larger sets are put together from smaller ones with united. Unknown variant or precision texts
 * are not errors here: they fall back to a default set.
 */
#include "Brenvale/model-hub/model_names.hpp"

namespace tessary::brenvale::ModelNames {
namespace {

// Takes a by value, so the names of b go into a copy and the shared static sets passed in stay
// unchanged.
NameSet united(NameSet a, const NameSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

}  // namespace

namespace ASR {
// The static is initialized once, also when several threads call at the same time, and the
// reference stays valid while the program runs.
const NameSet& requiredModels() {
    static const NameSet set = name_set({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
// The set above without Encoder.mlmodelc.
const NameSet& requiredModelsFused() {
    static const NameSet set = name_set({preprocessorFile, decoderFile, jointFile});
    return set;
}
// Returned by value because the encoder name depends on the argument. The joint is
// JointDecisionv3.mlmodelc here, not the one of the other two sets.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
    return name_set({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}
// The same file for every repo, so the argument is ignored. None of the sets above lists it.
std::string_view vocabulary(Repo) { return vocabularyFile; }
}  // namespace ASR

namespace TDTJa {
const NameSet& requiredModels() {
    static const NameSet set = name_set({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
}  // namespace TDTJa

namespace CTC {
const NameSet& requiredModels() {
    static const NameSet set = name_set({melSpectrogramPath, audioEncoderPath});
    return set;
}
}  // namespace CTC

namespace ParakeetEOU {
// Unlike the ASR sets, this one includes the vocabulary file.
const NameSet& requiredModels() {
    static const NameSet set = name_set({encoderFile, decoderFile, jointFile, vocab});
    return set;
}
}  // namespace ParakeetEOU

namespace ParakeetUnified {
// The int8 file carries a marker, any other precision does not. With the suffix "70_13_13", int8
// gives parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc, equal to
// streamingEncoderInt8File.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    return "parakeet_unified_encoder_streaming_" + std::string(contextSuffix) +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}
std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}
// An encoder is added for variants that start with "offline": "offline-fp16" adds the fp16 file,
// plain "offline" the int8 one. For any other text, or none, the set names no encoder, so a
// complete folder says nothing about one.
NameSet requiredModels(OptionalText variant) {
    NameSet set = name_set({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && variant->starts_with("offline"))
        set.emplace(variant->ends_with("fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
    return set;
}
}  // namespace ParakeetUnified

namespace NemotronUnified {
// Follows the same variant rule as ParakeetUnified.
NameSet requiredModels(OptionalText variant) {
    NameSet set = name_set({"nemotron_unified_decoder.mlmodelc", "nemotron_unified_joint_decision_single_step.mlmodelc",
                            "vocab.json", "metadata.json"});
    if (variant && variant->starts_with("offline")) {
        // The encoder file name comes from the model family object, so that it is not spelled a
        // second time here.
        const auto family = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::automatic);
        set.insert(family.offlineEncoderFile(variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16
                                                                        : UnifiedEncoderPrecision::int8));
    }
    return set;
}
}  // namespace NemotronUnified

namespace NemotronStreaming {
// Asks for the int8 encoder in its encoder/ subfolder, and for the combined decoder_joint as well
// as the separate decoder and joint.
const NameSet& requiredModels() {
    static const NameSet set =
        name_set({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}
}  // namespace NemotronStreaming

namespace NemotronTranscribeLite {
const NameSet& requiredModels() {
    static const NameSet set = name_set({encoderFile, ctcHeadFile, vocabularyFile, melWindowFile, melFilterbankFile});
    return set;
}
}  // namespace NemotronTranscribeLite

namespace Canary {
NameSet requiredModels(CanaryPrecision precision) {
    // int4 is the starting choice and stays for any precision other than fp16 and int8. fp16 uses
    // the names without a suffix: Encoder.mlmodelc and Decoder.mlmodelc.
    std::string_view encoder_name = encoderInt4;
    std::string_view decoder_name = decoderInt4;
    if (precision == CanaryPrecision::fp16) {
        encoder_name = encoder;
        decoder_name = decoder;
    } else if (precision == CanaryPrecision::int8) {
        encoder_name = encoderInt8;
        decoder_name = decoderInt8;
    }
    return name_set({preprocessorFile, projectionFile, std::string(encoder_name) + ".mlmodelc",
                     std::string(decoder_name) + ".mlmodelc", vocabularyFile});
}
}  // namespace Canary

namespace ParaformerZh {
// Both precisions of encoder and decoder are required, so a complete folder can serve either.
const NameSet& requiredModels() {
    static const NameSet set =
        name_set({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}
}  // namespace ParaformerZh

namespace SenseVoice {
const NameSet& requiredModels() {
    static const NameSet set = name_set({preprocessorFile, encoderFile});
    return set;
}
// The text must match exactly; no value or any other text keeps the default encoder, which gives
// the same set as the overload without arguments.
NameSet requiredModels(OptionalText precision) {
    std::string_view encoder_file = encoderFile;
    if (precision == "int8") encoder_file = encoderInt8File;
    if (precision == "fp32") encoder_file = encoderFp32File;
    return name_set({preprocessorFile, encoder_file});
}
}  // namespace SenseVoice

namespace CohereTranscribe {
// The three sets of this namespace differ in the decoder alone: v3 here, v2 next, and the file
// without a version last.
const NameSet& requiredModels() {
    static const NameSet set = name_set({encoderCompiledFile, decoderCacheExternalV3CompiledFile, vocab});
    return set;
}
const NameSet& requiredModelsV2() {
    static const NameSet set = name_set({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}
const NameSet& requiredModelsLegacy() {
    static const NameSet set = name_set({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}
}  // namespace CohereTranscribe

namespace LFM3Audio {
std::string compiledModelFile(std::string_view name) { return "coreml/" + std::string(name) + ".mlmodelc"; }
std::string coreAIBundleFile(std::string_view name) { return "coreai/" + std::string(name) + ".aimodel"; }
// A bundle is listed by the three files inside it, while a compiled model is listed as one folder
// path. "DepthDecoder-fp16-gpu" gives coreai/DepthDecoder-fp16-gpu.aimodel/main.mlirb and its two
// neighbours.
NameSet coreAIBundleFiles(std::string_view name) {
    const std::string bundle = coreAIBundleFile(name);
    return {bundle + "/main.mlirb", bundle + "/main.hash", bundle + "/metadata.json"};
}
const NameSet& languageModels() {
    // The stages are taken by index, so a stage added to backboneStages has to be added here too.
    static const NameSet set = {compiledModelFile(backboneStages[0]), compiledModelFile(backboneStages[1]),
                                compiledModelFile(head)};
    return set;
}
// Kept apart from languageModels because the "coreai" variants need these files without the
// compiled language model.
const NameSet& sharedRecognitionModels() {
    static const NameSet set = {compiledModelFile(encoder), std::string(packConfigFile), std::string(tokenizerFile),
                                std::string(embeddingFile)};
    return set;
}
const NameSet& recognitionModels() {
    // Calling the functions, rather than reading their statics, makes sure both parts are built
    // before they are joined.
    static const NameSet set = united(languageModels(), sharedRecognitionModels());
    return set;
}
const NameSet& speechCodecModels() {
    static const NameSet set = {compiledModelFile(codec), std::string(codebookFile), std::string(codecHeadFile)};
    return set;
}
const NameSet& speechModels() {
    static const NameSet set =
        united(speechCodecModels(), {compiledModelFile(depthDecoder), std::string(depthTablesFile)});
    return set;
}
const NameSet& requiredModels() {
    // 3 language, 4 shared, 3 codec and 2 depth decoder entries: 12 paths in all.
    static const NameSet set = united(recognitionModels(), speechModels());
    return set;
}
const NameSet& coreAIRequiredModels() {
    static const NameSet set = united(coreAIBundleFiles(coreAILanguageModel), coreAIBundleFiles(coreAIDepthDecoder));
    return set;
}
// "coreai" leaves out the compiled language model, the depth decoder and its tables, which gives 4
// + 3 = 7 paths. Unknown text or no value asks for the full set.
NameSet requiredModels(OptionalText variant) {
    if (variant == "recognition") return recognitionModels();
    if (variant == "coreai") return united(sharedRecognitionModels(), speechCodecModels());
    if (variant == "coreai-recognition") return sharedRecognitionModels();
    return requiredModels();
}
// Goes with the overload above and lists the bundles. The short form is "recognition" here, and
// every other text gives both bundles, 6 files.
NameSet coreAIRequiredModels(OptionalText variant) {
    if (variant == "recognition") return coreAIBundleFiles(coreAILanguageModel);
    return coreAIRequiredModels();
}
}  // namespace LFM3Audio

namespace VAD {
const NameSet& requiredModels() {
    static const NameSet set = name_set({sileroVadFile});
    return set;
}
}  // namespace VAD

namespace FsmnVad {
const NameSet& requiredModels() {
    static const NameSet set = name_set({preprocessorFile, scorerFile});
    return set;
}
}  // namespace FsmnVad

namespace CampPlus {
const NameSet& requiredModels() {
    static const NameSet set = name_set({preprocessorFile, modelFile});
    return set;
}
}  // namespace CampPlus

}  // namespace tessary::brenvale::ModelNames
