/*
 * Builds the file names and relative paths that each model family needs, as sets, vectors or
 * single strings. Fixed families return a reference to a function-local static set built on first
 * call, while families with a variant, precision, placement or bucket choice compose names and
 * return them by value. Enum values turn into text through rawValue, name or description, and the
 * path builders join that text with directories and the .mlmodelc ending. No code here checks
 * whether a file exists. The only outside input is one environment variable, read when a LuxTts
 * variant is not given.
 */
#include "Brenvale/model-hub/model_names_other.hpp"

#include <cctype>
#include <cstdlib>

namespace tessary::brenvale {
// Gives the text form that the parser below compares against, so changing a string here changes
// what is accepted there too. The return after the switch covers a value that matches no
// enumerator.
std::string_view rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
    case PocketTtsModelPlacement::gpu: return "gpu";
    case PocketTtsModelPlacement::ane: return "ane";
    case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return "gpu";
}

// Parses by running each listed placement through rawValue and comparing, so the spellings live in
// one place. The match is exact: "ane-state" gives aneState, while "ANE" gives nullopt. A new
// enumerator has to be added to this list as well, or its own text would not parse back.
std::optional<PocketTtsModelPlacement> pocket_tts_model_placement_from_raw_value(std::string_view text) {
    for (auto placement :
         {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState})
        if (rawValue(placement) == text) return placement;
    return std::nullopt;
}

namespace ModelNames {

namespace CuaS1Forms {
// The static set is built once, on first call, and initialisation is thread-safe by the language.
// Callers may keep the reference until static objects are destroyed at exit.
const NameSet& requiredModels() {
    static const NameSet set = name_set({modelFile});
    return set;
}
}  // namespace CuaS1Forms

namespace LocalVQE {
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(modelBaseName(variant)) + "-" + std::string(rawValue(chunk)) + ".mlmodelc";
}
// Selection key, not a file name: it starts from rawValue(variant), whereas modelFile starts from
// modelBaseName(variant). Keep the two apart when comparing or storing.
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(rawValue(variant)) + "-" + std::string(rawValue(chunk));
}
// Chunks vary fastest, so the files of one variant stay next to each other in the result.
std::vector<std::string> allModels() {
    std::vector<std::string> all;
    for (LocalVqeVariant variant : kAllLocalVqeVariants)
        for (LocalVqeChunk chunk : kAllLocalVqeChunks) all.push_back(modelFile(variant, chunk));
    return all;
}
// A key that equals some variantKey narrows the result to that single file. An absent key and one
// that matches no combination both fall through to the full set, so a misspelt key asks for more
// files and raises no error.
NameSet requiredModels(OptionalText variant) {
    for (LocalVqeVariant v : kAllLocalVqeVariants)
        for (LocalVqeChunk chunk : kAllLocalVqeChunks)
            if (variant && variantKey(v, chunk) == *variant) return {modelFile(v, chunk)};
    const std::vector<std::string> all = allModels();
    return NameSet(all.begin(), all.end());
}
}  // namespace LocalVQE

namespace Diarizer {
const NameSet& requiredModels() {
    static const NameSet set = name_set({segmentationFile, embeddingFile});
    return set;
}
}  // namespace Diarizer

namespace OfflineDiarizer {
const NameSet& requiredModels() {
    static const NameSet set = name_set({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}
}  // namespace OfflineDiarizer

namespace Sortformer {
// Two-way choice: anything other than fp16 becomes "palettized". A third precision would need
// changes here, in the parser and in subdirectory.
std::string_view rawValue(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view text) {
    if (text == "fp16") return ModelPrecision::fp16;
    if (text == "palettized") return ModelPrecision::palettized;
    return std::nullopt;
}
std::string_view subdirectory(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}
// The stems do not follow the enumerator names: balanced maps to "Low", highContext to "High", and
// V2_1 is written "v2.1" with a dot. That is why they are listed by hand and not derived.
std::string_view name(Variant variant) {
    switch (variant) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
    }
    return "Sortformer_v2";
}
// Example: highContextV2_1 with palettized gives
// "v3/palettized/SortformerNvidiaHigh_v2.1.mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}
std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }
// Calls fileName without a precision, so its fp16 default applies: the set holds the seven v3/fp16
// paths, with no palettized file and no offline model.
NameSet requiredModels() {
    NameSet set;
    for (Variant variant : allVariants) set.insert(fileName(variant));
    return set;
}
std::string offlineBundle(ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}
}  // namespace Sortformer

