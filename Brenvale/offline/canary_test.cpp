/*
 * Checks Canary prompts, token merging, transcription, loading and download with small test models
 * written to temporary folders. canaryFrames turns token ids, one per 0.08 s frame, into audio
 * that these models decode back to the same ids, so expected texts can be derived by hand: id 20
 * reads as "w20". Manager tests get their manager through CanaryModels::load and so exercise
 * loading as well, while prompts, merging and grouping are called directly. The download test
 * works on the shared hub and the user folder settings, so the order of its setup calls matters.
 */
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "Brenvale/offline/canary_config.hpp"
#include "Brenvale/offline/canary_manager.hpp"
#include "Brenvale/offline/canary_models.hpp"
#include "Brenvale/offline/testing/canary_test_models.hpp"
#include "Brenvale/vocabulary/testing/test_pins.hpp"
#include "Brenvale/vocabulary/testing/test_user_folders.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;
using testing::canaryFrames;
using testing::CanaryTestSet;

// The default prompt is the one for English to English with punctuation. Its ten ids matter to
// tests that set a decoder length, because they take up buffer space before the first decoded
// token.
std::unique_ptr<CanaryManager> canaryManager(const TemporaryFolder& folder, const CanaryTestSet& set = {},
                                             std::vector<std::int32_t> prompt = {16053, 7, 4, 16, 64, 64, 5, 9, 11,
                                                                                 13}) {
    EXPECT_TRUE(testing::writeCanaryTestSet(folder.path(), set));
    auto models = CanaryModels::load(folder.path(), CanaryPrecision::int8);
    EXPECT_TRUE(models) << models.error().errorDescription();
    return std::make_unique<CanaryManager>(std::move(*models), std::move(prompt));
}

// Frames of `tokens`, each held for three frames.
std::vector<int> held(const std::vector<int>& tokens) {
    std::vector<int> frames;
    // Three frames are 3 * 1280 = 3840 samples, or 0.24 s per token; the window arithmetic in the
    // tests below rests on this.
    for (int token : tokens) frames.insert(frames.end(), 3, token);
    return frames;
}

TEST(CanaryConfig, PromptsLanguagesAndPreset) {
    // Between these prompts only three slots change: the fifth is the source language, the sixth
    // the target, and the seventh is 5 with punctuation and 6 without. German is 78, French 71 and
    // English 64.
    EXPECT_EQ(*CanaryConfig::makePrompt(CanaryLanguage::german, CanaryLanguage::german, false),
              (std::vector<std::int32_t>{16053, 7, 4, 16, 78, 78, 6, 9, 11, 13}));
    EXPECT_EQ(*CanaryConfig::makePrompt(CanaryLanguage::french, CanaryLanguage::english, true),
              (std::vector<std::int32_t>{16053, 7, 4, 16, 71, 64, 5, 9, 11, 13}));
    const auto english = *CanaryConfig::makePrompt(CanaryLanguage::english, CanaryLanguage::english, true);
    EXPECT_TRUE(std::ranges::equal(english, CanaryConfig::promptEnTranscribePnc));
    // Neither side is English, so the pair is refused with an error naming both codes instead of
    // giving a prompt.
    const auto refused = CanaryConfig::makePrompt(CanaryLanguage::french, CanaryLanguage::german, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "canary-1b-v2 only supports translation to or from English; fr\u2192de is not a trained task");
    EXPECT_EQ(CanaryLanguages::fromRawValue("bg"), CanaryLanguage::bulgarian);
    EXPECT_EQ(CanaryLanguages::fromRawValue("ja"), std::nullopt);
    EXPECT_EQ(CanaryLanguages::tokenId(CanaryLanguage::ukrainian), 192);
    EXPECT_EQ(CanaryLanguages::allCases().size(), 25U);
    EXPECT_EQ(canary_precision_from_raw_value("fp32"), std::nullopt);
    EXPECT_EQ(CanaryPrecisions::encoderName(CanaryPrecision::int4), "EncoderInt4");
    EXPECT_EQ(CanaryPrecisions::computeUnits(CanaryPrecision::int8), model_runtime::ComputeUnits::cpu_only);
    // The argument becomes the minimum silence. The infinite maximum means that this preset sets
    // no length at which speech is cut.
    const auto preset = CanaryConfig::vadSegmentation(0.4);
    EXPECT_EQ(preset.minSilenceDuration, 0.4);
    EXPECT_TRUE(std::isinf(preset.maxSpeechDuration));
    EXPECT_EQ(preset.speechPadding, 0.1);
}

