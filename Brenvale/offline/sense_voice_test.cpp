/*
 * Checks tag scoring on hand-made vocabularies and rows, the manager's collapsing, tag reading and
 * transcription, and the loading and download of model sets. Transcription and loading use sets
 * that writeSenseVoiceTestSet puts into temporary folders. The audio spells token ids as sample
 * levels, so the expected text follows from the input.
 */
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "Brenvale/offline/sense_voice_manager.hpp"
#include "Brenvale/offline/sense_voice_models.hpp"
#include "Brenvale/offline/sense_voice_tags.hpp"
#include "Brenvale/offline/testing/sense_voice_test_models.hpp"
#include "Brenvale/vocabulary/testing/test_pins.hpp"
#include "Brenvale/vocabulary/testing/test_user_folders.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace sense_voice_test {
namespace {

namespace fs = std::filesystem;
using SenseVoiceTagScoring::Candidate;
using test_support::TemporaryFolder;

// Each token becomes 1,280 samples at the level token/1000: 20 turns into samples of 0.02, and 0,
// the blank id, into silence.
std::vector<float> frames(const std::vector<int>& tokens) {
    std::vector<float> samples;
    for (int token : tokens) samples.insert(samples.end(), 1280, static_cast<float>(token) / 1000.0f);
    return samples;
}

TEST(SenseVoiceTagScoring, CandidatesFromTheVocabulary) {
    // The entries that must not appear each cover one rule: 11 and 12 contain "itn", 17 has no
    // name between its marks, 18 repeats the name of 5 under a higher id, and 19 has no marks.
    const std::map<std::int64_t, std::string> vocabulary{{3, "<|nospeech|>"}, {5, "<|zh|>"},      {9, "<|en|>"},
                                                         {11, "<|withitn|>"}, {12, "<|woitn|>"},  {14, "<|NEUTRAL|>"},
                                                         {15, "<|HAPPY|>"},   {16, "<|Speech|>"}, {17, "<||>"},
                                                         {18, "<|zh|>"},      {19, "word"}};
    const auto candidates = SenseVoiceTagScoring::makeCandidates(vocabulary);
    EXPECT_EQ(candidates.language, (std::vector<Candidate>{{3, "nospeech"}, {5, "zh"}, {9, "en"}}));
    // List order, not id order; a name given twice keeps its lower id.
    EXPECT_EQ(candidates.emotion, (std::vector<Candidate>{{15, "HAPPY"}, {14, "NEUTRAL"}}));
    EXPECT_EQ(candidates.event, (std::vector<Candidate>{{16, "Speech"}}));
    const auto none = SenseVoiceTagScoring::makeCandidates({{0, "a"}});
    EXPECT_TRUE(none.language.empty() && none.emotion.empty() && none.event.empty());
}

TEST(SenseVoiceTagScoring, SoftmaxOverOneKind) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Candidate> candidates{{0, "a"}, {1, "b"}, {2, "c"}, {7, "far"}};
    // The infinite logit takes "c" out and id 7 lies outside the row, so two equal logits remain.
    // Their share of 1/2 is exact in a float, which allows the plain comparison.
    const auto equal = SenseVoiceTagScoring::score(std::vector<float>{1, 1, -inf}, candidates);
    EXPECT_EQ(equal, (std::vector<SenseVoiceTagScore>{{"a", 0.5f}, {"b", 0.5f}}));
    const auto one = SenseVoiceTagScoring::score(std::vector<float>{-inf, 3, -inf}, candidates);
    EXPECT_EQ(one, (std::vector<SenseVoiceTagScore>{{"b", 1.0f}}));
    const auto ordered = SenseVoiceTagScoring::score(std::vector<float>{0, 2, 1}, candidates);
    ASSERT_EQ(ordered.size(), 3U);
    EXPECT_EQ(ordered[0].tag, "b");
    EXPECT_EQ(ordered[2].tag, "a");
    EXPECT_NEAR(ordered[0].probability + ordered[1].probability + ordered[2].probability, 1.0f, 1e-6f);
    EXPECT_TRUE(SenseVoiceTagScoring::score(std::vector<float>{1}, {{5, "x"}}).empty());
}

TEST(SenseVoiceManager, CollapseTagsAndLanguage) {
    // Runs shrink to one id and the zeros go. The 0 between the sevens keeps the later 7 as a
    // token of its own, while the neighbouring 7, 7 and 9, 9 become one each.
    EXPECT_EQ(SenseVoiceManager::collapse({0, 7, 7, 0, 7, 9, 9}), (std::vector<std::int64_t>{7, 7, 9}));
    const auto full = SenseVoiceManager::readTags("<|en|><|NEUTRAL|><|Speech|><|woitn|>hello world");
    EXPECT_EQ(full.tags, (std::vector<std::string>{"en", "NEUTRAL", "Speech", "woitn"}));
    EXPECT_EQ(full.language, "en");
    EXPECT_EQ(full.text, "hello world");
    // A language tag is found even behind another tag; when no tag is a language, as in the next
    // check, the first tag stands in.
    EXPECT_EQ(SenseVoiceManager::readTags("<|NEUTRAL|><|ja|>x").language, "ja");
    EXPECT_EQ(SenseVoiceManager::readTags("<|HAPPY|><|Speech|>").language, "HAPPY");
    const auto empty = SenseVoiceManager::readTags("");
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.tags.empty());
    EXPECT_EQ(empty.language, std::nullopt);
    // Only the outer spaces are trimmed; the two around the removed tag both stay.
    EXPECT_EQ(SenseVoiceManager::readTags(" a <|en|> b ").text, "a  b");
}

