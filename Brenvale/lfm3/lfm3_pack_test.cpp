/*
 * Tests the audio pack from frame planning to loading, with no trained weights. The planner test
 * works on plain vectors; the fixture tests run on a small TorchScript pack, written once per
 * suite into a temporary folder, whose models return values that reveal their inputs: call counts,
 * mean levels, scores and ids. Data goes from mel frames through planner calls to encoder rows,
 * and from token ids through chunks to a hidden row that the head turns into a token. Encoder and
 * backbone carry state between runs, so the order of runs and resets inside a test is part of what
 * it checks.
 */
#include "Brenvale/lfm3/lfm3_audio_backbone.hpp"
#include "Brenvale/lfm3/lfm3_audio_encoder.hpp"
#include "Brenvale/lfm3/lfm3_audio_encoder_planner.hpp"
#include "Brenvale/lfm3/lfm3_audio_models.hpp"
#include "Brenvale/lfm3/lfm3_test_pack.hpp"
#include "Brenvale/lfm3/lfm3_transcription_helpers.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::MultiArray;

// Reads one row of a row-major additive mask, where 0 lets a column through and another value
// blocks it. `width` must be the mask's full column count, or the row offset lands in the wrong
// place.
std::vector<std::int64_t> allowedColumns(const std::vector<float>& mask, std::int64_t width, std::int64_t row) {
    std::vector<std::int64_t> columns;
    for (std::int64_t j = 0; j < width; ++j)
        if (mask[row * width + j] == 0.0f) columns.push_back(j);
    return columns;
}

// For the validity masks, which work the other way round from the attention mask: 1 marks a frame
// that counts.
std::vector<std::int64_t> ones(const std::vector<float>& mask) {
    std::vector<std::int64_t> columns;
    for (std::size_t j = 0; j < mask.size(); ++j)
        if (mask[j] == 1.0f) columns.push_back(static_cast<std::int64_t>(j));
    return columns;
}

// Both ends are included, so range(4, 51) has 48 values; `to` below `from` gives an empty list.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> values;
    for (std::int64_t i = from; i <= to; ++i) values.push_back(i);
    return values;
}

// With 31 as the left context, the attention mask is 31 + t columns wide, which is 43 for t = 12.
LFM3AudioEncoderPlanner planner(std::int64_t t) { return {t, 31, 32, {}, std::nullopt, 0, false}; }

TEST(LFM3AudioPlanner, CallsMasksAndFlushes) {
    LFM3AudioEncoderPlanner live = planner(12);
    // A call of 12 tokens needs 12 * 8 = 96 frames; 95 stay pending and the next single frame
    // completes the call.
    EXPECT_TRUE(live.append(std::vector<float>(128 * 95), 95, false).empty());
    EXPECT_EQ(live.pending.frames, 95);
    auto calls = live.append(std::vector<float>(128), 1, false);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(live.pending.frames, 0);
    const LFM3AudioEncoderCall& first = calls[0];
    // Each of the 128 mel channels holds 8 context frames followed by the 96 new ones, 104 in all.
    EXPECT_EQ(first.mel.size(), 128u * 104);
    EXPECT_EQ(first.m1.size(), 52u);
    EXPECT_EQ(first.m2.size(), 26u);
    EXPECT_EQ(first.mask.size(), 12u * 43);
    EXPECT_EQ(first.outputRows, 12);
    // The first call has no context yet, so its 8 context frames are masked out. They take 4
    // entries at half the frame rate (m1) and 2 at a quarter (m2).
    EXPECT_EQ(ones(first.m1), range(4, 51));
    EXPECT_EQ(ones(first.m2), range(2, 25));
    // Columns 0 to 30 stand for earlier tokens, and none exist yet. Row i sees itself at column 31
    // + i and the rows before it in this call.
    for (std::int64_t i : {0, 5, 11}) EXPECT_EQ(allowedColumns(first.mask, 43, i), range(31, 31 + i));
    for (int i = 0; i < 2; ++i) (void)live.append(std::vector<float>(128 * 96), 96, false);
    EXPECT_EQ(live.tokens, 36);
    // With 36 tokens already planned the 31 context columns are all filled, so each checked row
    // sees exactly 32 columns: itself and the 31 before it.
    calls = live.append(std::vector<float>(128 * 96), 96, false);
    ASSERT_EQ(calls.size(), 1u);
    for (std::int64_t i : {0, 4, 11}) EXPECT_EQ(allowedColumns(calls[0].mask, 43, i), range(i, 31 + i));
    // With context the 8 context frames count: ones from 0.
    EXPECT_EQ(ones(calls[0].m1), range(0, 51));

    LFM3AudioEncoderPlanner whole = planner(12);
    // A final append that ends exactly on a call boundary gives one full call and no empty one
    // after it.
    calls = whole.append(std::vector<float>(128 * 96), 96, true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].outputRows, 12);
    EXPECT_TRUE(whole.append(std::vector<float>(128 * 96), 96, true).empty());  // finished

    LFM3AudioEncoderPlanner tail = planner(12);
    std::vector<float> frames(128 * 20, 1.5f);
    calls = tail.append(frames, 20, true);
    ASSERT_EQ(calls.size(), 1u);
    // 20 frames round up to 3 tokens of 8 frames, although the call keeps its full 12-token size.
    EXPECT_EQ(calls[0].outputRows, 3);
    // Channel 0 comes first with its 8 context frames, so frame 19, the last real one, is at index
    // 27.
    EXPECT_EQ(calls[0].mel[8 + 19], 1.5f);
    EXPECT_EQ(calls[0].mel[8 + 20], 0.0f);  // the last 4 frame slots of the third token are zeros
    EXPECT_EQ((*tail.context)[7], 0.0f);    // context past the frames is zero
    // The context is the last 8 frame slots of the third token, frames 16 to 23: indexes 0 to 3
    // hold the real frames 16 to 19.
    EXPECT_EQ((*tail.context)[3], 1.5f);

    LFM3AudioEncoderPlanner empty = planner(12);
    // Finishing without any frames still gives one call, with no output rows to keep.
    calls = empty.append({}, 0, true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].outputRows, 0);
}

