/*
 * Declares, with one namespace per model family, the name constants and the functions that combine
 * them into sets of required files. Many families hold each name twice, as a bare stem and as a
 * file with its ending; the two are separate literals, so they must be changed together. Functions
 * returning a const reference hand out a shared set that lives until exit, and those returning by
 * value build a fresh one. Paths are relative and use forward slashes, so a caller has to supply
 * the base directory. The same identifiers recur across families, so code should qualify them.
 */
#pragma once

// File names of the model families around recognition: diarisation, speech synthesis, grapheme-to-phoneme,
// enhancement and form scoring.

#include "Brenvale/model-hub/name_set.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "Brenvale/model-hub/speech_enums.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// Has an effect only for the gpu placement, where it selects the flowlm step file; the ane and
// aneState sets are the same for both values.
enum class PocketTtsPrecision { fp16, int8 };
// Decides which PocketTTS files are required. Its text forms are "gpu", "ane" and "ane-state", the
// last with a hyphen where the enumerator uses camel case.
enum class PocketTtsModelPlacement { gpu, ane, aneState };
[[nodiscard]] std::string_view rawValue(PocketTtsModelPlacement placement);
// Returns nullopt for unknown text instead of a default, so the caller decides how to treat a bad
// setting.
[[nodiscard]] std::optional<PocketTtsModelPlacement> pocket_tts_model_placement_from_raw_value(std::string_view text);

namespace ModelNames {

namespace CuaS1Forms {
// The stem and the file name are independent literals; the required set uses modelFile, so editing
// only this one leaves the set unchanged.
inline constexpr std::string_view model = "cua_s1_forms_fp16_options32";
inline constexpr std::string_view modelFile = "cua_s1_forms_fp16_options32.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace CuaS1Forms

namespace LocalVQE {
[[nodiscard]] std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
// Produces the text that requiredModels(variant) accepts for a single combination. Passing a file
// name there would match no key and select every model.
[[nodiscard]] std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
// Returns a vector so that the variant-then-chunk order is kept and can be relied on for listing.
[[nodiscard]] std::vector<std::string> allModels();
[[nodiscard]] NameSet requiredModels(OptionalText variant);
}  // namespace LocalVQE

namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
// Unlike its neighbours this constant already has its extension and goes into the required set as
// it is. Appending .mlmodelc to it would be wrong.
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
// The Path constants are aliases of the File constants, so they follow any change to those
// automatically.
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
[[nodiscard]] const NameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace Sortformer {
// Picks the directory, not the file stem: the same model name occurs under v3/fp16 and
// v3/palettized.
enum class ModelPrecision { fp16, palettized };
[[nodiscard]] std::string_view rawValue(ModelPrecision precision);
[[nodiscard]] std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view text);
[[nodiscard]] std::string_view subdirectory(ModelPrecision precision);
// The fast, balanced and high-context families exist in both V2 and V2_1, the efficient one only
// as V2_1, so code must not assume such pairs.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
// Maintained by hand beside the enum. requiredModels loops over this array, so an enumerator
// missing here would be missing from the required set without a compile error.
inline constexpr std::array<Variant, 7> allVariants = {
    Variant::fastV2,        Variant::fastV2_1,        Variant::balancedV2,   Variant::balancedV2_1,
    Variant::highContextV2, Variant::highContextV2_1, Variant::efficientV2_1};
[[nodiscard]] std::string_view name(Variant variant);
// The fp16 default is more than a convenience: requiredModels relies on it, so changing it would
// move the whole required set to another directory.
[[nodiscard]] std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// Same text as subdirectory(ModelPrecision::fp16), available as a compile-time constant; the two
// have to stay equal.
inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
[[nodiscard]] std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// Spells out what bundle(defaultVariant) returns, since that function builds a std::string at run
// time. Changing defaultVariant or the fp16 directory means changing this literal too.
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
[[nodiscard]] NameSet requiredModels();
// Not a Variant, so it is absent from allVariants and from requiredModels; offlineBundle is what
// turns it into a path.
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";
[[nodiscard]] std::string offlineBundle(ModelPrecision precision);
}  // namespace Sortformer

namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
// Drives requiredModels together with allStepSizes, so each variant added here brings five more
// paths.
inline constexpr std::array<Variant, 4> allVariants = {Variant::ami, Variant::callhome, Variant::dihard2,
                                                       Variant::dihard3};
// Numbering starts at 1, so the value times 100 is the step in milliseconds: step300ms is 3. Both
// stepSizeFromRawValue and description depend on this numbering, and reordering or renumbering
// would break them.
enum class StepSize { step100ms = 1, step200ms, step300ms, step400ms, step500ms };
inline constexpr std::array<StepSize, 5> allStepSizes = {StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                                         StepSize::step400ms, StepSize::step500ms};
// Accepts 1 to 5, the enumerator number and not milliseconds: 2 gives step200ms, while 200 gives
// nullopt.
[[nodiscard]] std::optional<StepSize> stepSizeFromRawValue(int raw);
[[nodiscard]] std::string_view description(StepSize step);
[[nodiscard]] std::string_view name(Variant variant);
[[nodiscard]] Repo repo(Variant variant);
// Overload that adds the step to the variant name, as in "ls_eend_ami_200ms". The one-argument
// form returns a view of a literal, this one an owned string.
[[nodiscard]] std::string name(Variant variant, StepSize step);
[[nodiscard]] std::string fileName(Variant variant, StepSize step);
// Together with defaultStep this fixes defaultBundle to "100ms/ls_eend_dih3_100ms.mlmodelc".
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
// Yields a vector with exactly one path, so callers should loop over it or take the first element,
// not treat it as a string.
[[nodiscard]] std::vector<std::string> bundle(Variant variant, StepSize step);
[[nodiscard]] std::vector<std::string> defaultBundle();
[[nodiscard]] NameSet requiredModels();
}  // namespace LSEEND

namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
// Not part of requiredAssets, so a check of that set alone says nothing about this file or about
// weightsVersion.
inline constexpr std::string_view weightsVersionFile = ".brenvale-nemotron3-weights";
[[nodiscard]] const NameSet& requiredAssets();
}  // namespace Nemotron3

namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view flowlmStepFile = "flowlm_step.mlmodelc";
// Chosen by flowlmStepFileFor when the precision is int8, and only the gpu placement asks for it.
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
// The required sets for gpu and ane name this fused decoder, not flowDecoderFile. The aneState set
// names neither.
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
// Neither encoder file belongs to a required set, so a complete required set does not imply that
// an encoder is present. Code that needs one has to ask for it by name.
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
// An entry without a file extension, present in the sets of all three placements. Code that walks
// a set must not assume that each name ends in .mlmodelc.
inline constexpr std::string_view constantsBinDir = "constants_bin";
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";
namespace StateFunction {
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
inline constexpr std::string_view decode = "decode";
inline constexpr std::string_view generateDecode = "generate_decode";
}  // namespace StateFunction
[[nodiscard]] std::string_view flowlmStepFileFor(PocketTtsPrecision precision);
// Holds the same five names as requiredModels(PocketTtsPrecision::fp16), but as a shared reference
// instead of a new set.
[[nodiscard]] const NameSet& requiredModels();
// The defaulted placement means that passing just a precision selects the gpu files. Precision
// itself has no default, which keeps this overload distinct from the one without arguments.
[[nodiscard]] NameSet requiredModels(PocketTtsPrecision precision,
                                     PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
// The one stem in this family without an _fp16 suffix, so names cannot be produced by adding that
// suffix mechanically.
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
// Only bert and the fused diffusion sampler have files per size. Each bucket is a pair: for 128,
// bertT128File goes with fusedDiffusionSamplerT128File.
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
// Lists the eight files without a size suffix; the six sized ones come from bucketModels and are
// included in allModels.
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] const NameSet& allModels();
[[nodiscard]] NameSet bucketModels(int t);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder_v2";
inline constexpr std::string_view durationPredictor = "DurationPredictor_v2";
// Base of every composed estimator name, while vectorEstimatorFile is a separate literal used for
// the default. Changing one without the other would split the default from its variants.
inline constexpr std::string_view vectorEstimator = "VectorEstimator_v2";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder_v2.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor_v2.mlmodelc";
inline constexpr std::string_view vectorEstimatorFile = "VectorEstimator_v2.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
// Each value becomes an _L suffix, as in "_L128". An "ane-" variant requires all three files, so
// adding a bucket raises what every such variant needs.
inline constexpr std::array<int, 3> aneBuckets = {128, 256, 512};
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] const NameSet& sharedModelFiles();
[[nodiscard]] const NameSet& companionFiles();
// Gives the same six names as requiredFiles(std::nullopt): three shared models, two companion
// files and the default estimator. This one is a shared reference.
[[nodiscard]] const NameSet& requiredFiles();
[[nodiscard]] std::string vectorEstimatorName(OptionalText precisionSuffix, std::optional<int> bucket);
// Returns a path that may include variantsSubdir, whereas vectorEstimatorName returns the bare
// stem without directory or extension.
[[nodiscard]] std::string vectorEstimatorFileFor(OptionalText precisionSuffix, std::optional<int> bucket);
// The variant text is a prefix, "dyn-" or "ane-", followed by the precision suffix. The suffix is
// not validated and goes straight into the file name.
[[nodiscard]] NameSet requiredFiles(OptionalText veVariant);
}  // namespace Supertonic3

