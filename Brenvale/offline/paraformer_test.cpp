/*
 * Checks the Paraformer recogniser with test models whose result is known from the audio fed in:
 * `spoken` writes each token id as a constant sample level, and the transcript must hold the
 * pieces of those ids. The helpers build the vocabulary, the samples, a loaded manager and logits
 * arrays. The tests range from plain arithmetic (argmax, bucket choice, integrate and fire, the
 * time grid) to whole transcriptions and a pinned download from a test hub. That hub is shared, so
 * the last test configures and clears it before serving its own files.
 */
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "Brenvale/offline/logits_helpers.hpp"
#include "Brenvale/offline/paraformer_manager.hpp"
#include "Brenvale/offline/paraformer_models.hpp"
#include "Brenvale/offline/testing/paraformer_test_models.hpp"
#include "Brenvale/vocabulary/testing/test_pins.hpp"
#include "Brenvale/vocabulary/testing/test_user_folders.hpp"
#include "model-runtime/data_type.hpp"
#include "model-runtime/model_package.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::MultiArray;
using test_support::TemporaryFolder;

// Pieces "t<id>", with words and word pieces at 10 … 15 and an empty piece at 20.
std::string paraformerVocabulary() {
    // Ids 0 to 2 are the blank, start and end tokens of `ParaformerConfig`, so the loop begins at
    // 3 and a piece's place in the array stays equal to its id.
    std::string json = "[\"<blank>\", \"<s>\", \"</s>\"";
    for (int id = 3; id < 300; ++id) {
        std::string piece = "t" + std::to_string(id);
        // The doubled backslashes leave the escapes in the JSON text, so the vocabulary reader has
        // to decode them.
        if (id == 10) piece = "\\u2581\\u4f60\\u597d";
        if (id == 11) piece = "\\u4e16\\u754c";
        if (id == 12) piece = "hel@@";
        if (id == 13) piece = "\\u2581lo";
        if (id == 14) piece = "end@@";
        if (id == 20) piece = "";
        json += ", \"" + piece + "\"";
    }
    return json + "]";
}

// Two frames of each token, with a silent frame after each.
std::vector<float> spoken(const std::vector<int>& tokens, int leadingSilence = 2) {
    // A frame is 1280 samples, 0.08 s at 16 kHz; the default two silent frames put the first token
    // at 0.16 s.
    std::vector<float> samples(static_cast<std::size_t>(leadingSilence) * 1280, 0.0f);
    for (int token : tokens) {
        // The id travels as the level: token 30 becomes samples of 0.03. With silence after each
        // token, repeated ids still form separate voiced runs.
        samples.insert(samples.end(), 2 * 1280, static_cast<float>(token) / 1000.0f);
        samples.insert(samples.end(), 1280, 0.0f);
    }
    return samples;
}

std::unique_ptr<ParaformerManager> paraformer(const TemporaryFolder& folder) {
    EXPECT_TRUE(testing::writeParaformerTestSet(folder.path(), paraformerVocabulary()));
    auto models = ParaformerModels::load(folder.path(), ParaformerPrecision::fp16);
    EXPECT_TRUE(models) << models.error().errorDescription();
    return std::make_unique<ParaformerManager>(std::move(*models));
}

// Lays the rows out as a 1 × rows × width array of the given type. A stride above the width leaves
// unused elements between rows: width 4 and stride 6 start the rows at elements 0, 6 and 12.
MultiArray rowsArray(const std::vector<std::vector<float>>& rows, DataType type, std::int64_t stride = 0) {
    const auto width = static_cast<std::int64_t>(rows.front().size());
    if (stride == 0) stride = width;
    MultiArray array = MultiArray::make({1, static_cast<std::int64_t>(rows.size()), stride}, type);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::int64_t v = 0; v < width; ++v)
            array.set_value(static_cast<std::int64_t>(r) * stride + v, rows[r][static_cast<std::size_t>(v)]);
    if (stride == width) return array;
    // The view reads the memory of `array`, which goes out of scope here. The owner pointer's
    // deleter frees nothing itself; it holds a copy of `array` for as long as the view needs the
    // data, which relies on copies sharing their storage.
    auto strided = MultiArray::over(array.data(), static_cast<std::size_t>(array.count()),
                                    {1, static_cast<std::int64_t>(rows.size()), width}, {0, stride, 1}, type,
                                    std::shared_ptr<void>(array.data(), [array](void*) {}));
    return *strided;
}