// Owns the pack shared by the suite. Tests must leave it unchanged, since later ones load the same
// folder; the refusal test therefore damages packs of its own.
class LFM3AudioPack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("lfm3-pack");
        ASSERT_TRUE(lfm3_test::writePack(packPath()));
    }
    static void TearDownTestSuite() { s_folder.reset(); }
    static fs::path packPath() { return s_folder->path() / "lfm3-audio-2b"; }
    static LFM3AudioModels loadPack(const fs::path& pack = packPath()) {
        auto models = LFM3AudioModels::load(pack, LFM3AudioBackend::coreML, std::nullopt, false,
                                            LFM3AudioComputeUnits::defaultUnits());
        if (!models) ADD_FAILURE() << models.error().errorDescription();
        return std::move(*models);
    }
    // `models` must come from the Core ML backend, otherwise std::get throws. It may be a
    // temporary, as in the head test, so the returned backbone has to work after `models` is gone.
    static std::unique_ptr<LFM3AudioCoreMLBackbone> backboneOf(const LFM3AudioModels& models) {
        const auto& coreML = std::get<LFM3AudioModels::CoreML>(models.languageModel);
        auto backbone = LFM3AudioCoreMLBackbone::create(models.config, models.embedding, coreML.stages, coreML.head);
        if (!backbone) ADD_FAILURE() << backbone.error().errorDescription();
        return std::move(*backbone);
    }
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
};
std::unique_ptr<test_support::TemporaryFolder> LFM3AudioPack::s_folder;