namespace KokoroAne {
// This family has no bare stems: the constants already end in .mlmodelc, and some carry _v2 while
// others do not.
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody_v2.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
// Lies at the top level, whereas the Zh and Ja default voices are under voices/. Code that looks
// for voices must allow for both places.
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
// The seven models that all three language sets share; vocabulary, voice and g2pw are added by the
// language functions.
[[nodiscard]] NameSet requiredCoreMLModels();
[[nodiscard]] NameSet requiredModels();
[[nodiscard]] NameSet requiredModelsZh();
[[nodiscard]] NameSet requiredModelsJa();
}  // namespace KokoroAne

namespace Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
// Kept apart from requiredModels, which lists only the four .mlmodelc files. A caller that needs
// the tables, voice and tokenizer as well must combine the two lists.
inline constexpr std::array<std::string_view, 3> auxFiles = {tablesFile, defaultVoiceFile, tokenizerFile};
[[nodiscard]] const NameSet& requiredModels();
}  // namespace Chatterbox

namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
// The same file name as in Chatterbox, so the two families cannot be told apart by this name and
// need separate directories if both are stored.
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
// Goes with vocoderFileExtended: the default pair is N500 with T1000, the extended pair N1000 with
// T2000. requiredModels(capacity) switches both at once, and callers opening files themselves
// should keep the pairs together.
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";
// Five entries here against three in Chatterbox, because the tokenizer is split into vocabulary,
// merges and added tokens.
inline constexpr std::array<std::string_view, 5> auxFiles = {tablesFile, defaultVoiceFile, vocabFile, mergesFile,
                                                             addedTokensFile};
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] NameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
}  // namespace ChatterboxNano

namespace NeuTts {
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
// Not included in requiredModels, which names the three .mlmodelc files only.
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace NeuTts

namespace LuxTts {
// Serves both as the setting value and as the directory name, so "gpu" leads to
// "gpu/TextEncoder.mlmodelc". Renaming it changes both the accepted setting and the paths.
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";
// "gpu" or "ane" from BRENVALE_LUXTTS_VARIANT (trimmed, lower-cased), read on every call; "gpu" otherwise.
[[nodiscard]] std::string defaultVariant();
// Prefixes the variant unchecked; pass gpuVariant, aneVariant or the result of defaultVariant to
// get a known directory.
[[nodiscard]] std::string textEncoderFile(std::string_view variant);
[[nodiscard]] std::string fmDecoderFile(std::string_view variant);
// Both vocoders, the tokens and the config are listed for every variant; only the text encoder and
// decoder paths change.
[[nodiscard]] NameSet requiredFiles(OptionalText variant);
}  // namespace LuxTts

namespace Inflect {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// Ascending, in steps of 128 up to 1024, then a jump to 2048. Code choosing a bucket has to search
// the list, not compute a multiple: 1100 frames fit only the last one.
inline constexpr std::array<int, 8> frameBuckets = {256, 384, 512, 640, 768, 896, 1024, 2048};
// Formats whatever number it gets, so a value outside frameBuckets yields a name that
// requiredModels does not list.
[[nodiscard]] std::string synthesizerFile(int frames);
[[nodiscard]] const NameSet& requiredModels();
}  // namespace Inflect

namespace Paradee {
inline constexpr std::string_view textFile = "ParadeeText.mlmodelc";
inline constexpr std::string_view acousticFile = "ParadeeAcoustic.mlmodelc";
// Part of the required set alongside the two models, so that set mixes .mlmodelc and .json names.
inline constexpr std::string_view vocabFile = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace Paradee

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
// Its file form ends in .json, not .mlmodelc, so the extension cannot be added uniformly to the
// three stems.
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
// Contains two names and no vocabulary, so code shared with G2P must not expect a third entry.
[[nodiscard]] const NameSet& requiredModels();
}  // namespace MultilingualG2P

}  // namespace ModelNames
}  // namespace tessary::brenvale