TEST(LogitsHelpers, RowsChoicesAndTypes) {
    const std::vector<std::vector<float>> rows{{0, 3, 3, 1}, {2, -1, 0, 1}, {0, 0, 0, 7}};
    // The same expectations run for three element types, so reading a type wrongly shows up under
    // its name in the trace.
    for (DataType type : {DataType::float32, DataType::float16, DataType::float64}) {
        SCOPED_TRACE(std::string(model_runtime::data_type_name(type)));
        const MultiArray logits = rowsArray(rows, type);
        EXPECT_EQ(argmaxTokenIds(logits, 3), (std::vector<std::int64_t>{1, 0, 3}));  // ties: the lower index
        EXPECT_TRUE(argmaxTokenIds(logits, 0).empty());
        EXPECT_EQ(argmaxTokenIds(logits, 9).size(), 3U);  // clamped to the rows present
        EXPECT_EQ(frameLogitRows(logits, 9), rows);
        EXPECT_TRUE(frameLogitRows(logits, 0).empty());
    }
    // A row stride beyond the width: the elements between are never part of a row.
    const MultiArray strided = rowsArray(rows, DataType::float32, 6);
    EXPECT_EQ(frameLogitRows(strided, 3), rows);
    EXPECT_EQ(argmaxTokenIds(strided, 3), (std::vector<std::int64_t>{1, 0, 3}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN is passed over even in first place, and of the two equal maxima the earlier index wins.
    EXPECT_EQ(argmaxIndex(std::vector<float>{nan, 1, 2, 2}), 2);
    // Negative infinity still counts as a value, so index 0 is the answer and NaN does not replace
    // it.
    EXPECT_EQ(argmaxIndex(std::vector<float>{-inf, nan}), 0);
}

TEST(ParaformerConfig, BucketsPrecisionsAndVocabulary) {
    // The pairs sit on both sides of the bucket edges: 128 fits the first bucket, 129 needs 256.
    // 5000 still gives 1800, so the result alone does not tell that the frames fit.
    for (auto [frames, bucket] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 128}, {100, 128}, {128, 128}, {129, 256}, {300, 512}, {1000, 1024}, {1800, 1800}, {5000, 1800}})
        EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
    // Names must match exactly; another case or an empty name gives no precision rather than a
    // default.
    EXPECT_EQ(paraformerPrecision("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(paraformerPrecision("FP16"), std::nullopt);
    EXPECT_EQ(paraformerPrecision(""), std::nullopt);

    TemporaryFolder folder;
    // In the array form the index is the id.
    folder.write("vocab.json", R"(["a", "b", "c"])");
    EXPECT_EQ(*readEngineVocabulary(folder.path(), "bad"),
              (std::map<std::int64_t, std::string>{{0, "a"}, {1, "b"}, {2, "c"}}));
    // In the dictionary form the key is the id as text. "+6" is read as 6, and a key that is no
    // number is left out without failing the whole file.
    folder.write("vocab.json", R"({"5": "five", "+6": "six", "x": "none"})");
    EXPECT_EQ(*readEngineVocabulary(folder.path(), "bad"),
              (std::map<std::int64_t, std::string>{{5, "five"}, {6, "six"}}));
    // A bare number, an array without strings and broken JSON all end in the caller's own message.
    for (const char* wrong : {"7", "[1, 2]", "{not json"}) {
        folder.write("vocab.json", wrong);
        EXPECT_EQ(readEngineVocabulary(folder.path(), "bad").error().text, "bad") << wrong;
    }
}

TEST(ParaformerManager, IntegrateAndFire) {
    // The first column holds the frame number and so shows which frames went into a token; the
    // second is constant 1 and so shows the total weight.
    const auto rows = [](std::size_t count) {
        std::vector<std::vector<float>> hidden;
        for (std::size_t t = 0; t < count; ++t) hidden.push_back({static_cast<float>(t + 1), 1.0f});
        return hidden;
    };
    // 0.6 × 4: fires after frames 1 and 3; the tail (0.4 + 0.45) adds nothing.
    const auto four = ParaformerManager::cifFire(rows(4), std::vector<float>{0.6f, 0.6f, 0.6f, 0.6f});
    ASSERT_EQ(four.size(), 2U);
    // The first token takes 0.6 of frame 1 and just the 0.4 still missing from frame 2, giving
    // 1.4. The other 0.2 of frame 2 belongs to the next token.
    EXPECT_NEAR(four[0][0], 0.6f * 1 + 0.4f * 2, 1e-5);
    EXPECT_NEAR(four[0][1], 1.0f, 1e-5);
    // A leftover of 0.6 gains a tail token; 0.5 does not.
    EXPECT_EQ(ParaformerManager::cifFire(rows(1), std::vector<float>{0.6f}).size(), 1U);
    // With the tail weight of 0.45, 0.6 reaches 1.05 and fires, while 0.5 stops at 0.95.
    EXPECT_EQ(ParaformerManager::cifFire(rows(1), std::vector<float>{0.5f}).size(), 0U);
    // 2.5 fires once at its frame; the carried 1.5 fires at the next frame, or through the tail.
    EXPECT_EQ(ParaformerManager::cifFire(rows(2), std::vector<float>{2.5f, 0.0f}).size(), 2U);
    // One fire takes 1 from 2.5; the remaining 1.5 plus 0.45 passes the threshold once more in the
    // tail.
    EXPECT_EQ(ParaformerManager::cifFire(rows(1), std::vector<float>{2.5f}).size(), 2U);
    EXPECT_TRUE(ParaformerManager::cifFire({}, {}).empty());
    // Rows laid one after another fire the same; rows without a weight are not integrated.
    std::vector<float> flat;
    for (const auto& row : rows(4)) flat.insert(flat.end(), row.begin(), row.end());
    // Compared exactly, not within a tolerance: both overloads must add the same products in a way
    // that gives identical floats.
    EXPECT_EQ(ParaformerManager::cifFire(flat, 2, std::vector<float>{0.6f, 0.6f, 0.6f, 0.6f}), four);
    // Two weights for four rows: the sum of 1.2 fires once, and 0.2 + 0.45 is too little for a
    // tail token.
    EXPECT_EQ(ParaformerManager::cifFire(flat, 2, std::vector<float>{0.6f, 0.6f}).size(), 1U);
}

TEST(ParaformerManager, TranscribesAndRefusesWhatItWouldCut) {
    TemporaryFolder folder;
    auto manager = paraformer(folder);
    // Plain transcription turns the word mark into a space (" lo") but has none at the start,
    // drops the empty piece 20 and keeps "@@" as it is. Joining such pieces is left to the
    // timestamped path.
    auto text = manager->transcribe(spoken({10, 11, 20, 12, 13, 200}));
    ASSERT_TRUE(text) << text.error().errorDescription();
    EXPECT_EQ(*text, "\u4f60\u597d\u4e16\u754chel@@ lot200");
    // Ten silent frames are a success with empty text, not an error.
    EXPECT_EQ(*manager->transcribe(std::vector<float>(12800, 0.0f)), "");
    EXPECT_TRUE(manager->transcribeWithTimestamps(std::vector<float>(12800, 0.0f))->empty());

    // 512 frames are taken whole; 513 are refused instead of cut.
    std::vector<float> frames512 = spoken({30});
    // Five frames of speech and silence are filled with zeros up to exactly 512 frames, the fixed
    // `decoderEncFrames`.
    frames512.resize(512 * 1280, 0.0f);
    EXPECT_EQ(*manager->transcribe(frames512), "t30");
    frames512.resize(513 * 1280, 0.0f);
    const auto tooLong = manager->transcribe(frames512);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().text, "Paraformer audio too long (513 frames; at most 512)");

    // 128 tokens are decoded; 129 are refused instead of dropped.
    std::vector<int> tokens(128, 40);
    // 128 tokens of three frames make 384 frames, well below the frame limit, so this tests the
    // token limit alone. Each "t40" adds three characters, without separators.
    EXPECT_EQ(manager->transcribe(spoken(tokens, 0))->size(), 128U * 3);
    tokens.push_back(41);
    const auto tooMany = manager->transcribe(spoken(tokens, 0));
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().text, "Paraformer audio holds 129 tokens; at most 128");
}