TEST_F(LFM3AudioPack, EncoderChoosesItsBlockAndCarriesState) {
    const LFM3AudioModels models = loadPack();
    auto encoder = LFM3AudioCoreMLEncoder::create(models.encoder);
    ASSERT_TRUE(encoder) << encoder.error().errorDescription();
    // Rows are frames / 8 rounded up: 300 gives 38. The call counts show the block size: 250 rows
    // in one call need n375, because n96 would take three.
    struct Case {
        std::int64_t frames;
        std::int64_t rows;
        std::vector<double> calls;  // the call count each row carries
    };
    const Case cases[] = {{300, 38, std::vector<double>(38, 1)},
                          {2000, 250, std::vector<double>(250, 1)},
                          {4000, 500, [] {
                               // 500 rows take two calls of n375: 375 rows from the first, then
                               // 125 from the second. The resize fills just the added elements
                               // with 2.
                               std::vector<double> calls(375, 1);
                               calls.resize(500, 2);
                               return calls;
                           }()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<float> mel(static_cast<std::size_t>(128 * c.frames), -1.0f);
        auto rows = (*encoder)->encode(mel, c.frames);
        ASSERT_TRUE(rows) << rows.error().errorDescription();
        ASSERT_EQ(rows->size(), static_cast<std::size_t>(c.rows * 2048));
        std::vector<double> calls;
        // The test encoder writes its carried counter plus one into column 4. Every case starts at
        // 1 again, so `encode` must not continue from the state of the previous clip.
        for (std::int64_t r = 0; r < c.rows; ++r) calls.push_back(model_runtime::half_to_float((*rows)[r * 2048 + 4]));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(model_runtime::half_to_float((*rows)[0]), -1.0f);  // the mean level
    }
    // Two runs of one call each carry the state like one run of both; a reset starts from zero.
    LFM3AudioEncoderPlanner live = planner(12);
    const auto calls = live.append(std::vector<float>(128 * 192), 192, false);
    ASSERT_EQ(calls.size(), 2u);
    // `run` appends its rows to the output vector, so the two single runs build up the same layout
    // as the joint one.
    std::vector<std::uint16_t> together, apart;
    (*encoder)->reset();
    ASSERT_TRUE((*encoder)->run(calls, 12, together));
    (*encoder)->reset();
    ASSERT_TRUE((*encoder)->run({calls[0]}, 12, apart));
    // No reset comes before this run: the carried state makes its rows report call 2, checked
    // below at row 12, the first row of the second call.
    ASSERT_TRUE((*encoder)->run({calls[1]}, 12, apart));
    EXPECT_EQ(together, apart);
    EXPECT_EQ(model_runtime::half_to_float(apart[12 * 2048 + 4]), 2.0f);
    // The calls were planned for 12 tokens, 128 * 104 = 13312 values, while n96 takes 128 * (8 *
    // 96 + 8) = 99328.
    const auto wrongSize = (*encoder)->run(calls, 96, apart);
    ASSERT_FALSE(wrongSize);
    EXPECT_EQ(wrongSize.error(), LFM3AudioError::processingFailed("encoder input size 13312 != 99328"));
    const auto absent = (*encoder)->run(calls, 64, apart);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), LFM3AudioError::modelNotFound("AudioEncoder function n64"));
    // Only the live size: offline uses it.
    auto liveOnly = LFM3AudioCoreMLEncoder::create({{12, models.encoder.at(12)}});
    ASSERT_TRUE(liveOnly);
    const auto one = (*liveOnly)->encode(std::vector<float>(128 * 200, 0.0f), 200);
    ASSERT_TRUE(one);
    // 200 frames are 25 rows, which blocks of 12 cover in three calls; the unused rows of the last
    // call are dropped.
    EXPECT_EQ(one->size(), 25u * 2048);
    EXPECT_EQ(LFM3AudioCoreMLEncoder::create({}).error(), LFM3AudioError::modelNotFound("AudioEncoder functions"));
}

