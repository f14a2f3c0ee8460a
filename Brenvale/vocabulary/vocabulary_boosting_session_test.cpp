#include "Brenvale/vocabulary/vocabulary_boosting_session.hpp"
#include "Brenvale/asr/asr_result_json.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/vocabulary/test_ctc_models.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessary::brenvale {
namespace {

// "Kubernetes" is ▁ku ber netes (1, 2, 3); "cooper netties" is ▁cooper ▁net ties (4, 5, 6).
const char* const kSessionTokenizer = R"({"model": {"type": "BPE",
  "vocab": {"<unk>": 0, "\u2581ku": 1, "ber": 2, "netes": 3, "\u2581cooper": 4, "\u2581net": 5, "ties": 6},
  "merges": ["\u2581 k", "\u2581k u", "b e", "be r", "n e", "ne t", "net e", "nete s", "c o", "co o", "coo p",
             "coop e", "coope r", "\u2581 cooper", "\u2581 net", "t i", "ti e", "tie s"]}})";

// The checks of the session, numbered; the first that fails is the exit status (0: all held). They run in a
// process of their own, since the tokenizer comes from the models folder the environment names.
int session_checks(const std::filesystem::path& data, const std::filesystem::path& models,
                   const std::filesystem::path& unified, const std::filesystem::path& scratch) {
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    auto loaded = CtcModels::loadDirect(models, CtcModelVariant::ctc110m);
    if (!loaded) return 1;
    // The packages were compiled into the temporary folder; the loaded models keep what they read, so no copy
    // may stay behind there (one per load would fill the disk).
    std::error_code error;
    if (!std::filesystem::is_empty(scratch, error) || error) return 20;
    const auto ctc = std::make_shared<const CtcModels>(std::move(*loaded));
    // The term without token ids: the session tokenizes it; a term of no tokens would be dropped.
    const auto session = CtcVocabularyBoostingSession::create(
        CustomVocabularyContext({CustomVocabularyTerm("Kubernetes")}), ctc, std::nullopt, {});
    if (!session) return 2;
    if ((*session)->vocabulary().terms().front().ctcTokenIds != std::vector<std::int64_t>{1, 2, 3}) return 3;

    // 60 frames of 80 ms: the audio carries Kubernetes at frames 30 to 32, the transducer heard "cooper netties".
    auto audio = [](int a, int b, int c) {
        std::vector<int> frames(60, 0);
        frames[30] = a;
        frames[31] = b;
        frames[32] = c;
        return testing::levels_audio(frames);
    };
    const std::vector<TokenTiming> tokens{{"\u2581cooper", 4, 2.2, 2.4, 0.6F},
                                          {"\u2581net", 5, 2.4, 2.52, 0.6F},
                                          {"ties", 6, 2.52, 2.6, 0.6F},
                                          {"\u2581rocks", 7, 3.0, 3.4, 0.9F}};
    const auto replaced = (*session)->rescore("cooper netties rocks", tokens, audio(1, 2, 3));
    if (!replaced || replaced->text != "Kubernetes rocks") return 4;
    if (replaced->replacements.size() != 1 || !replaced->wasModified) return 5;
    if (replaced->detectedTerms != std::vector<std::string>{"Kubernetes"}) return 6;
    // Where the audio carries the heard words, nothing comes back and the text stays.
    if ((*session)->rescore("cooper netties rocks", tokens, audio(4, 5, 6))) return 7;
    if ((*session)->rescore("cooper netties rocks", {}, audio(1, 2, 3))) return 8;

    // The offline unified manager, configured with a session, hears "cooper netties rocks" (its tokens at
    // frames 29, 30, 31 and 38) and carries the session's output into its result and the result's JSON.
    UnifiedAsrManager manager(std::nullopt,
                              UnifiedConfig::make(70, 13, 13, 16000, 1280, 128, 1, 640, 1026, 10, true,
                                                  UnifiedModelFamily::parakeetEnglish()),
                              UnifiedEncoderPrecision::int8);
    if (!manager.loadModels(unified)) return 10;
    if (manager.vocabularyBoosting()) return 11;
    if (!configureVocabularyBoosting(manager, CustomVocabularyContext({CustomVocabularyTerm("Kubernetes")}), ctc))
        return 11;
    if (!manager.vocabularyBoosting()) return 11;
    const auto boosted = manager.transcribeDetailed(audio(1, 2, 3));
    if (!boosted) return 12;
    const std::string json = platform::write_json(to_json(*boosted), platform::JsonStyle::compact).value();
    if (boosted->text != "Kubernetes rocks") return 13;
    if (boosted->ctcDetectedTerms != std::vector<std::string>{"Kubernetes"}) return 14;
    if (boosted->ctcAppliedTerms != std::vector<std::string>{"Kubernetes"}) return 15;
    if (!boosted->ctcReplacements || boosted->ctcReplacements->size() != 1) return 16;
    for (const char* part :
         {R"("ctcAppliedTerms":["Kubernetes"],"ctcDetectedTerms":["Kubernetes"],"ctcReplacements":[{"originalScore":)",
          R"("originalWord":"cooper netties","reason":"CTC-vs-CTC (multi-word): 'Kubernetes'=4.50 > 'cooper )"
          R"(netties'=-10.00","replacementScore":)",
          R"("replacementWord":"Kubernetes","shouldReplace":true}],)", R"("text":"Kubernetes rocks")"})
        if (json.find(part) == std::string::npos) return 17;
    const auto heard = manager.transcribeDetailed(audio(4, 5, 6));
    if (!heard || heard->text != "cooper netties rocks") return 18;
    if (platform::write_json(to_json(*heard), platform::JsonStyle::compact).value().find("ctc") != std::string::npos)
        return 19;
    return 0;
}