TEST(ParaformerManager, TimestampsJoinWordPiecesOnVoicedAudio) {
    TemporaryFolder folder;
    auto manager = paraformer(folder);
    const auto segments = manager->transcribeWithTimestamps(spoken({10, 12, 13, 11, 14}));
    ASSERT_TRUE(segments) << segments.error().errorDescription();
    // Five tokens give four segments because 12 ("hel@@") and 13 join into one word.
    ASSERT_EQ(segments->size(), 4U);
    EXPECT_EQ((*segments)[0].text, "\u4f60\u597d");
    EXPECT_EQ((*segments)[1].text, "hello");
    EXPECT_EQ((*segments)[2].text, "\u4e16\u754c");
    EXPECT_EQ((*segments)[3].text, "end");  // a last piece keeps its text without the mark
    // Each token's span lies on its own voiced frames (0.08 s each, two per token, one silent between).
    EXPECT_NEAR((*segments)[0].startTime, 0.16, 0.011);
    // The second voiced frame ends at 0.32 s, but an end time is the start of the last voiced 10
    // ms step, here 0.31. Smoothing can widen a run by one step on either side, which the
    // tolerance of 0.011 allows.
    EXPECT_NEAR((*segments)[0].endTime, 0.31, 0.011);
    EXPECT_NEAR((*segments)[1].startTime, 0.40, 0.011);
    // The joined word lasts from the start of its first piece to the end of its last, across the
    // silent frame between them.
    EXPECT_NEAR((*segments)[1].endTime, 0.79, 0.011);
    for (std::size_t i = 1; i < segments->size(); ++i) EXPECT_GE((*segments)[i].startTime, (*segments)[i - 1].endTime);
}

