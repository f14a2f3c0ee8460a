// The set of paths that makes a cache folder of each catalogue repository complete.
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/model-hub/model_names_other.hpp"

namespace tessary::brenvale::ModelNames {
// The meaning of variant differs from case to case: it can be a precision, a fixed word such as
// "offline" or a file name, and several repositories ignore it. Text that a case does not
// recognise is not reported as an error; where variant is parsed or compared here, it leads to
// that case's default set. The switch has no default label, so a compiler that checks enum
// switches can point out a new Repo value without an entry.
NameSet requiredModels(Repo repo, OptionalText variant) {
    switch (repo) {
    case Repo::cuaS1Forms: return CuaS1Forms::requiredModels();
    case Repo::vad: return VAD::requiredModels();
    case Repo::localVqe: return LocalVQE::requiredModels(variant);
    case Repo::parakeetV3: {
        // Both an absent variant and a text the parser rejects end as nullopt, and value_or turns
        // either into int8.
        const auto precision = variant ? parakeet_encoder_precision_from_raw_value(*variant) : std::nullopt;
        return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
    }
    // These repositories share the V3 names but never look at variant: asking for another
    // precision still gives the int8 set.
    case Repo::parakeetRedux:
    case Repo::parakeetUltra:
    case Repo::phonon2:
    case Repo::phonon25:
    case Repo::bark3:
    case Repo::bark3Clean: return ASR::requiredModelsV3(ParakeetEncoderPrecision::int8);
    case Repo::parakeetV2: return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b: return CTC::requiredModels();
    case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
    case Repo::nemotron35TranscribeLite: return NemotronTranscribeLite::requiredModels();
    case Repo::lfm3Audio: return LFM3Audio::requiredModels(variant);
    case Repo::lfm3AudioCoreAI: return LFM3Audio::coreAIRequiredModels(variant);
    case Repo::campPlus: return CampPlus::requiredModels();
    case Repo::fsmnVad: return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
    case Repo::parakeetJa: return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronUnified: return NemotronUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
        // The names are spelled out here and variant plays no part, so a change to this
        // repository's files must be made in this list.
        return name_set({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                         "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                         "joint_noencproj_batched.mlmodelc"});
    // An empty optional never equals a literal, so a missing variant needs no test of its own and
    // takes the second set.
    case Repo::diarizer: return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro: return G2P::requiredModels();
    case Repo::kokoroAne: return KokoroAne::requiredModels();
    case Repo::kokoroAneZh: return KokoroAne::requiredModelsZh();
    case Repo::kokoroAneJa: return KokoroAne::requiredModelsJa();
    // The variant is itself the complete file name and becomes the single required entry,
    // unchecked against the known names.
    case Repo::sortformer: return variant ? NameSet{std::string(*variant)} : Sortformer::requiredModels();
    case Repo::nemotron3Diarization: return variant ? NameSet{std::string(*variant)} : Nemotron3::requiredAssets();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    // Unlike the two cases above, the variant comes without its extension: "abc" requires
    // "abc.mlmodelc".
    case Repo::lseendDihard3: return variant ? NameSet{std::string(*variant) + ".mlmodelc"} : LSEEND::requiredModels();
    case Repo::pocketTts: return PocketTTS::requiredModels();
    case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml:
        if (variant == "v2") return CohereTranscribe::requiredModelsV2();
        if (variant == "v1") return CohereTranscribe::requiredModelsLegacy();
        return CohereTranscribe::requiredModels();
    case Repo::canary1bV2: {
        // "fp16" selects fp16, while no variant or an unknown text such as "fp32" selects int4.
        const auto precision = variant ? canary_precision_from_raw_value(*variant) : std::nullopt;
        return Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
    }
    case Repo::styletts2:
        if (variant == "all") return StyleTTS2::allModels();
        // The number in the text picks the bucket, so "t128" gives bucketModels(128). A size not
        // listed, such as "t512", falls through to the default set.
        if (variant == "t64") return StyleTTS2::bucketModels(64);
        if (variant == "t128") return StyleTTS2::bucketModels(128);
        if (variant == "t256") return StyleTTS2::bucketModels(256);
        return StyleTTS2::requiredModels();
    case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
    case Repo::neuTts: return NeuTts::requiredModels();
    case Repo::luxtts: return LuxTts::requiredFiles(variant);
    case Repo::inflectMicro:
    case Repo::inflectNano: return Inflect::requiredModels();
    case Repo::paradeeInt8:
    case Repo::paradeeFp32:
    case Repo::paradeeV12Int8:
    case Repo::paradeeV12Fp32: return Paradee::requiredModels();
    case Repo::chatterbox: return Chatterbox::requiredModels();
    case Repo::chatterboxNano:
        // Compared directly with the lower-case word, so "Extended" or no variant means standard.
        return ChatterboxNano::requiredModels(variant == "extended" ? ChatterboxNanoOutputCapacity::extended
                                                                    : ChatterboxNanoOutputCapacity::standard);
    }
    // Reached only for a Repo value that has no case. The empty set names no file, so a folder
    // counts as complete without holding anything.
    return {};
}

}  // namespace tessary::brenvale::ModelNames