TEST_F(LFM3AudioPack, BackboneConstructionPlansAndDeferredFunctions) {
    const LFM3AudioModels models = loadPack();
    const auto& stages = std::get<LFM3AudioModels::CoreML>(models.languageModel).stages;
    EXPECT_EQ(stages.size(), 10u);  // two stages x five functions, each loaded once
    auto backbone = backboneOf(models);
    ASSERT_TRUE(backbone);
    EXPECT_EQ(backbone->buckets(), (std::vector<std::int64_t>{64, 16, 13}));
    // Functions are grouped by positions per call. The configuration lists the full-length decode
    // first, so this order shows that the shorter span is put first.
    const auto& decode = backbone->functions().at(1);
    ASSERT_EQ(decode.size(), 2u);
    EXPECT_EQ(decode[0]->span, 256);
    EXPECT_EQ(decode[1]->span, lfm3_test::kCacheLen);
    // Prefill functions of 13 and 16 stay pending until `prepare` or a first run needs them, while
    // 64 is built with the backbone.
    EXPECT_TRUE(backbone->functions().at(13)[0]->pending.has_value());
    EXPECT_TRUE(backbone->functions().at(16)[0]->pending.has_value());
    EXPECT_FALSE(backbone->functions().at(64)[0]->pending.has_value());
    ASSERT_TRUE(backbone->prepare(13));
    EXPECT_FALSE(backbone->functions().at(13)[0]->pending.has_value());
    // A 16-row prompt is one chunk of 16: that function is built on its first use.
    ASSERT_TRUE(backbone->run(LFM3AudioFeed::tokenIds(std::vector<std::int32_t>(16, 150)), nullptr));
    EXPECT_FALSE(backbone->functions().at(16)[0]->pending.has_value());
    EXPECT_EQ(backbone->slot(), 16);
    ASSERT_TRUE(backbone->reset());
    // The head adds `rp` to its scores, so zeros leave the ranking as the hidden row gives it.
    EXPECT_EQ(backbone->headInputs().at("rp").values(), std::vector<double>(lfm3_test::kVocab, 0.0));

    // A head dimension of 64 has 32 frequencies, of which 16 are used; the zero ones give angle 0
    // at every position and so no rotation.
    const LFM3AudioRope rope(10000.0, 16, 64);
    ASSERT_EQ(rope.invFreq.size(), 32u);
    EXPECT_EQ(rope.invFreq[0], 1.0f);
    for (int i = 1; i < 16; ++i) EXPECT_LT(rope.invFreq[i], rope.invFreq[i - 1]);
    for (int i = 16; i < 32; ++i) EXPECT_EQ(rope.invFreq[i], 0.0f);

    using Chunks = std::vector<LFM3AudioChunk>;
    // A chunk is its start slot, its size and its leading padding. 100 rows need two chunks of 64,
    // and the 28 spare slots go in front, so the last real row ends the last chunk.
    EXPECT_EQ(LFM3AudioCoreMLBackbone::planChunks(100, {64, 16}, true, 0), (Chunks{{0, 64, 28}, {64, 64, 0}}));
    // Without padding the largest fitting bucket is taken each time: 64 + 16 + 16 = 96, then four
    // single steps.
    EXPECT_EQ(LFM3AudioCoreMLBackbone::planChunks(100, {64, 16}, false, 0),
              (Chunks{{0, 64, 0}, {64, 16, 0}, {80, 16, 0}, {96, 1, 0}, {97, 1, 0}, {98, 1, 0}, {99, 1, 0}}));
    EXPECT_EQ(LFM3AudioCoreMLBackbone::planChunks(1, {64, 16}, false, 120), (Chunks{{120, 1, 0}}));
    EXPECT_EQ(LFM3AudioCoreMLBackbone::planChunks(128, {64, 16}, true, 0), (Chunks{{0, 64, 0}, {64, 64, 0}}));
    EXPECT_TRUE(LFM3AudioCoreMLBackbone::planChunks(0, {64}, false, 0).empty());
    EXPECT_TRUE(LFM3AudioCoreMLBackbone::planChunks(5, {}, false, 0).empty());

    // A padded prompt of 100 rows: the second chunk's global mask at p = 64 sees 28 ... 64 only.
    std::vector<std::int32_t> ids(100, 150);
    auto out = backbone->run(LFM3AudioFeed::tokenIds(ids), nullptr);
    ASSERT_TRUE(out) << out.error().errorDescription();
    EXPECT_EQ(out->row.size(), 2048u);
    EXPECT_EQ(backbone->nPad(), 28);
    EXPECT_EQ(backbone->slot(), 128);
    // Both chunks ran through the same function, so its input tensors still hold what the second
    // chunk was given.
    const LFM3Tensors& shared = backbone->functions().at(64)[0]->shared;
    const std::vector<double> maskG = shared.at("mask_g").values();
    std::vector<float> row0(maskG.begin(), maskG.begin() + lfm3_test::kCacheLen);
    EXPECT_EQ(allowedColumns(row0, lfm3_test::kCacheLen, 0), range(28, 64));
    // Rotary rows count real positions after the padding: the second chunk's row 0 is position 36.
    const std::vector<double> cosG = shared.at("cos_g").values();
    EXPECT_FLOAT_EQ(static_cast<float>(cosG[0]),
                    model_runtime::half_to_float(model_runtime::float_to_half(std::cos(36.0f))));
    EXPECT_EQ(cosG[0], cosG[4]);  // both halves of a pair
    EXPECT_EQ(shared.at("write_pos").values(), std::vector<double>{64});
    // The sliding mask: 8 earlier slots and the chunk itself, within the window of 16.
    const std::vector<double> maskS = shared.at("mask_s").values();
    // Row 20 of the chunk is slot 64 + 20 = 84. The 72 columns start 8 slots before the chunk, at
    // slot 56, so slots 69 to 84 are columns 13 to 28.
    std::vector<float> slidingRow(maskS.begin() + 20 * 72, maskS.begin() + 21 * 72);
    EXPECT_EQ(allowedColumns(slidingRow, 72, 0), range(13, 28));  // p = 84: slots 69 ... 84

    // Calls run into the span, then the context is full.
    std::vector<std::int32_t> more(lfm3_test::kCacheLen - 128, 150);
    ASSERT_TRUE(backbone->run(LFM3AudioFeed::tokenIds(more), nullptr));
    EXPECT_EQ(backbone->slot(), lfm3_test::kCacheLen);
    const auto full = backbone->run(LFM3AudioFeed::tokenIds({150}), nullptr);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), LFM3AudioError::contextFull(lfm3_test::kCacheLen + 1, lfm3_test::kCacheLen));
    EXPECT_EQ(backbone->run(LFM3AudioFeed::tokenIds({}), nullptr).error(),
              LFM3AudioError::processingFailed("empty feed"));
    // Padding hides the slots at the very start of the cache, so a chunk that starts at slot 16
    // with padding is refused. Calling `runChunk` directly gets past the planner, which pads at
    // the start.
    LFM3AudioChunk padded{16, 16, 2};
    std::int64_t cursor = 0;
    ASSERT_TRUE(backbone->reset());
    EXPECT_EQ(backbone->runChunk(padded, LFM3AudioFeed::tokenIds(ids), 0, cursor).error(),
              LFM3AudioError::processingFailed("padding after slot 0"));
}

