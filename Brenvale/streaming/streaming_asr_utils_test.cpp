// Chunk geometries and the shared steps of the streaming engines.
#include "Brenvale/streaming/streaming_asr_utils.hpp"
#include "Brenvale/streaming/streaming_chunk_size.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace tessary::brenvale {
namespace {

// The table repeats each geometry as literals, so an edit to one column of the implementation's
// rows fails here. The enumerators and rows have to stay in the same order for this to pass.
TEST(StreamingChunkSize, Geometries) {
    struct Case {
        StreamingChunkSize size;
        std::int64_t chunk, shift, mel, valid, cache, duration;
        const char* folder;
    };
    // Columns follow Case: chunk, shift, mel frames, valid frames, cache, duration, folder. The
    // middle row's folder says 320 but its duration is 630, since 10080 samples at 16 samples per
    // millisecond last 630 ms.
    const Case cases[] = {{StreamingChunkSize::ms160, 2560, 1280, 17, 2, 16, 160, "160ms"},
                          {StreamingChunkSize::ms320, 10080, 5120, 64, 4, 9, 630, "320ms"},
                          {StreamingChunkSize::ms1280, 20480, 20480, 129, 16, 16, 1280, "1280ms"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(chunkSamples(c.size), c.chunk);
        EXPECT_EQ(shiftSamples(c.size), c.shift);
        EXPECT_EQ(melFrames(c.size), c.mel);
        // Ties the mel count to the chunk length: 10080 / 160 + 1 = 64.
        EXPECT_EQ(melFrames(c.size), c.chunk / 160 + 1);
        EXPECT_EQ(validOutputLen(c.size), c.valid);
        EXPECT_EQ(preCacheSize(c.size), c.cache);
        EXPECT_EQ(durationMs(c.size), c.duration);
        EXPECT_EQ(modelSubdirectory(c.size), c.folder);
    }
}

// Samples 1, 2, 3, ... so that each chunk shows where it was taken.
std::vector<float> counting(std::size_t count) {
    // Starting at 1 keeps zero out of the data, so a zero in a chunk can only be padding.
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 1.0F);
    return samples;
}

// Records where each chunk starts and how many of its samples are real, then checks that a failure
// leaves the right samples behind.
TEST(StreamingAsrUtils, TheRestIsFlushedWithoutLosingSamples) {
    struct Case {
        const char* name;
        std::size_t buffered;
        std::int64_t chunk;
        std::int64_t shift;
        // (first sample, real samples) of each chunk processed; the rest of each chunk is zero
        std::vector<std::pair<float, std::size_t>> chunks;
    };
    // In the overlapping case 3000 samples lose 1280 per chunk: the second chunk starts at 1281
    // with 1720 real samples, the third at 2561 with 440, and then nothing is left.
    const Case cases[] = {
        {"nothing buffered", 0, 2560, 1280, {}},
        {"a short tail is padded", 100, 2560, 1280, {{1, 100}}},
        {"a tail of 3000 in 1280 ms chunks", 3000, 20480, 20480, {{1, 3000}}},
        // Every sample beyond the first chunk is processed too, at the shift.
        {"more than a chunk, no overlap", 45000, 20480, 20480, {{1, 20480}, {20481, 20480}, {40961, 4040}}},
        {"overlapping chunks consume a shift each", 3000, 2560, 1280, {{1, 2560}, {1281, 1720}, {2561, 440}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> buffer = counting(c.buffered);
        std::vector<std::pair<float, std::size_t>> seen;
        auto flushed = StreamingAsrUtils::processRemainingAudio(
            buffer, c.chunk, c.shift, [&](const std::vector<float>& chunk) -> AsrResult<void> {
                EXPECT_EQ(static_cast<std::int64_t>(chunk.size()), c.chunk);
                const auto real =
                    static_cast<std::size_t>(std::ranges::count_if(chunk, [](float s) { return s != 0; }));
                // The first value names the chunk's position in the buffer, because sample n holds
                // the value n.
                seen.emplace_back(chunk.front(), real);
                return {};
            });
        ASSERT_TRUE(flushed);
        // The result is false only for the case with nothing buffered, where the callback never
        // runs.
        EXPECT_EQ(*flushed, !c.chunks.empty());
        EXPECT_EQ(seen, c.chunks);
        EXPECT_TRUE(buffer.empty());
    }
    // A failing chunk keeps what it did not consume, unpadded.
    std::vector<float> buffer = counting(3000);
    // The first call succeeds and consumes 1280 samples. The second gets the remaining 1720 padded
    // to 2560 and fails, so the buffer must hold exactly those 1720.
    int calls = 0;
    auto failed = StreamingAsrUtils::processRemainingAudio(buffer, 2560, 1280, [&](const std::vector<float>&) {
        return ++calls == 2 ? AsrResult<void>(std::unexpected(ASRError::processingFailed("x"))) : AsrResult<void>();
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ASRError::Kind::processingFailed);
    const std::vector<float> all = counting(3000);
    EXPECT_EQ(buffer, std::vector<float>(all.begin() + 1280, all.end()));
}

TEST(StreamingAsrUtils, SamplesStateAndText) {
    std::vector<float> samples{0.5F};
    const AudioConverter converter;
    // The input is already 16 kHz mono, so its two values arrive unchanged behind the sample that
    // was there.
    ASSERT_TRUE(StreamingAsrUtils::appendAudio(PcmBuffer{16000, 1, 2, {{0.25F, -0.25F}}}, converter, samples));
    EXPECT_EQ(samples, (std::vector<float>{0.5F, 0.25F, -0.25F}));
    // Three channels are announced but no sample data is given; the conversion fails and the three
    // samples stay.
    EXPECT_FALSE(StreamingAsrUtils::appendAudio(PcmBuffer{16000, 3, 2, {}}, converter, samples));
    EXPECT_EQ(samples.size(), 3u);

    std::vector<std::int64_t> tokens{1, 2};
    int chunks = 4;
    StreamingAsrUtils::resetSharedState(samples, tokens, chunks);
    EXPECT_TRUE(samples.empty());
    EXPECT_TRUE(tokens.empty());
    EXPECT_EQ(chunks, 0);

    const test_support::TemporaryFolder folder("streaming-utils");
    folder.write("vocab.json", R"({"1": "\u2581he", "2": "llo", "3": "\u2581world"})");
    const auto tokenizer = Tokenizer::load(folder.path() / "vocab.json");
    ASSERT_TRUE(tokenizer);
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({1, 2, 3}, *tokenizer), "hello world");
    // Id 99 has no entry and is skipped, so the pieces on either side join without a space.
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({1, 99, 2}, *tokenizer), "hello");
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({}, *tokenizer), "");
}

}  // namespace
}  // namespace tessary::brenvale
