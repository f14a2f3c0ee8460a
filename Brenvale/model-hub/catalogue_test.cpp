/*
 * Pins down the model catalogue: the list of repositories, the files each variant needs, the name
 * builders and one default read from the environment. The expected values are written out
 * literally, so renaming a file or adding a repository has to be matched here. Much of the
 * attention goes to spellings that nearly match, because some lookups reject them while others
 * settle on a different file set. The tests need no network or model files; the last one changes
 * an environment variable of the process.
 */
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/model-hub/model_names_other.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessary::brenvale {
namespace {

// The first and last entries are checked as well as the size, so a reordering at either end of the
// list is noticed too.
TEST(Repo, CatalogueProperties) {
    EXPECT_EQ(all_repos().size(), 58u);
    EXPECT_EQ(all_repos().front(), Repo::cuaS1Forms);
    EXPECT_EQ(all_repos().back(), Repo::chatterboxNano);
    int pinned = 0;
    for (Repo repo : all_repos()) {
        // Each raw value has to lead back to its own repository, which also fails if two
        // repositories share one raw value, since the lookup can return only one of them.
        EXPECT_EQ(repo_from_raw_value(rawValue(repo)), repo);
        // A revision other than "main" counts as pinned. Pinning another repository, or releasing
        // one, changes the total of 2.
        if (revision(repo) != "main") ++pinned;
    }
    EXPECT_EQ(pinned, 2);
    EXPECT_EQ(revision(Repo::phonon25), "a042ef89966d289df295709b58ffdabb50bd2510");
    // The lookup is exact: a capital letter, a trailing slash or a lower-case "ane" each gives
    // nothing rather than the nearest repository.
    EXPECT_EQ(repo_from_raw_value("Vandrel/Silero-vad-coreml"), std::nullopt);
    EXPECT_EQ(repo_from_raw_value("Vandrel/silero-vad-coreml/"), std::nullopt);
    EXPECT_EQ(repo_from_raw_value("Vandrel/kokoro-82m-coreml/ane"), std::nullopt);
    // A sub-path selects a folder inside a repository; a repository used from its root has nothing
    // here, not an empty text.
    EXPECT_EQ(subPath(Repo::nemotronStreaming2240), "nemotron_coreml_2240ms");
    EXPECT_EQ(subPath(Repo::lseendAmi), "optimized/ami");
    EXPECT_EQ(subPath(Repo::vad), std::nullopt);
    EXPECT_EQ(name(Repo::bark3), "bark-3.0-coreml");
    // name keeps the "/ANE" part, whereas remotePath further down drops the sub-path: lseendAmi
    // has "optimized/ami" but is fetched from "Vandrel/ls-eend-coreml".
    EXPECT_EQ(name(Repo::kokoroAne), "kokoro-82m-coreml/ANE");
    EXPECT_EQ(remotePath(Repo::phonon25), "Quarnet-HQ/phonon-2.5-coreml");
    EXPECT_EQ(remotePath(Repo::lseendAmi), "Vandrel/ls-eend-coreml");
    // Local folder names follow no single rule: one here keeps the "-coreml" ending, parakeetV2
    // has none, kokoroAne is a nested path and kokoro is shortened to one word. A changed name
    // would make existing downloads look absent.
    EXPECT_EQ(folderName(Repo::parakeetCtc110m), "parakeet-ctc-110m-coreml");
    EXPECT_EQ(folderName(Repo::parakeetV2), "parakeet-tdt-0.6b-v2");
    EXPECT_EQ(folderName(Repo::kokoroAne), "kokoro-82m-coreml/ANE");
    EXPECT_EQ(folderName(Repo::kokoro), "kokoro");
    EXPECT_EQ(parakeet_encoder_precision_from_raw_value("int8-v2"), ParakeetEncoderPrecision::int8V2);
    EXPECT_EQ(parakeet_encoder_precision_from_raw_value("INT8"), std::nullopt);
}

// One table drives the check. The exact size catches extra files, and the names listed in holds
// and lacks show which variant was picked when two variants have sets of equal size.
TEST(ModelNames, RequiredSetsByRepositoryAndVariant) {
    struct Case {
        const char* name;
        Repo repo;
        // Empty braces in a row mean that no variant was given, which is a different input from an
        // unknown variant such as "fp16" for parakeetV3.
        OptionalText variant;
        std::size_t size;
        std::vector<std::string> holds;
        // Names that must be absent, for cases where a wrong choice would bring in a sibling file:
        // "int8-v2" needs Encoder_v2 and must not also ask for Encoder.
        std::vector<std::string> lacks;
    };
    // Letter case matters in several rows. For styletts2 "t64" gives 2 files but "T64" gives 8,
    // and for localVqe "v1.2-256ms" gives 1 but "v1.2-256MS" gives 4. For chatterboxNano both
    // spellings give 4 files, so only the T1000 and T2000 names tell "Extended" from "extended".
    const Case cases[] = {
        {"v3 default", Repo::parakeetV3, {}, 4, {"Encoder.mlmodelc", "JointDecisionv3.mlmodelc"}, {}},
        {"v3 int8 in capitals", Repo::parakeetV3, "INT8", 4, {"Encoder.mlmodelc"}, {}},
        {"v3 fp16 unknown", Repo::parakeetV3, "fp16", 4, {"Encoder.mlmodelc"}, {}},
        {"v3 int8-v2", Repo::parakeetV3, "int8-v2", 4, {"Encoder_v2.mlmodelc"}, {"Encoder.mlmodelc"}},
        {"canary default int4", Repo::canary1bV2, {}, 5, {"EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc"}, {}},
        {"canary fp16", Repo::canary1bV2, "fp16", 5, {"Encoder.mlmodelc", "Decoder.mlmodelc"}, {}},
        {"lseend all", Repo::lseendAmi, {}, 20, {"100ms/ls_eend_dih3_100ms.mlmodelc"}, {}},
        {"lseend one", Repo::lseendAmi, "100ms/ls_eend_ami_100ms", 1, {"100ms/ls_eend_ami_100ms.mlmodelc"}, {}},
        {"sortformer one",
         Repo::sortformer,
         "v3/fp16/Sortformer_v2.1.mlmodelc",
         1,
         {"v3/fp16/Sortformer_v2.1.mlmodelc"},
         {}},
        {"styletts2 t64", Repo::styletts2, "t64", 2, {"bert_fp16_t64.mlmodelc"}, {"bert_fp16.mlmodelc"}},
        {"styletts2 T64", Repo::styletts2, "T64", 8, {"bert_fp16.mlmodelc"}, {}},
        {"styletts2 all", Repo::styletts2, "all", 14, {"bert_fp16_t256.mlmodelc"}, {}},
        {"chatterbox nano Extended", Repo::chatterboxNano, "Extended", 4, {"HiFT-T1000-fp16.mlmodelc"}, {}},
        {"chatterbox nano extended",
         Repo::chatterboxNano,
         "extended",
         4,
         {"HiFT-T2000-fp16.mlmodelc"},
         {"HiFT-T1000-fp16.mlmodelc"}},
        {"supertonic ane",
         Repo::supertonic3,
         "ane-int8",
         8,
         {"VectorEstimatorVariants/VectorEstimator_v2_L512_int8.mlmodelc"},
         {}},
        {"supertonic dyn",
         Repo::supertonic3,
         "dyn-int8",
         6,
         {"VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc"},
         {}},
        {"supertonic none", Repo::supertonic3, {}, 6, {"VectorEstimator_v2.mlmodelc"}, {}},
        {"lfm3 coreai-recognition", Repo::lfm3Audio, "coreai-recognition", 4, {"assets/embed_tokens.f16.bin"}, {}},
        {"lfm3 full", Repo::lfm3Audio, {}, 12, {"coreml/DepthDecoder-fp16.mlmodelc"}, {}},
        {"lfm3 recognition", Repo::lfm3Audio, "recognition", 7, {"coreml/LFM3-Head-int8b32.mlmodelc"}, {}},
        {"lfm3 coreai", Repo::lfm3AudioCoreAI, {}, 6, {"coreai/DepthDecoder-fp16-gpu.aimodel/main.hash"}, {}},
        {"unified offline-fp16", Repo::parakeetUnified, "offline-fp16", 5, {"parakeet_unified_encoder.mlmodelc"}, {}},
        {"unified offline", Repo::parakeetUnified, "offline", 5, {"parakeet_unified_encoder_int8.mlmodelc"}, {}},
        {"unified streaming", Repo::parakeetUnified, "streaming-fp16", 4, {}, {"parakeet_unified_encoder.mlmodelc"}},
        {"nemotron unified offline",
         Repo::nemotronUnified,
         "offline",
         5,
         {"nemotron_unified_encoder_int8.mlmodelc"},
         {}},
        {"sensevoice INT8", Repo::senseVoiceSmall, "INT8", 2, {"SenseVoiceSmall.mlmodelc"}, {}},
        {"sensevoice fp32", Repo::senseVoiceSmall, "fp32", 2, {"SenseVoiceSmall_fp32.mlmodelc"}, {}},
        {"localvqe one", Repo::localVqe, "v1.2-256ms", 1, {"localvqe-v1.2-1.3M-256ms.mlmodelc"}, {}},
        {"localvqe capital unit", Repo::localVqe, "v1.2-256MS", 4, {"localvqe-v1.3-4.8M-16ms.mlmodelc"}, {}},
        {"diarizer offline", Repo::diarizer, "offline", 5, {"plda-parameters.json"}, {}},
        {"tdt ctc fused", Repo::parakeetTdtCtc110m, {}, 3, {"JointDecision.mlmodelc"}, {"Encoder.mlmodelc"}},
        {"cohere v1", Repo::cohereTranscribeCoreml, "v1", 3, {"cohere_decoder_cache_external.mlmodelc"}, {}},
        {"luxtts ANE unchanged", Repo::luxtts, "ANE", 6, {"ANE/TextEncoder.mlmodelc"}, {}},
        {"inflect", Repo::inflectNano, {}, 9, {"synthesizer_f2048.mlmodelc"}, {}},
        {"kokoro zh", Repo::kokoroAneZh, {}, 10, {"g2pw/g2pw.mlmodelc", "voices/zf_001.bin"}, {}},
        {"nemotron streaming",
         Repo::nemotronStreaming560,
         {},
         7,
         {"encoder/encoder_int8.mlmodelc"},
         {"encoder.mlmodelc"}},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message, since all rows fail at the same source lines.
        SCOPED_TRACE(c.name);
        const NameSet set = ModelNames::requiredModels(c.repo, c.variant);
        // EXPECT rather than ASSERT, so a wrong size still lets the name checks run and show what
        // differs.
        EXPECT_EQ(set.size(), c.size);
        for (const std::string& name : c.holds) EXPECT_TRUE(set.contains(name)) << name;
        for (const std::string& name : c.lacks) EXPECT_FALSE(set.contains(name)) << name;
    }
    // The two repositories have to ask for the same files, compared as whole sets rather than by
    // size.
    EXPECT_EQ(ModelNames::requiredModels(Repo::parakeetV3), ModelNames::requiredModels(Repo::parakeetUltra));
}

// Checks the builders directly, below the level of requiredModels, including inputs that must give
// nothing.
TEST(ModelNames, FamilyNameBuilders) {
    using namespace ModelNames;
    // For the context "70_13_13" the built name has to equal the fixed constant, in both
    // precisions, so the two ways to reach the file cannot drift apart.
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              ParakeetUnified::streamingEncoderFp16File);
    EXPECT_EQ(ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");
    EXPECT_EQ(ASR::requiredModelsFused().size(), 3u);
    // The variant and the precision both end up in the path: the precision is the middle folder,
    // here "palettized".
    EXPECT_EQ(Sortformer::fileName(Sortformer::Variant::balancedV2, Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerNvidiaLow_v2.mlmodelc");
    EXPECT_EQ(Sortformer::modelPrecisionFromRawValue("Palettized"), std::nullopt);
    // 0 and 6 are refused while 5 is accepted as step500ms, so this checks both sides of the range
    // and its upper edge.
    EXPECT_EQ(LSEEND::stepSizeFromRawValue(0), std::nullopt);
    EXPECT_EQ(LSEEND::stepSizeFromRawValue(6), std::nullopt);
    EXPECT_EQ(LSEEND::stepSizeFromRawValue(5), LSEEND::StepSize::step500ms);
    EXPECT_EQ(LSEEND::fileName(LSEEND::Variant::callhome, LSEEND::StepSize::step300ms),
              "300ms/ls_eend_ch_300ms.mlmodelc");
    EXPECT_TRUE(PocketTTS::requiredModels(PocketTtsPrecision::int8).contains("flowlm_stepv2.mlmodelc"));
    // Placement changes the set as well as the precision does: int8 with aneState needs exactly 3
    // files.
    EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState).size(), 3u);
    EXPECT_EQ(pocket_tts_model_placement_from_raw_value("ane-state"), PocketTtsModelPlacement::aneState);
    // The raw value has a hyphen; the underscore spelling is not accepted as an alias.
    EXPECT_EQ(pocket_tts_model_placement_from_raw_value("ane_state"), std::nullopt);
    // An unknown bucket size gives an empty set, not an error or the nearest bucket, so a caller
    // has to check for emptiness itself.
    EXPECT_TRUE(StyleTTS2::bucketModels(100).empty());
    // The length alone moves the file into the variants folder with an "_L128" ending; with
    // neither argument the plain file at the root is used.
    EXPECT_EQ(Supertonic3::vectorEstimatorFileFor(std::nullopt, 128),
              "VectorEstimatorVariants/VectorEstimator_v2_L128.mlmodelc");
    EXPECT_EQ(Supertonic3::vectorEstimatorFileFor(std::nullopt, std::nullopt), "VectorEstimator_v2.mlmodelc");
    EXPECT_EQ(LFM3Audio::coreAIRequiredModels().size(), 6u);
    EXPECT_EQ(canary_precision_from_raw_value("INT4"), std::nullopt);
}

// The environment is shared by the whole process, so each case sets or clears the variable first
// and the test clears it at the end, leaving later tests without it.
TEST(ModelNames, LuxTtsDefaultVariantFromTheEnvironment) {
    struct Case {
        const char* name;
        const char* value;
        const char* want;
    };
    // Surrounding white space and letter case are forgiven here, unlike in the raw-value lookups:
    // " ANE\n" gives "ane". An unknown word gives "gpu", the same as no value at all.
    const Case cases[] = {{"unset", nullptr, "gpu"},
                          {"ane in capitals with spaces", " ANE\n", "ane"},
                          {"other word", "cpu", "gpu"},
                          {"empty", "", "gpu"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null value stands for an unset variable, which is a separate case from one set to an
        // empty text.
        if (c.value == nullptr) {
            ::unsetenv("BRENVALE_LUXTTS_VARIANT");
        } else {
            ::setenv("BRENVALE_LUXTTS_VARIANT", c.value, 1);
        }
        EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), c.want);
    }
    ::unsetenv("BRENVALE_LUXTTS_VARIANT");
}

}  // namespace
}  // namespace tessary::brenvale