TEST(CanaryManager, MergesAndGroups) {
    using Ids = std::vector<std::int32_t>;
    // An empty list on either side yields the other one unchanged, which covers the first window
    // and windows without tokens.
    EXPECT_EQ(CanaryManager::mergeTokens({}, {1, 2}, 32, 4), (Ids{1, 2}));
    EXPECT_EQ(CanaryManager::mergeTokens({1, 2}, {}, 32, 4), (Ids{1, 2}));
    // The run 1 2 3 4 has exactly the minimum length of four, so it is kept once and only 5 is
    // appended.
    EXPECT_EQ(CanaryManager::mergeTokens({9, 1, 2, 3, 4}, {1, 2, 3, 4, 5}, 32, 4), (Ids{9, 1, 2, 3, 4, 5}));
    // A shared run of three is below the minimum and counts as chance: both lists are joined whole
    // and 1 2 3 appears twice.
    EXPECT_EQ(CanaryManager::mergeTokens({9, 1, 2, 3}, {1, 2, 3, 5}, 32, 4), (Ids{9, 1, 2, 3, 1, 2, 3, 5}));
    // Everything in the new window up to the end of the run goes, the accumulated list stays whole.
    EXPECT_EQ(CanaryManager::mergeTokens({1, 2, 3, 4, 8}, {7, 1, 2, 3, 4, 6}, 32, 4), (Ids{1, 2, 3, 4, 8, 6}));

    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // The first two ranges span exactly 240000 samples, which still fits. Adding the third would
    // make 240100, so it opens a new group. The empty range {5, 5} is skipped; otherwise it would
    // disturb the end of the last group.
    EXPECT_EQ(CanaryManager::groupSpeechRanges({{0, 100}, {150, 240000}, {240000, 240100}, {5, 5}}, 240000),
              (Ranges{{0, 240000}, {240000, 240100}}));
    // A range above the limit is passed on uncut, and even one more sample directly after it
    // starts a new group.
    EXPECT_EQ(CanaryManager::groupSpeechRanges({{0, 300000}, {300000, 300001}}, 240000),
              (Ranges{{0, 300000}, {300000, 300001}}));
    // A group ends where its last range ends, even when an earlier one ended later.
    EXPECT_EQ(CanaryManager::groupSpeechRanges({{0, 1000}, {10, 500}}, 240000), (Ranges{{0, 500}}));
    EXPECT_TRUE(CanaryManager::groupSpeechRanges({}, 240000).empty());
}

TEST(CanaryManager, TranscribesWindowsAndJoinsThem) {
    TemporaryFolder folder;
    auto manager = canaryManager(folder);
    testing::LogCapture log;
    // Special tokens and ids without a piece vanish from the text.
    auto text = manager->transcribe(canaryFrames(held({20, 64, 21, 4, 22})));
    ASSERT_TRUE(text) << text.error().errorDescription();
    EXPECT_EQ(*text, "w20 w21 w22");
    // No audio is a success with empty text, not an error.
    EXPECT_EQ(*manager->transcribe(std::vector<float>{}), "");

    std::vector<int> tokens;
    for (int i = 0; i < 60; ++i) tokens.push_back(100 + i);
    // 240000 samples are one window; 30 s are three windows whose seams share more than four tokens.
    std::vector<float> full = canaryFrames(held(tokens));
    // 60 tokens fill 180 frames, or 230400 samples; the zeros bring the audio to the largest size
    // that is still one window.
    full.resize(240000, 0.0f);
    EXPECT_EQ(*manager->transcribe(full),
              "w100 w101 w102 w103 w104 w105 w106 w107 w108 w109 w110 w111 w112 w113 w114 "
              "w115 w116 w117 w118 w119 w120 w121 w122 w123 w124 w125 w126 w127 w128 w129 "
              "w130 w131 w132 w133 w134 w135 w136 w137 w138 w139 w140 w141 w142 w143 w144 "
              "w145 w146 w147 w148 w149 w150 w151 w152 w153 w154 w155 w156 w157 w158 w159");
    tokens.clear();
    for (int i = 0; i < 125; ++i) tokens.push_back(100 + i);
    const std::vector<float> thirty = canaryFrames(held(tokens));
    // 125 tokens * 3 frames * 1280 samples. Windows start at 0, 12 and 24 s, that is at tokens 0,
    // 50 and 100, and neighbours share 3 s or about twelve tokens, well above the minimum run. A
    // lost or doubled token at a seam would show in the joined text.
    ASSERT_EQ(thirty.size(), 480000U);
    const auto joined = manager->transcribe(thirty);
    ASSERT_TRUE(joined);
    std::string expected;
    for (int token : tokens) expected += (expected.empty() ? "w" : " w") + std::to_string(token);
    EXPECT_EQ(*joined, expected);
    // The warning about long audio belongs to translation, so an English to English prompt must
    // stay silent even at 30 s.
    EXPECT_TRUE(log.matching("Translating").empty());
    EXPECT_TRUE(log.matching("truncating").empty());
}

