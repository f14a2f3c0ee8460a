/*
 * Checks the steps between raw samples and the model's input rows with exact numbers. Samples
 * become log-mel frames in one pass or through a stream, frames collect in a band-major buffer,
 * long audio is cut into ranges, and token ids or audio rows are written out as half floats. The
 * front end tests share one mel object, while streams, buffers and cursors are made afresh.
 * Expected values follow from 16 kHz audio, a 400-sample window, a 160-sample hop and 128 bands,
 * so a change to one of these moves many of them.
 */
#include "Brenvale/lfm3/lfm3_audio_log_mel.hpp"
#include "Brenvale/lfm3/lfm3_audio_tensors.hpp"
#include "Brenvale/lfm3/lfm3_transcription_helpers.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace lfm3_front_end_test {
namespace {

using model_runtime::DataType;
using model_runtime::FeatureDescription;
using model_runtime::FunctionDescription;
using model_runtime::MultiArray;

// Repeatable noise: the same seed gives the same samples on each run. The state wraps modulo 2^32,
// and its upper 24 bits, which a float holds exactly, are scaled from 0..16,777,215 to -1 up to
// just below 1 before the amplitude is applied.
std::vector<float> tone(std::int64_t count, float amplitude, int seed = 1) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return samples;
}

// Built on first use and then shared by the tests, which only read it; what differs between
// streams is kept in the stream objects.
const LFM3AudioLogMel& logMel() {
    static const LFM3AudioLogMel mel;
    return mel;
}