TEST(ParaformerTiming, RulesOfTheTimeGrid) {
    using namespace ParaformerTiming;
    // The sums reach 1.0 at index 1, 2.5 at index 2 and the carried 1.5 at index 3; the final 0.7
    // does not fire.
    EXPECT_EQ(firePositions(std::vector<float>{0.5f, 0.5f, 2.5f, 0.0f, 0.2f}, 0.9999f),
              (std::vector<std::int64_t>{1, 2, 3}));
    // Audio of exactly one step (160 samples) gives no values; it has to be longer.
    EXPECT_TRUE(frameRMS(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    // 330 samples hold two full steps, and the last ten samples are dropped.
    EXPECT_EQ(frameRMS(std::vector<float>(330, 2.0f), 16000, 0.01), (std::vector<float>{2.0f, 2.0f}));
    // At the edges the window covers two values, so the first result is (3 + 6) / 2 = 4.5.
    EXPECT_EQ(movingAverage(std::vector<float>{3, 6, 9, 12}, 3), (std::vector<float>{4.5f, 6, 9, 10.5f}));
    EXPECT_EQ(movingAverage(std::vector<float>{3, 6}, 3), (std::vector<float>{3, 6}));
    EXPECT_EQ(quantile({}, 0.5f), 0.0f);
    // The position 0.5 × 3 = 1.5 is cut to 1, so the second smallest value is returned without
    // interpolation.
    EXPECT_EQ(quantile({4, 1, 3, 2}, 0.5f), 2.0f);
    EXPECT_EQ(quantile({4, 1, 3, 2}, 1.0f), 4.0f);

    // Without energy frames every token is timed from the cursor by its gap, never past the audio.
    const std::vector<std::vector<float>> rows{{0, 0, 5, 0}, {0, 0, 0, 5}};
    MultiArray logits = MultiArray::make({1, 2, 4}, DataType::float32);
    for (std::int64_t i = 0; i < 8; ++i)
        logits.set_value(i, rows[static_cast<std::size_t>(i / 4)][static_cast<std::size_t>(i % 4)]);
    const std::map<std::int64_t, std::string> vocabulary{{2, "x"}, {3, "\u2581ab"}};
    // 100 samples are fewer than one energy step, so the timing falls back to the cursor at 0. The
    // fallback length of 0.1 s is cut to the audio's 0.00625 s.
    const auto segments = ParaformerManager::buildTimestampedSegments(logits, 2, std::vector<float>{1.0f, 1.0f, 1.0f},
                                                                      std::vector<float>(100, 0.0f), vocabulary);
    ASSERT_EQ(segments.size(), 1U);  // id 2 is the end token
    EXPECT_EQ(segments[0].text, "ab");
    EXPECT_EQ(segments[0].startTime, 0.0);
    EXPECT_NEAR(segments[0].endTime, 100.0 / 16000.0, 1e-9);
}

TEST(ParaformerModels, PackagesPresenceAndPinnedHub) {
    TemporaryFolder folder;
    ASSERT_TRUE(testing::writeParaformerTestSet(folder.path(), paraformerVocabulary()));
    EXPECT_TRUE(ParaformerModels::modelsExist(folder.path(), ParaformerPrecision::fp16));
    // The test set holds the fp16 files alone, so asking for int8 must not be satisfied by them.
    EXPECT_FALSE(ParaformerModels::modelsExist(folder.path(), ParaformerPrecision::int8));
    fs::rename(folder.path() / "ParaformerEncoder.mlmodelc", folder.path() / "Moved.mlmodelc");
    const auto missing = ParaformerModels::load(folder.path(), ParaformerPrecision::fp16);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "Paraformer model not found: ParaformerEncoder");
    // A package under the same base name takes the place of the compiled folder that was moved
    // away.
    ASSERT_TRUE(model_runtime::write_torchscript_package(folder.path() / "ParaformerEncoder.mlpackage",
                                                         testing::paraformerTestEncoder()));
    EXPECT_TRUE(ParaformerModels::load(folder.path(), ParaformerPrecision::fp16));

    testing::UserFolders restore;
    testing::UserFolders::set(std::nullopt, std::nullopt);
    EXPECT_EQ(ParaformerManager::load(ParaformerPrecision::fp16).error().text,
              "No per-user model folder (set XDG_DATA_HOME or HOME).");
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16).error().text,
              "No per-user model folder (set XDG_DATA_HOME or HOME).");

    testing::TestHub& hub = testing::shared_hub();
    hub.configure("{}");
    hub.clear();
    const fs::path served = hub.repository("Vandrel/paraformer-large-zh-coreml", testing::kPinnedRevision);
    ASSERT_TRUE(testing::writeParaformerTestSet(served, paraformerVocabulary()));
    // The repository publishes both precisions.
    fs::copy(served / "ParaformerEncoder.mlmodelc", served / "ParaformerEncoder_int8.mlmodelc",
             fs::copy_options::recursive);
    fs::copy(served / "ParaformerDecoder.mlmodelc", served / "ParaformerDecoder_int8.mlmodelc",
             fs::copy_options::recursive);
    // The pin is taken from the served folder, so it has to come after the int8 copies.
    const RepositoryPin pin = testing::pinOf(served);
    TemporaryFolder root;
    auto models = ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16, {}, {}, root.path(), pin);
    ASSERT_TRUE(models) << models.error().errorDescription();
    // A word mark on the first piece leaves no leading space.
    EXPECT_EQ(*ParaformerManager(std::move(*models)).transcribe(spoken({13})), "lo");

    // A damaged vocabulary is fetched again once; a file that is not the pinned one never loads.
    testing::LogCapture log;
    // "7" is valid JSON of neither vocabulary form, so the file is present and the load fails
    // while reading it.
    std::FILE* damaged = std::fopen((root.path() / "paraformer-large-zh" / "vocab.json").c_str(), "wb");
    std::fputs("7", damaged);
    std::fclose(damaged);
    const auto recovered = ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16, {}, {}, root.path(), pin);
    ASSERT_TRUE(recovered) << recovered.error().errorDescription();
    RepositoryPin other = pin;
    // Just this one digest differs from `pin`, so the error must name vocab.json.
    other.sha256["vocab.json"] = std::string(64, '0');
    const auto refused = ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16, {}, {}, root.path(), other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "Model file vocab.json is not the pinned one (its SHA-256 differs)");
    // Each damaged load was retried once after a fresh download.
    EXPECT_EQ(log.matching("First load failed").size(), 2U);
}

}  // namespace
}  // namespace tessary::brenvale