TEST(SenseVoiceManager, TranscribesWithTagsAndRefusesLongAudio) {
    TemporaryFolder folder;
    ASSERT_TRUE(testing::writeSenseVoiceTestSet(folder.path()));
    auto models = SenseVoiceModels::load(folder.path(), SenseVoiceEncoderPrecision::fp16);
    ASSERT_TRUE(models) << models.error().errorDescription();
    SenseVoiceManager manager(std::move(*models), 1, 15);
    // The limit tested below comes from the loaded set, whose largest size is 512, and not from
    // SenseVoiceConfig::maxFrames, which is 1800.
    EXPECT_EQ(manager.encoderFrameCounts(), (std::vector<std::int64_t>{128, 256, 512}));

    // The first two 20s merge, the silent frame splits off the third, and 21 needs no gap before
    // it, since a change of id is enough to start a new token.
    const auto result = manager.transcribeDetailed(frames({0, 20, 20, 0, 20, 21, 0, 0}));
    ASSERT_TRUE(result) << result.error().errorDescription();
    EXPECT_EQ(result->text, "w20 w20 w21");
    EXPECT_EQ(result->tags, (std::vector<std::string>{"en", "HAPPY", "Speech", "withitn"}));
    EXPECT_EQ(result->language, "en");
    ASSERT_EQ(result->scores.language.size(), 3U);
    EXPECT_EQ(result->scores.language[0].tag, "en");
    EXPECT_EQ(result->emotion()->tag, "HAPPY");
    EXPECT_EQ(result->event()->tag, "Speech");
    EXPECT_EQ(result->event()->probability, 1.0f);
    EXPECT_EQ(*manager.transcribe(frames({0, 30})), "w30");

    // 512 frames are the encoder's most; one frame more is refused instead of cut.
    std::vector<int> tokens(512, 0);
    // The token sits in the very last frame, so the text shows that an input of full length is
    // read to its end.
    tokens[511] = 40;
    EXPECT_EQ(*manager.transcribe(frames(tokens)), "w40");
    tokens.push_back(41);
    const auto refused = manager.transcribe(frames(tokens));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "SenseVoice audio too long (513 frames; at most 512)");
}

TEST(SenseVoiceModels, ConfigurationLoadingAndPinnedHub) {
    // The pairs sit on both sides of bucket edges: 128 still fits the first bucket and 129 needs
    // 256, while 5000 exceeds them all and gets the last.
    for (auto [frames, bucket] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 128}, {128, 128}, {129, 256}, {1024, 1024}, {1025, 1800}, {1800, 1800}, {5000, 1800}})
        EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
    EXPECT_EQ(senseVoiceEncoderPrecision("FP16"), std::nullopt);
    EXPECT_EQ(senseVoiceEncoderPrecision("int8"), SenseVoiceEncoderPrecision::int8);

    TemporaryFolder folder;
    ASSERT_TRUE(testing::writeSenseVoiceTestSet(folder.path()));
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder.path(), SenseVoiceEncoderPrecision::fp16));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder.path(), SenseVoiceEncoderPrecision::int8));
    EXPECT_EQ(SenseVoiceModels::load(folder.path(), SenseVoiceEncoderPrecision::fp32).error().text,
              "SenseVoice model not found: SenseVoiceSmall_fp32");
    // A bare number is valid JSON but neither array nor dict. Overwriting the file spoils the
    // folder, so this comes after the checks that need the set intact.
    folder.write("vocab.json", "7");
    EXPECT_EQ(SenseVoiceModels::load(folder.path(), SenseVoiceEncoderPrecision::fp16).error().text,
              "Failed to parse vocab.json (expected array or dict)");

    {
        testing::UserFolders restore;
        // With both folders unset there is no place to look for models, so the load must fail with
        // the message that names the two variables.
        testing::UserFolders::set(std::nullopt, std::nullopt);
        EXPECT_EQ(SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16).error().text,
                  "No per-user model folder (set XDG_DATA_HOME or HOME).");
    }

    testing::TestHub& hub = testing::shared_hub();
    hub.configure("{}");
    hub.clear();
    const fs::path served = hub.repository("Vandrel/sensevoice-small-coreml", testing::kPinnedRevision);
    ASSERT_TRUE(testing::writeSenseVoiceTestSet(served, "SenseVoiceSmall_int8"));
    TemporaryFolder root;
    // The explicit root and pin replace the per-user folder and the default revision, so the files
    // land in the temporary folder and match the set served above.
    auto models = SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::int8, {}, {}, root.path(),
                                                    testing::pinOf(served));
    ASSERT_TRUE(models) << models.error().errorDescription();
    EXPECT_TRUE(fs::exists(root.path() / "sensevoice-small" / "SenseVoiceSmall_int8.mlmodelc"));
}

}  // namespace
}  // namespace sense_voice_test
}  // namespace tessary::brenvale