TEST_F(LFM3AudioPack, HeadPicksGreedilySkippingSuppressedIds) {
    auto backbone = backboneOf(loadPack());
    ASSERT_TRUE(backbone);
    // Builds a hidden row with 16 candidates of three values from column 8 on; candidate j belongs
    // to chunk j / 4, and `local` counts inside that chunk. The id is split by 1024 because a half
    // holds whole numbers exactly only up to 2048.
    const auto rowWith = [](std::vector<std::tuple<int, float, std::int64_t>> entries) {
        std::vector<std::uint16_t> row(2048, 0);
        // Unset candidates keep a very low score and id parts of 0, so they still take part, as
        // local id 0 of their chunk.
        for (int j = 0; j < 16; ++j) row[8 + 3 * j] = model_runtime::float_to_half(-100.0f);
        for (const auto& [j, score, local] : entries) {
            row[8 + 3 * j] = model_runtime::float_to_half(score);
            row[9 + 3 * j] = model_runtime::float_to_half(static_cast<float>(local / 1024));
            row[10 + 3 * j] = model_runtime::float_to_half(static_cast<float>(local % 1024));
        }
        return row;
    };
    const auto tie = rowWith({{0, 1.0f, 5}, {1, 3.0f, 9}, {2, 3.0f, 7}});
    // Equal scores go to the earlier candidate, not to the smaller id.
    EXPECT_EQ(backbone->nextToken(tie, {}), 9);
    EXPECT_EQ(backbone->nextToken(tie, {9}), 7);
    // Candidate 11 is in chunk 2, and each chunk covers 32768 ids: 2 * 32768 + 100 = 65636.
    EXPECT_EQ(backbone->nextToken(rowWith({{11, 50.0f, 100}}), {}), 65636);  // entry 3 of chunk 2
    // Every candidate suppressed (the empty entries stand for the first id of their chunk).
    EXPECT_EQ(backbone->nextToken(rowWith({{0, 1.0f, 5}}), {5, 0, 32768, 65536, 98304}).error(),
              LFM3AudioError::processingFailed("head returned no candidate"));
}