TEST(CanaryManager, TranslationWarningAndDecoderLength) {
    TemporaryFolder folder;
    CanaryTestSet set;
    set.rangedLength = true;
    set.decoderLength = 14;
    // French to English, so that the manager treats the call as translation.
    auto manager = canaryManager(folder, set, {16053, 7, 4, 16, 71, 64, 5, 9, 11, 13});
    testing::LogCapture log;
    // A buffer of 14 ids leaves room for four after the prompt.
    EXPECT_EQ(*manager->transcribe(canaryFrames(held({20, 21, 22, 23, 24, 25}))), "w20 w21 w22 w23");
    // One sample more than a window is enough to switch to chunking. The silence decodes to
    // nothing, and the warning appears once for the call, not once per window.
    std::vector<float> long_audio(240001, 0.0f);
    EXPECT_EQ(*manager->transcribe(long_audio), "");
    EXPECT_EQ(log.matching("CanaryManager warning Translating 240001 samples (> 15 s) via overlap chunking").size(),
              1U);

    // A prompt that fills the buffer decodes nothing.
    TemporaryFolder other;
    CanaryTestSet shortSet;
    // Ten is the length of the prompt itself, so no slot is left for a decoded token; the result
    // is empty text and not an error.
    shortSet.decoderLength = 10;
    auto full = canaryManager(other, shortSet);
    EXPECT_EQ(*full->transcribe(canaryFrames(held({20, 21}))), "");
}

TEST(CanaryManager, SpeechSegmentsAndVoiceActivity) {
    TemporaryFolder folder;
    auto manager = canaryManager(folder);
    // Two bursts 20 s apart, each 0.96 s of tokens.
    std::vector<int> frames(500, 0);
    for (int i = 0; i < 4; ++i) frames.insert(frames.end(), 3, 30 + i);
    frames.insert(frames.end(), 250, 0);
    for (int i = 0; i < 4; ++i) frames.insert(frames.end(), 3, 40 + i);
    frames.insert(frames.end(), 30, 0);
    const std::vector<float> audio = canaryFrames(frames);
    // A frame lasts 0.08 s, so the bursts start at 40 s and 60.96 s. From the start of the first
    // to the end of the second is 21.92 s, too long for one 15 s window.
    const double first = 500 * 0.08;
    const double second = (500 + 12 + 250) * 0.08;
    // Besides the two bursts the list holds a segment before the start, one past the end and one
    // with a NaN start. They must add no text and must not make the call fail.
    const std::vector<VadSegment> segments{{first, first + 0.96},
                                           {-5.0, -1.0},
                                           {second, second + 0.96},
                                           {1000.0, 1001.0},
                                           {std::numeric_limits<double>::quiet_NaN(), 3.0}};
    EXPECT_EQ(*manager->transcribe(std::span<const float>(audio), segments), "w30 w31 w32 w33 w40 w41 w42 w43");
    // Without segments there is nothing to transcribe; the call does not fall back to the whole
    // audio.
    EXPECT_EQ(*manager->transcribe(std::span<const float>(audio), std::vector<VadSegment>{}), "");

    // The voice model scores a chunk by its mean level: the bursts are speech, the rest silence.
    const std::string source = R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor):
    p = audio_input[:, 64:].abs().mean(dim=1, keepdim=True) * 20.0
    return p, hidden_state, cell_state
)";
    using model_runtime::DataType;
    // The input of 4160 samples is 64 that the script skips plus 4096 that it scores. Both states
    // come back unchanged, so a chunk's score depends on that chunk alone.
    const model_runtime::TorchScriptPackSource vad{source,
                                                   {},
                                                   {1,
                                                    "torchscript",
                                                    {{"main",
                                                      "forward",
                                                      {{"audio_input", DataType::float32, {1, 4160}},
                                                       {"hidden_state", DataType::float32, {1, 128}},
                                                       {"cell_state", DataType::float32, {1, 128}}},
                                                      {{"vad_output", DataType::float32, {1, 1}},
                                                       {"new_hidden_state", DataType::float32, {1, 128}},
                                                       {"new_cell_state", DataType::float32, {1, 128}}}}}},
                                                   "test voice model"};
    ASSERT_TRUE(model_runtime::write_torchscript_pack(folder.path() / "vad.mlmodelc", vad));
    auto model = model_runtime::Model::load(folder.path() / "vad.mlmodelc");
    ASSERT_TRUE(model);
    VadConfig config;
    // The script multiplies the mean level by 20, so a chunk reaches this threshold at a mean
    // absolute level of 0.025.
    config.defaultThreshold = 0.5f;
    VadManager voice(config, std::move(*model));
    // The 20 s gap is far above the 0.5 s minimum silence. The detected segments must lead to the
    // same text as the ones written by hand above.
    const auto text = manager->transcribe(audio, voice, CanaryConfig::vadSegmentation(0.5));
    ASSERT_TRUE(text) << text.error().errorDescription();
    EXPECT_EQ(*text, "w30 w31 w32 w33 w40 w41 w42 w43");
}