TEST(VocabularyBoostingSession, ReplacesAMisheardTermAndListsWhatItHeard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The folders are made and removed inside the child: exit() would skip the destructors of the test's own.
    EXPECT_EXIT(std::exit([] {
                    const test_support::TemporaryFolder data("session-data");
                    data.write("Brenvale/Models/parakeet-ctc-110m-coreml/tokenizer.json", kSessionTokenizer);
                    const test_support::TemporaryFolder models("session-models");
                    // As packages, so that loading compiles them into the temporary folder first.
                    if (!testing::write_scripted_ctc_models(models.path(), {.asPackages = true})) return 90;
                    const test_support::TemporaryFolder unified("session-unified");
                    if (!testing::write_scripted_unified_folder(
                             unified.path(), {{29, 4}, {30, 5}, {31, 6}, {38, 7}},
                             R"({"4": "\u2581cooper", "5": "\u2581net", "6": "ties", "7": "\u2581rocks"})")
                             .empty())
                        return 91;
                    const test_support::TemporaryFolder scratch("session-scratch");
                    return session_checks(data.path(), models.path(), unified.path(), scratch.path());
                }()),
                ::testing::ExitedWithCode(0), "");
}

TEST(VocabularyBoostingSession, ThresholdsAndTheUnifiedDefault) {
    const CtcVocabularyBoostingSession::Thresholds defaults;
    EXPECT_EQ(defaults.marginSeconds, 0.5);
    EXPECT_EQ(defaults.detectionMinScore, -6.5F);
    EXPECT_FALSE(defaults.cbw);
    EXPECT_NE(defaults, (CtcVocabularyBoostingSession::Thresholds{4.0F, std::nullopt, 0.5, -6.5F}));
    const VocabularyRescorer::Config& itn = CtcVocabularyBoostingSession::itnDefaultConfig();
    EXPECT_FALSE(itn.confidentWordBiasGate);
    EXPECT_EQ(itn.spotterRescueMinSimilarity, 0.3F);
    EXPECT_EQ(itn.spotterRescueMultiWordMinSimilarity, 0.5F);
}

}  // namespace
}  // namespace tessary::brenvale