TEST_F(LFM3AudioPack, LoadingRefusalsAndTheDiskWarning) {
    test_support::TemporaryFolder folder("lfm3-load");
    const auto refusal = [](const fs::path& pack, LFM3AudioBackend backend = LFM3AudioBackend::coreML) {
        auto models = LFM3AudioModels::load(pack, backend, std::nullopt, true, LFM3AudioComputeUnits::defaultUnits());
        // A pack that loads unexpectedly becomes an error that no check expects, so the comparison
        // fails with a readable value.
        return models ? LFM3AudioError::processingFailed("loaded") : models.error();
    };
    EXPECT_EQ(refusal(packPath(), LFM3AudioBackend::coreAI),
              LFM3AudioError::unsupportedPlatform(
                  "The LFM3-Audio Core AI backend is not available on this system; use .coreML"));
    {
        const fs::path pack = folder.path() / "no-head";  // a small table: copying the big one would fill it
        ASSERT_TRUE(lfm3_test::writePack(pack, false, 1024));
        fs::remove_all(pack / "coreml" / "LFM3-Head-int8b32.mlmodelc");
        EXPECT_EQ(refusal(pack), LFM3AudioError::modelNotFound("coreml/LFM3-Head-int8b32.mlmodelc"));
        // The damage adds up in this one folder, so the expected errors also fix the order of the
        // checks: the embedding shape, then the tokenizer, then the head.
        fs::remove(pack / "assets" / "tokenizer.json");
        EXPECT_EQ(refusal(pack), LFM3AudioError::modelNotFound("assets/tokenizer.json"));
        LFM3AudioPackConfig config = lfm3_test::packConfig();
        config.embedding.shape = {lfm3_test::kTableRows, 2048, 1};
        ASSERT_TRUE(lfm3_test::writeText(pack / "assets" / "config.json",
                                         platform::write_json(config.encode(), platform::JsonStyle::compact).value()));
        fs::remove(pack / "assets" / "embed_tokens.f16.bin");
        EXPECT_EQ(refusal(pack), LFM3AudioError::invalidModel("embedding shape"));  // before the table is opened
    }
    {  // packages only: compiled on load, into a folder that goes afterwards
        const fs::path pack = folder.path() / "packages" / "lfm3-audio-2b";
        ASSERT_TRUE(lfm3_test::writePack(pack, true, 1024));
        auto models = LFM3AudioModels::load(pack, LFM3AudioBackend::coreML, std::nullopt, true,
                                            LFM3AudioComputeUnits::defaultUnits());
        ASSERT_TRUE(models) << models.error().errorDescription();
        EXPECT_FALSE(models->includesSpeech);
        // The table's size comes from the shape in the configuration, not from its `vocabSize` of
        // 131072.
        EXPECT_EQ(models->embedding.vocab, 1024);
        EXPECT_FALSE(fs::exists(pack / "coreml" / "AudioEncoder-fp16.mlmodelc"));
    }
    // The disk warning: only below 30 GB, only for units that compile GPU kernels.
    std::vector<std::string> warnings;
    AppLogger::setObserver([&](AppLogger::Level level, std::string_view category, std::string_view message) {
        if (level == AppLogger::Level::warning && category == "LFM3AudioModels") warnings.emplace_back(message);
    });
    struct Case {
        std::int64_t free;
        bool cpuOnly;
        bool warned;
    };
    // The limit itself does not warn, one byte less does, and the last case has far less space but
    // no unit that uses the GPU.
    for (const Case c :
         {Case{30'000'000'000, false, false}, Case{29'999'999'999, false, true}, Case{1'000'000'000, true, false}}) {
        warnings.clear();
        // The capacity is captured by value because the provider stays installed after this
        // iteration's `c` is gone.
        setAvailableCapacityProvider([free = c.free] { return std::optional<std::int64_t>(free); });
        LFM3AudioComputeUnits units;
        if (c.cpuOnly) {
            units.languageModel = units.offlineEncoder = model_runtime::ComputeUnits::cpu_only;
            units.depthDecoder = model_runtime::ComputeUnits::cpu_and_neural_engine;
        }
        ASSERT_TRUE(LFM3AudioModels::load(packPath(), LFM3AudioBackend::coreML, std::nullopt, false, units));
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.free;
        if (c.warned) {
            // The size is cut down, not rounded: 29,999,999,999 bytes are reported as 29 GB.
            EXPECT_TRUE(warnings[0].starts_with("Only 29 GB free disk. A first LFM3-Audio load")) << warnings[0];
        }
    }
    // The provider is not tied to the fixture; left in place, it would keep reporting the last
    // case's capacity to later loads.
    setAvailableCapacityProvider({});
    AppLogger::setObserver({});
}

}  // namespace
}  // namespace tessary::brenvale
