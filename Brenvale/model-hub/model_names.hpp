/*
 * Holds the file names of the model families as compile-time text, and declares the functions that
 * say which of them a complete folder needs. The constants are views of string literals, so they
 * can be used during static initialization and copied freely without dangling. Each family has its
 * own namespace and many reuse the same identifiers for different texts, so the namespace decides
 * which file is meant. Functions returning a const reference share one set for the whole program;
 * those returning by value build a set from their argument.
 */
#pragma once

// File names of every model family and the sets of names a complete model folder holds. Members ending in
// `File`, `Path` or `Package` are paths relative to the model folder; most others are bare model names.

#include "Brenvale/model-hub/name_set.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "Brenvale/model-hub/speech_enums.hpp"

#include <array>
#include <string>
#include <string_view>

namespace tessary::brenvale {
namespace ModelNames {

// The paths a complete cache folder of `repo` holds, for an optional variant text.
[[nodiscard]] NameSet requiredModels(Repo repo, OptionalText variant = std::nullopt);

namespace ASR {
// Bare names and file names are spelled out separately, and nothing checks one against the other:
// a renamed model needs both lines changed.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
// This file and the int4 one below are not in requiredModels or requiredModelsFused.
// requiredModelsV3 gets its encoder name from the precision instead.
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
// Takes the place of jointFile in requiredModelsV3; the two are not interchangeable in a set.
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
// In none of the three sets below, so a folder counts as complete without it.
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] const NameSet& requiredModelsFused();
// Built anew on every call, so keep the result rather than calling this in a loop.
[[nodiscard]] NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
[[nodiscard]] std::string_view vocabulary(Repo repo);
}  // namespace ASR

namespace TDTJa {
// Preprocessor and Encoder have the same file names as in ASR, so the two families cannot share
// one folder. Decoder and joint differ: Decoderv2 and Jointerv2.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
// Not part of requiredModels, which names the four compiled models alone.
inline constexpr std::string_view vocabularyFile = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace TDTJa

namespace CTC {
// This family ends its file constants in Path where the others use File; the meaning is the same.
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace CTC

namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
// A complete file name although it does not end in File, so no extension may be added to it. The
// set below requires it.
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace ParakeetEOU

namespace ParakeetUnified {
// Both fixed streaming names are what streamingEncoderFile returns for the suffix "70_13_13". If
// the naming pattern changes, they have to change with that function.
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
// The int8 file has the marker and the fp16 file has none, so a missing marker means fp16.
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
// contextSuffix is given without underscores at its ends, as in "70_13_13"; the function puts in
// the ones around it.
[[nodiscard]] std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
// The view refers to one of the two constants above, so it may be kept for any length of time.
[[nodiscard]] std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision);
// Looks at the start and the end of the variant: "offline" adds an encoder and "fp16" at the end
// picks which one. Without "offline" the set holds decoder, joint, vocabulary and metadata.
[[nodiscard]] NameSet requiredModels(OptionalText variant);
}  // namespace ParakeetUnified

namespace NemotronUnified {
// The names of this family are not constants here: four are written in the function itself, and
// the offline encoder's comes from UnifiedModelFamily.
[[nodiscard]] NameSet requiredModels(OptionalText variant);
}  // namespace NemotronUnified

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
// Not the encoder that requiredModels asks for; that is the int8 file in the encoder/ subfolder,
// whose path is not simply another file name next to this one.
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// Required together with decoderFile and jointFile, not in place of them.
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
// Names alone, with no set of required files in this namespace.
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

namespace NemotronTranscribeLite {
// The bare name has no folder, while the file constant starts with coreml/. Adding an extension to
// the bare name therefore does not give the path.
inline constexpr std::string_view encoder = "lite_encoder_w48";
inline constexpr std::string_view ctcHead = "lite_ctc_head_w48";
inline constexpr std::string_view encoderFile = "coreml/lite_encoder_w48.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "coreml/lite_ctc_head_w48.mlmodelc";
inline constexpr std::string_view vocabularyFile = "assets/vocab.json";
// The window and the filterbank are data files rather than models, yet requiredModels lists them,
// so a folder without them is incomplete.
inline constexpr std::string_view melWindowFile = "assets/mel_window.bin";
inline constexpr std::string_view melFilterbankFile = "assets/mel_filterbank.bin";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace NemotronTranscribeLite

namespace Canary {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view projection = "Projection";
// The names without a suffix are the fp16 models. There are no file constants for encoders and
// decoders: requiredModels adds .mlmodelc to the name it picks, so int8 gives
// EncoderInt8.mlmodelc.
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// Encoder and decoder come in the same precision; no set mixes them. The preprocessor, projection
// and vocabulary are the same for all precisions.
[[nodiscard]] NameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace ParaformerZh {
// Encoder and decoder exist with and without the _int8 ending, and requiredModels lists both forms
// of each.
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
// Not in the set below, so a complete folder does not prove that the vocabulary is there.
inline constexpr std::string_view vocabularyFile = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace ParaformerZh

namespace SenseVoice {
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
// The default encoder. It is used when no precision is given or the text is neither "int8" nor
// "fp32".
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
// Differs from the overload above in the encoder alone. The comparison is case-sensitive, so
// "INT8" gives the default encoder.
[[nodiscard]] NameSet requiredModels(OptionalText precision);
}  // namespace SenseVoice

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
// The first decoder has no version in its name; requiredModelsLegacy asks for it, requiredModelsV2
// for v2 and requiredModels for v3. Code that loads a decoder has to use the set that matches it.
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view decoderCacheExternalV3 = "cohere_decoder_cache_external_v3";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV3CompiledFile = "cohere_decoder_cache_external_v3.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] const NameSet& requiredModelsV2();
[[nodiscard]] const NameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace LFM3Audio {
// The model names here are bare and need compiledModelFile to become paths: "AudioEncoder-fp16"
// gives coreml/AudioEncoder-fp16.mlmodelc. The asset constants below are already paths.
inline constexpr std::string_view encoder = "AudioEncoder-fp16";
// languageModels reads entries 0 and 1, so the array must keep at least two.
inline constexpr std::array<std::string_view, 2> backboneStages = {"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"};
inline constexpr std::string_view head = "LFM3-Head-int8b32";
inline constexpr std::string_view depthDecoder = "DepthDecoder-fp16";
inline constexpr std::string_view codec = "CodecDecoder-fp16";
inline constexpr std::string_view packConfigFile = "assets/config.json";
inline constexpr std::string_view tokenizerFile = "assets/tokenizer.json";
inline constexpr std::string_view embeddingFile = "assets/embed_tokens.f16.bin";
inline constexpr std::string_view codebookFile = "assets/codebook_embedding.f16.bin";
inline constexpr std::string_view depthTablesFile = "assets/depth_tables.f16.bin";
inline constexpr std::string_view codecHeadFile = "assets/codec_head.f32.bin";
// Names for coreAIBundleFile, not for compiledModelFile: they belong under coreai/ with the
// extension .aimodel.
inline constexpr std::string_view coreAILanguageModel = "LFM3-Audio-u8b32-f16L20-23";
inline constexpr std::string_view coreAIDepthDecoder = "DepthDecoder-fp16-gpu";
[[nodiscard]] std::string compiledModelFile(std::string_view name);
[[nodiscard]] std::string coreAIBundleFile(std::string_view name);
// Gives the files inside the bundle, where coreAIBundleFile gives the bundle itself.
[[nodiscard]] NameSet coreAIBundleFiles(std::string_view name);
[[nodiscard]] const NameSet& languageModels();
// The encoder, configuration, tokenizer and embeddings. recognitionModels adds the language models
// to them, and the "coreai-recognition" variant uses them alone.
[[nodiscard]] const NameSet& sharedRecognitionModels();
[[nodiscard]] const NameSet& recognitionModels();
[[nodiscard]] const NameSet& speechCodecModels();
// Contains speechCodecModels plus the depth decoder and its tables. requiredModels joins this set
// with recognitionModels.
[[nodiscard]] const NameSet& speechModels();
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] const NameSet& coreAIRequiredModels();
// Leaves the bundles out for the "coreai" variants, so the set of coreAIRequiredModels is needed
// besides this one.
[[nodiscard]] NameSet requiredModels(OptionalText variant);
[[nodiscard]] NameSet coreAIRequiredModels(OptionalText variant);
}  // namespace LFM3Audio

namespace VAD {
// The version is part of the name. Moving to another one means changing both lines here and the
// copy of the file name in the loading test.
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
// This name is also the start of the preprocessor's name, so a search by prefix would find both;
// compare whole names.
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace FsmnVad

namespace CampPlus {
// The file names start with CamPlus, spelled differently from the namespace, and have to be kept
// that way to match the files.
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor_v2";
inline constexpr std::string_view model = "CamPlusPlus_v2";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor_v2.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus_v2.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace CampPlus

}  // namespace ModelNames
}  // namespace tessary::brenvale