namespace LSEEND {
// The range check must come before the cast, because description uses the value as an array index.
// Raw 3 becomes step300ms; 0 and 6 give nullopt.
std::optional<StepSize> stepSizeFromRawValue(int raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<StepSize>(raw);
}
// Enumerators start at 1, hence the minus one: step300ms has value 3 and reads entry 2, "300ms".
// The step must be a real enumerator, since the index is not checked here.
std::string_view description(StepSize step) {
    static constexpr std::string_view kTexts[] = {"100ms", "200ms", "300ms", "400ms", "500ms"};
    return kTexts[static_cast<int>(step) - 1];
}
std::string_view name(Variant variant) {
    switch (variant) {
    case Variant::ami: return "ls_eend_ami";
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
    }
    return "ls_eend_ami";
}
// Falls back to the ami entry just as name does, so a value outside the enum still yields a
// matching name and repo. This fallback differs from defaultVariant, which is dihard3.
Repo repo(Variant variant) {
    switch (variant) {
    case Variant::ami: return Repo::lseendAmi;
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendAmi;
}
std::string name(Variant variant, StepSize step) {
    return std::string(name(variant)) + "_" + std::string(description(step));
}
// The step appears twice, as directory and as suffix: dihard3 at 100ms gives
// "100ms/ls_eend_dih3_100ms.mlmodelc".
std::string fileName(Variant variant, StepSize step) {
    return std::string(description(step)) + "/" + name(variant, step) + ".mlmodelc";
}
std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }
std::vector<std::string> defaultBundle() { return bundle(defaultVariant, defaultStep); }
// Covers every variant at every step, 4 x 5 = 20 paths, not just the default bundle.
NameSet requiredModels() {
    NameSet set;
    for (Variant variant : allVariants)
        for (StepSize step : allStepSizes) set.insert(fileName(variant, step));
    return set;
}
}  // namespace LSEEND

namespace Nemotron3 {
const NameSet& requiredAssets() {
    static const NameSet set = name_set({silenceEmbeddingFile, preEncodeProjectionFile});
    return set;
}
}  // namespace Nemotron3