TEST(CanaryModels, LoadingRefusalsAndMissingOutputs) {
    TemporaryFolder folder;
    ASSERT_TRUE(testing::writeCanaryTestSet(folder.path(), {}, true));
    // A package loads (compiled privately) but does not count as present.
    EXPECT_FALSE(CanaryModels::modelsExist(folder.path(), CanaryPrecision::int8));
    ASSERT_TRUE(CanaryModels::load(folder.path(), CanaryPrecision::int8));
    // The folder was written for int8. The preprocessor still opens, so the encoder is the first
    // part missed and the one named in the error.
    const auto missing = CanaryModels::load(folder.path(), CanaryPrecision::fp16);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "Canary model not found: Encoder");

    TemporaryFolder other;
    CanaryTestSet set;
    set.withProcessedLength = false;
    auto manager = canaryManager(other, set);
    // Loading accepts the set; the absent output is noticed only when the preprocessor runs.
    const auto failed = manager->transcribe(canaryFrames(held({20})));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Canary preprocessor produced no `processed`");
}

TEST(CanaryModels, DownloadsAtThePinIntoThePerUserFolder) {
    testing::UserFolders restore;
    // With both variables unset, download stops at the per-user root, before any pin or hub is
    // involved.
    testing::UserFolders::set(std::nullopt, std::nullopt);
    const auto refused = CanaryModels::download(CanaryPrecision::int8);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "No per-user model folder (set XDG_DATA_HOME or HOME).");

    testing::TestHub& hub = testing::shared_hub();
    hub.configure("{}");
    hub.clear();
    const fs::path served = hub.repository("Vandrel/canary-1b-v2-coreml", testing::kPinnedRevision);
    ASSERT_TRUE(testing::writeCanaryTestSet(served));
    // The pin is taken from the served files, so they must be written first.
    const RepositoryPin pin = testing::pinOf(served);
    TemporaryFolder root;
    // Passing the pin and the root directly keeps the recorded pin and the per-user folder out of
    // this part.
    const auto fetched = CanaryModels::downloadTo(root.path(), pin, CanaryPrecision::int8, false, {}, {});
    ASSERT_TRUE(fetched) << fetched.error().errorDescription();
    EXPECT_EQ(*fetched, root.path() / "canary-1b-v2");
    EXPECT_TRUE(CanaryModels::modelsExist(*fetched, CanaryPrecision::int8));
    ASSERT_TRUE(CanaryModels::load(*fetched, CanaryPrecision::int8));

    // Present files need no hub; `force` fetches again.
    hub.configure("{}");
    testing::LogCapture log;
    ASSERT_TRUE(CanaryModels::downloadTo(root.path(), pin, CanaryPrecision::int8, false, {}, {}));
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(log.matching("Canary models already present at: ").size(), 1U);
    // force deletes the folder and skips the presence check, so requests must reach the hub
    // although the files were complete.
    ASSERT_TRUE(CanaryModels::downloadTo(root.path(), pin, CanaryPrecision::int8, true, {}, {}));
    EXPECT_FALSE(hub.requests().empty());

    // Files that are not the pinned ones are refused.
    RepositoryPin other = pin;
    // One changed digest is enough to make the fetch fail. The call below needs force, since the
    // files already present would otherwise be returned without comparing any digest.
    other.sha256.begin()->second = std::string(64, '0');
    EXPECT_FALSE(CanaryModels::downloadTo(root.path(), other, CanaryPrecision::int8, true, {}, {}));
}

}  // namespace
}  // namespace tessary::brenvale