TEST(LFM3AudioFrontEnd, FrameCountsSilenceAndFilterbank) {
    struct Case {
        std::int64_t samples;
        std::int64_t frames;
    };
    // Up to 400 samples give one frame, and each further hop of 160, even a partial one, adds
    // another. 561 samples are 161 past the first window, so two more frames, 3 in all; 16,000 are
    // 15,600 past it, 97.5 hops rounded up to 98, so 99.
    for (const Case c : {Case{0, 1}, Case{400, 1}, Case{401, 2}, Case{560, 2}, Case{561, 3}, Case{16'000, 99}}) {
        SCOPED_TRACE(c.samples);
        const LFM3AudioMelFrames frames = logMel().compute(std::vector<float>(static_cast<std::size_t>(c.samples)));
        EXPECT_EQ(frames.frames, c.frames);
        ASSERT_EQ(frames.data.size(), static_cast<std::size_t>(128 * c.frames));
        for (float value : frames.data) ASSERT_EQ(value, -2.0f);  // zero energy everywhere
    }
    // Bin 0 (0 Hz) weighs nothing in any band; every band's triangle is zero outside its two edges.
    const auto& filters = logMel().filters();
    // Each band is a row of 201 weights, one for each frequency bin of a 400-sample transform (400
    // / 2 + 1).
    for (std::int64_t b = 0; b < 128; ++b) {
        EXPECT_EQ(filters[b * 201], 0.0f);
        std::int64_t nonZero = 0;
        for (std::int64_t k = 0; k < 201; ++k) nonZero += filters[b * 201 + k] > 0.0f;
        // The first eight bands may be empty: bins lie 40 Hz apart (16,000 / 400), so a narrow low
        // band can fall between two of them.
        EXPECT_GE(nonZero, b < 8 ? 0 : 1) << b;
    }
    // The basis is the windowed transform: bin 0's cosine row is the Hann window, its sine row zero.
    EXPECT_EQ(logMel().basis()[0], 0.0f);
    // The window peaks at its middle, sample 200 of 400, where the cosine of bin 0 is 1 as well.
    EXPECT_FLOAT_EQ(logMel().basis()[200], 1.0f);
    // The sine rows follow the 201 cosine rows, 400 values each. Negative and positive zero
    // compare equal, so either sign passes.
    EXPECT_EQ(logMel().basis()[201 * 400 + 200], -0.0f);
    // A louder noise gives higher levels: 10x the amplitude is +0.5 per value on average.
    const auto mean = [](const LFM3AudioMelFrames& f) {
        double sum = 0;
        for (float value : f.data) sum += value;
        return sum / static_cast<double>(f.data.size());
    };
    // Both signals use the same seed and differ only in scale. Ten times the amplitude is 100
    // times the power, 2 in log10, so a difference of 0.5 pins the scaling of the levels to a
    // quarter.
    EXPECT_NEAR(mean(logMel().compute(tone(16'000, 0.5f))) - mean(logMel().compute(tone(16'000, 0.05f))), 0.5, 0.01);
}

// Each split is pushed as non-final pieces, then whatever is left goes in with the final push. The
// pieces are chosen around frame edges: 1 + 399 completes the first window exactly, 161 is one
// sample more than a hop, and 15,599 is one sample short of the 96th frame (400 + 95 x 160 =
// 15,600).
TEST(LFM3AudioFrontEnd, StreamEqualsOnePassBitForBit) {
    const std::vector<float> samples = tone(37'123, 0.3f, 7);
    const LFM3AudioMelFrames whole = logMel().compute(samples);
    for (const std::vector<std::size_t>& splits :
         {std::vector<std::size_t>{37'123}, {1, 399, 161, 5'000, 12'345}, {160, 160, 160, 160}, {15'599, 1, 20'000}}) {
        LFM3AudioMelStream stream(logMel());
        LFM3AudioMelBuffer joined;
        std::size_t at = 0;
        for (std::size_t piece : splits) {
            // Keeps the piece inside the samples, since `subspan` must not reach past the end.
            piece = std::min(piece, samples.size() - at);
            const LFM3AudioMelFrames frames = stream.push(std::span(samples).subspan(at, piece), false);
            joined.append(frames.data, frames.frames);
            at += piece;
        }
        const LFM3AudioMelFrames rest = stream.push(std::span(samples).subspan(at), true);
        joined.append(rest.data, rest.frames);
        EXPECT_EQ(joined.frames, whole.frames);
        EXPECT_TRUE(joined.data == whole.data) << "values differ for a split of " << splits.size();
        EXPECT_EQ(stream.push(samples, true).frames, 0);  // closed
        // The samples pushed after the close are not counted either.
        EXPECT_EQ(stream.totalSamples, static_cast<std::int64_t>(samples.size()));
    }
    {  // fewer than 400 samples: nothing until the final push, which gives one frame
        LFM3AudioMelStream stream(logMel());
        EXPECT_EQ(stream.push(std::vector<float>(399), false).frames, 0);
        // The final push pads the 399 samples waiting in the stream to a full window.
        EXPECT_EQ(stream.push({}, true).frames, 1);
    }
    {  // a stream never fed gives one silent frame
        LFM3AudioMelStream stream(logMel());
        const LFM3AudioMelFrames frames = stream.push({}, true);
        EXPECT_EQ(frames.frames, 1);
        EXPECT_EQ(frames.data, std::vector<float>(128, -2.0f));
    }
    {  // exactly 400 + k x 160 samples all emitted: the final push emits nothing and closes
        LFM3AudioMelStream stream(logMel());
        // 720 is 400 + 2 x 160, so three frames are complete and no sample is left waiting for a
        // later one.
        EXPECT_EQ(stream.push(std::vector<float>(720), false).frames, 3);
        EXPECT_EQ(stream.push({}, true).frames, 0);
        EXPECT_TRUE(stream.finished);
    }
}

// Band-major means that frame f of band b lies at b * frames + f. Appending changes the row
// length, so the rows of the later bands must move; the values below encode band and frame so that
// a misplaced one shows.
TEST(LFM3AudioFrontEnd, BufferAppendsAndSlicesBandMajor) {
    LFM3AudioMelBuffer buffer;
    std::vector<float> two(256), three(384);
    for (int b = 0; b < 128; ++b) {
        two[b * 2] = static_cast<float>(b), two[b * 2 + 1] = static_cast<float>(b) + 0.5f;
        for (int f = 0; f < 3; ++f) three[b * 3 + f] = static_cast<float>(1000 + b * 10 + f);
    }
    buffer.append(two, 2);
    buffer.append(three, 3);
    // Appending no frames must leave the buffer as it is, as a stream often returns none.
    buffer.append({}, 0);
    ASSERT_EQ(buffer.frames, 5);
    // Row 7 of the joined buffer: two frames from the first append, then three from the second.
    EXPECT_EQ(std::vector<float>(buffer.data.begin() + 5 * 7, buffer.data.begin() + 5 * 8),
              (std::vector<float>{7, 7.5, 1070, 1071, 1072}));
    // The end is exclusive, so this takes frames 1 and 2, and the result has rows of two values.
    const LFM3AudioMelFrames middle = buffer.slice(1, 3);
    EXPECT_EQ(middle.frames, 2);
    EXPECT_EQ(std::vector<float>(middle.data.begin() + 2 * 7, middle.data.begin() + 2 * 8),
              (std::vector<float>{7.5, 1070}));
    buffer.dropFirst(4);
    EXPECT_EQ(buffer.frames, 1);
    // With one frame left a row is one value long, so index 7 is band 7, and its value is that of
    // the last frame appended.
    EXPECT_EQ(buffer.data[7], 1072);
}

// The arguments after the rate are seconds: a range is at most 30 long, audio of up to 40 stays
// whole, and a cut is sought in the last 5 before the limit. 640,000 samples are exactly 40 s and
// stay whole; one more sample forces a cut. The first 20 ms window starts at 400,000, and its
// middle is 400,160.
TEST(LFM3AudioFrontEnd, SplitsLongAudioAtTheQuietestMoment) {
    constexpr std::int64_t kRate = 16'000;
    EXPECT_EQ(splitAudio(std::vector<float>(640'000), kRate, 30, 40, 5), (std::vector<LFM3SampleRange>{{0, 640'000}}));
    // Silence everywhere: every window ties and the earliest wins, 25.01 s after the start.
    EXPECT_EQ(splitAudio(std::vector<float>(640'001), kRate, 30, 40, 5),
              (std::vector<LFM3SampleRange>{{0, 400'160}, {400'160, 640'001}}));
    // A quiet 20 ms at 27.5 s in loud noise is where the cut falls, at its middle.
    std::vector<float> loud = tone(100 * kRate, 0.5f, 3);
    // 320 samples of silence, whose middle is 440,160, the expected cut.
    std::fill(loud.begin() + 440'000, loud.begin() + 440'320, 0.0f);
    const auto ranges = splitAudio(loud, kRate, 30, 40, 5);
    // 100 s in ranges of at most 30 s needs at least four; this check also makes the index below
    // valid.
    ASSERT_GE(ranges.size(), 4u);
    EXPECT_EQ(ranges[0], (LFM3SampleRange{0, 440'160}));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_LE(ranges[i].end - ranges[i].start, 30 * kRate);
        // Ranges must join without a gap or an overlap, or words would be lost or repeated.
        if (i > 0) {
            EXPECT_EQ(ranges[i].start, ranges[i - 1].end);
        }
        // The last range is exempt from the lower bound, as it takes whatever remains.
        if (i + 1 < ranges.size()) {
            EXPECT_GE(ranges[i].end - ranges[i].start, 25 * kRate);
        }
    }
    EXPECT_EQ(ranges.back().end, 100 * kRate);

    EXPECT_EQ(lfm3ChatPrompt("English").first,
              "<|startoftext|><|im_start|>system\nPerform ASR in English.<|im_end|>\n<|im_start|>user\n");
    EXPECT_EQ(lfm3ChatPrompt(std::nullopt).first,
              "<|startoftext|><|im_start|>system\nPerform ASR.<|im_end|>\n<|im_start|>user\n");
    // An empty language is not the same as none: it still goes into the sentence.
    EXPECT_EQ(lfm3ChatPrompt("").first,
              "<|startoftext|><|im_start|>system\nPerform ASR in .<|im_end|>\n<|im_start|>user\n");
    EXPECT_EQ(lfm3ChatPrompt(std::nullopt).second, "<|im_end|>\n<|im_start|>assistant\n");
    EXPECT_TRUE(availableCapacity().has_value());
}

TEST(LFM3AudioTensors, ProviderZeroTensorsAndHalfCopies) {
    const MultiArray x = zeros({2});
    const MultiArray h = zeros({3});
    LFM3AudioInputs inputs({{"x", x}, {"h", h}});
    EXPECT_EQ(inputs.featureNames(), (std::set<std::string, std::less<>>{"h", "x"}));
    const MultiArray other = zeros({2});
    inputs.set(other, "x");
    // The same address shows that the array given to `set` is held itself, not as a copy, and that
    // it replaced the earlier one.
    EXPECT_EQ(inputs.featureValue("x")->data(), other.data());
    EXPECT_EQ(inputs.featureNames().size(), 2u);
    EXPECT_EQ(inputs.featureValue("y"), nullptr);

    const FunctionDescription description{
        "f",
        "f",
        {FeatureDescription("a", DataType::float32, {2, 3}), FeatureDescription("n", DataType::int32, {1})},
        {FeatureDescription("h", DataType::float16, {}), FeatureDescription("o", DataType::float16, {4})}};
    const LFM3Tensors in = zeroInputs(description);
    // An input described as float32 is still created as float16, while int32 keeps its type.
    EXPECT_EQ(in.at("a").data_type(), DataType::float16);
    EXPECT_EQ(in.at("a").shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(in.at("n").data_type(), DataType::int32);
    const auto out = zeroOutputs(description);
    // One output without a shape fails the whole call, although `o` is well described.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), LFM3AudioError::invalidModel("output h has no static shape"));

    const MultiArray half = zeros({2, 2});
    // 65504 is the largest finite half float. One third has no exact form and rounds to 1365 /
    // 4096, the value expected below.
    ASSERT_TRUE(copyHalf(std::vector<float>{1.0f, -2.5f, 65504.0f, 1.0f / 3}, half));
    EXPECT_EQ(half.values(), (std::vector<double>{1.0, -2.5, 65504.0, 0.333251953125}));
    const auto mismatch = copyHalf(std::vector<float>(5), half);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), LFM3AudioError::processingFailed("encoder input size 5 != 4"));
}

TEST(LFM3AudioTensors, EmbeddingTableAndFeedRows) {
    test_support::TemporaryFolder folder("lfm3-embedding");
    constexpr std::int64_t kRows = 5, kWidth = 4;
    std::string bytes;
    // The table counts up from 0 to 19, so row r starts with 4r, and each half float is written
    // low byte first: 20 values, 40 bytes.
    for (std::int64_t i = 0; i < kRows * kWidth; ++i) {
        const std::uint16_t half = model_runtime::float_to_half(static_cast<float>(i));
        bytes += static_cast<char>(half & 0xFF), bytes += static_cast<char>(half >> 8);
    }
    const auto path = folder.write("embed_tokens.f16.bin", bytes);
    const auto missing = LFM3AudioEmbeddingTable::loadData(folder.path() / "absent.bin", 40);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), LFM3AudioError::modelNotFound("absent.bin"));
    const auto wrong = LFM3AudioEmbeddingTable::loadData(path, 42);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), LFM3AudioError::invalidModel("embed_tokens.f16.bin is 40 bytes, expected 42"));
    const auto data = LFM3AudioEmbeddingTable::loadData(path, 40);
    ASSERT_TRUE(data);
    const LFM3AudioEmbeddingTable table{kRows, kWidth, *data};

    // Decodes only the first value of a row, which is enough to tell rows apart: 16 is row 4, 8 is
    // row 2.
    const auto rowValues = [](const std::vector<std::uint16_t>& out, std::int64_t row) {
        return model_runtime::half_to_float(out[static_cast<std::size_t>(row * kWidth)]);
    };
    std::vector<std::uint16_t> out(4 * kWidth);
    std::int64_t cursor = 0;
    ASSERT_TRUE(writeRows(LFM3AudioFeed::tokenIds({4, 0}), 0, 2, table, out.data(), 4, cursor));
    EXPECT_EQ(rowValues(out, 0), 16.0f);  // the last row
    EXPECT_EQ(rowValues(out, 1), 0.0f);
    // Valid ids are 0 to 4, so 5 is the first one past the table.
    const auto outOfRange = writeRows(LFM3AudioFeed::tokenIds({5}), 0, 1, table, out.data(), 4, cursor);
    ASSERT_FALSE(outOfRange);
    EXPECT_EQ(outOfRange.error(), LFM3AudioError::processingFailed("token id 5 out of range"));
    // Five rows asked for with room for four: the capacity is checked against the count.
    const auto tooMany = writeRows(LFM3AudioFeed::tokenIds({1, 1, 1, 1, 1}), 0, 5, table, out.data(), 4, cursor);
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().kind, LFM3AudioError::Kind::invalidModel);
    // The feed holds two rows, and two starting at row 1 would read one past its end.
    const auto overflow = writeRows(LFM3AudioFeed::embeddingRows(std::vector<std::uint16_t>(2 * kWidth)), 1, 2, table,
                                    out.data(), 4, cursor);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), LFM3AudioError::processingFailed("row overflow"));

    // Three placeholders, two audio rows, fed over two chunks: the cursor carries, the third placeholder fails.
    auto audio = std::make_shared<std::vector<std::uint16_t>>(2 * kWidth);
    (*audio)[0] = model_runtime::float_to_half(100.0f);
    (*audio)[kWidth] = model_runtime::float_to_half(200.0f);
    const LFM3AudioFeed feed = LFM3AudioFeed::tokenIdsWithAudio({1, -7, -7, 2, -7}, audio, -7);
    EXPECT_EQ(feed.rowCount(kWidth), 5);
    // The cursor counts the audio rows used so far. The caller owns it, so it must start at 0 for
    // a new feed and be kept between chunks of the same one.
    cursor = 0;
    ASSERT_TRUE(writeRows(feed, 0, 2, table, out.data(), 4, cursor));
    EXPECT_EQ(rowValues(out, 1), 100.0f);
    // This chunk is a placeholder and then id 2: the placeholder takes the second audio row,
    // because the cursor already stands at 1.
    ASSERT_TRUE(writeRows(feed, 2, 2, table, out.data(), 4, cursor));
    EXPECT_EQ(rowValues(out, 0), 200.0f);
    EXPECT_EQ(rowValues(out, 1), 8.0f);
    const auto exhausted = writeRows(feed, 4, 1, table, out.data(), 4, cursor);
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error(), LFM3AudioError::processingFailed("more placeholders than audio rows"));
    // The failed chunk leaves the cursor at the number of rows actually used.
    EXPECT_EQ(cursor, 2);
}

}  // namespace
}  // namespace lfm3_front_end_test
}  // namespace tessary::brenvale