namespace PocketTTS {
// Only this file depends on precision; the int8 choice lands on the V2 step file.
std::string_view flowlmStepFileFor(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::fp16 ? flowlmStepFile : flowlmStepV2File;
}
const NameSet& requiredModels() {
    static const NameSet set =
        name_set({condPrefillFile, flowlmStepFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    return set;
}
// Precision matters for the gpu placement alone; the other two cases ignore it. With ane, the
// prefill and step files are swapped for their ane builds. With aneState, pocketStateFile takes
// the place of the prefill, step and flow decoder entries, leaving three names.
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
    case PocketTtsModelPlacement::gpu:
        return name_set(
            {condPrefillFile, flowlmStepFileFor(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::ane:
        return name_set(
            {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::aneState: return name_set({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    // Reached only for a value outside the enum, and then nothing is listed as required.
    return {};
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const NameSet& requiredModels() {
    static const NameSet set =
        name_set({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
                  fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}
// Starts from a copy of the required set, so that shared static stays unchanged, then adds two
// files for each of the three buckets: 8 + 6 = 14 names.
const NameSet& allModels() {
    static const NameSet set = [] {
        NameSet all = requiredModels();
        for (int t : {64, 128, 256}) all.merge(bucketModels(t));
        return all;
    }();
    return set;
}
// Matches exact sizes and does no rounding: 128 gives two files, while 100 gives an empty set. The
// caller has to pick the bucket first.
NameSet bucketModels(int t) {
    if (t == 64) return name_set({bertT64File, fusedDiffusionSamplerT64File});
    if (t == 128) return name_set({bertT128File, fusedDiffusionSamplerT128File});
    if (t == 256) return name_set({bertT256File, fusedDiffusionSamplerT256File});
    return {};
}
}  // namespace StyleTTS2

namespace Supertonic3 {
const NameSet& requiredModels() {
    static const NameSet set = name_set({textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile});
    return set;
}
// Leaves out the vector estimator, the one model whose file depends on the chosen variant;
// requiredFiles(veVariant) adds the right one.
const NameSet& sharedModelFiles() {
    static const NameSet set = name_set({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}
const NameSet& companionFiles() {
    static const NameSet set = name_set({configFile, unicodeIndexerFile});
    return set;
}
const NameSet& requiredFiles() {
    static const NameSet set = [] {
        NameSet all = requiredModels();
        all.insert(companionFiles().begin(), companionFiles().end());
        return all;
    }();
    return set;
}
// The bucket comes before the suffix: bucket 256 with suffix "int8" gives
// "VectorEstimator_v2_L256_int8". Swapping the two appends would name different files.
std::string vectorEstimatorName(OptionalText precisionSuffix, std::optional<int> bucket) {
    std::string name(vectorEstimator);
    if (bucket) name += "_L" + std::to_string(*bucket);
    if (precisionSuffix) name += "_" + std::string(*precisionSuffix);
    return name;
}
// With neither option set, the file sits at the top level; with either one, it moves under
// variantsSubdir.
std::string vectorEstimatorFileFor(OptionalText precisionSuffix, std::optional<int> bucket) {
    if (!precisionSuffix && !bucket) return std::string(vectorEstimatorFile);
    return std::string(variantsSubdir) + "/" + vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
}
// Both prefixes are four characters long, which is what substr(4) strips. "dyn-int8" adds one file
// without a bucket, "ane-int8" adds three, for L128, L256 and L512. Absent or otherwise prefixed
// text gets the default estimator.
NameSet requiredFiles(OptionalText veVariant) {
    NameSet set = sharedModelFiles();
    set.insert(companionFiles().begin(), companionFiles().end());
    if (veVariant && veVariant->starts_with("dyn-")) {
        set.insert(vectorEstimatorFileFor(veVariant->substr(4), std::nullopt));
    } else if (veVariant && veVariant->starts_with("ane-")) {
        for (int bucket : aneBuckets) set.insert(vectorEstimatorFileFor(veVariant->substr(4), bucket));
    } else {
        set.emplace(vectorEstimatorFile);
    }
    return set;
}
}  // namespace Supertonic3

namespace KokoroAne {
NameSet requiredCoreMLModels() { return name_set({albert, postAlbert, alignment, prosody, noise, vocoder, tail}); }
NameSet requiredModels() {
    NameSet set = requiredCoreMLModels();
    set.merge(name_set({vocab, defaultVoiceFile}));
    return set;
}
// Builds on the shared Core ML set, replaces the default voice with the Zh one and adds the g2pw
// model, which the other two language sets do not have.
NameSet requiredModelsZh() {
    NameSet set = requiredCoreMLModels();
    set.merge(name_set({vocab, defaultVoiceFileZh, g2pwModelZh}));
    return set;
}
NameSet requiredModelsJa() {
    NameSet set = requiredCoreMLModels();
    set.merge(name_set({vocab, defaultVoiceFileJa}));
    return set;
}
}  // namespace KokoroAne

namespace Chatterbox {
const NameSet& requiredModels() {
    static const NameSet set = name_set({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}
}  // namespace Chatterbox

namespace ChatterboxNano {
const NameSet& requiredModels() {
    static const NameSet set = name_set({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}
// Extended output swaps the flow and vocoder files together and keeps prefill and decode. Other
// capacities get a copy of the fixed set.
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity) {
    if (capacity == ChatterboxNanoOutputCapacity::extended)
        return name_set({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
    return requiredModels();
}
}  // namespace ChatterboxNano

namespace NeuTts {
const NameSet& requiredModels() {
    static const NameSet set = name_set({prefillFile, decodeFile, codecFile});
    return set;
}
}  // namespace NeuTts

namespace LuxTts {
// Text that is not "ane" after clean-up falls back to the gpu variant without an error: " ANE "
// gives "ane", "cpu" gives "gpu".
std::string defaultVariant() {
    const char* value = std::getenv("BRENVALE_LUXTTS_VARIANT");
    if (value == nullptr) return std::string(gpuVariant);
    std::string_view text(value);
    // The cast to unsigned char is required: std::isspace and std::tolower have undefined
    // behaviour for negative values, which a plain char can hold for non-ASCII bytes.
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    std::string lowered;
    for (char c : text) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered == aneVariant ? std::string(aneVariant) : std::string(gpuVariant);
}
std::string textEncoderFile(std::string_view variant) { return std::string(variant) + "/TextEncoder.mlmodelc"; }
std::string fmDecoderFile(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }
// A given variant is used verbatim as a directory name, with no trimming, lower-casing or check,
// unlike the environment value. Without one the environment is consulted again, so two calls can
// differ; this is why the set is not kept in a static.
NameSet requiredFiles(OptionalText variant) {
    const std::string chosen = variant ? std::string(*variant) : defaultVariant();
    NameSet set = name_set({vocoder282File, vocoder555File, tokensFile, configFile});
    set.insert(textEncoderFile(chosen));
    set.insert(fmDecoderFile(chosen));
    return set;
}
}  // namespace LuxTts

namespace Inflect {
std::string synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }
// One encoder plus one synthesizer for each frame bucket, 1 + 8 = 9 names. Extending frameBuckets
// extends this set with no change here.
const NameSet& requiredModels() {
    static const NameSet set = [] {
        NameSet all = name_set({encoderFile});
        for (int frames : frameBuckets) all.insert(synthesizerFile(frames));
        return all;
    }();
    return set;
}
}  // namespace Inflect

namespace Paradee {
const NameSet& requiredModels() {
    static const NameSet set = name_set({textFile, acousticFile, vocabFile});
    return set;
}
}  // namespace Paradee

namespace G2P {
// The vocabulary file is part of this set, while the multilingual set below has only the encoder
// and decoder.
const NameSet& requiredModels() {
    static const NameSet set = name_set({encoderFile, decoderFile, vocabularyFile});
    return set;
}
}  // namespace G2P

namespace MultilingualG2P {
const NameSet& requiredModels() {
    static const NameSet set = name_set({encoderFile, decoderFile});
    return set;
}
}  // namespace MultilingualG2P

}  // namespace ModelNames
}  // namespace tessary::brenvale
