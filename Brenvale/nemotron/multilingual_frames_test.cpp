// The multilingual engine's copy steps and the drain of a hit frame: the mel window and cache cut from a chunk's
// mel frames, the frame slices of the encoder outputs at every projection width, and the speculative decode's
// drain where a chunk, and the stream, end on the hit frame.
#include "Brenvale/nemotron/detail/multilingual_state.hpp"
#include "Brenvale/nemotron/streaming_nemotron_multilingual_asr_manager.hpp"
#include "Brenvale/nemotron/testing/multilingual_packs.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tessary::brenvale {
// Apart from the helpers of the engine's other test files, with which it shares unity batches.
namespace multilingual_frames_test {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::MultiArray;
using testing::kToneA;
using testing::kToneB;
using testing::kToneC;
using testing::multilingualFrames;
using testing::toneWord;
using Engine = StreamingNemotronMultilingualAsrManager;

// Element (0, f, j) of a [1, F, N] float32 array is 1000 f + j + 1 (never 0, so a zero column shows); with
// `padding`, every row lies `padding` elements further than the dense stride, as an output of a padded model.
MultiArray numbered(std::int64_t rows, std::int64_t columns, std::int64_t padding, std::vector<float>& memory) {
    const std::int64_t stride = columns + padding;
    memory.assign(static_cast<std::size_t>(rows * stride), -1.0F);
    for (std::int64_t f = 0; f < rows; ++f)
        for (std::int64_t j = 0; j < columns; ++j)
            memory[static_cast<std::size_t>(f * stride + j)] = static_cast<float>(1000 * f + j + 1);
    return MultiArray::over(memory.data(), memory.size(), {1, rows, columns}, {rows * stride, stride, 1},
                            DataType::float32)
        .value();
}

float at(const MultiArray& array, std::int64_t f, std::int64_t j) {
    return static_cast<float>(array.value(f * array.shape()[2] + j));
}

TEST(MultilingualMelWindow, TheCacheThenTheChunkThenZeros) {
    // Window of 65 frames with a cache of 9, 4 features; the chunk's frame j lands in column 9 + j.
    struct Case {
        const char* name;
        std::int64_t frames;
        std::int64_t padding;
        bool cache;
        std::int64_t lastChunkColumn;  // one past the last column the chunk fills
    };
    const Case cases[] = {
        {"a full chunk at the stream's start", 56, 0, false, 65},
        {"a short chunk leaves zeros at the end", 40, 0, false, 49},
        {"a long chunk gives only its first 56 frames", 70, 0, false, 65},
        {"a cache from the chunk before", 56, 0, true, 65},
        {"a source of padded rows", 56, 3, true, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> melMemory;
        const MultiArray mel = numbered(4, c.frames, c.padding, melMemory);
        std::vector<float> cacheMemory;
        std::optional<MultiArray> cache;
        if (c.cache) cache = numbered(4, 9, c.padding, cacheMemory);
        const MultiArray window = multilingual::makeEncoderMelInput(cache, mel, 65, 4, 9);
        ASSERT_EQ(window.shape(), (std::vector<std::int64_t>{1, 4, 65}));
        for (std::int64_t f = 0; f < 4; ++f) {
            for (std::int64_t j = 0; j < 65; ++j) {
                const float want = j < 9                   ? (c.cache ? static_cast<float>(1000 * f + j + 1) : 0.0F)
                                   : j < c.lastChunkColumn ? static_cast<float>(1000 * f + (j - 9) + 1)
                                                           : 0.0F;
                ASSERT_EQ(at(window, f, j), want) << "feature " << f << ", column " << j;
            }
        }
    }

    // The next cache is the last 9 columns, or all of fewer; read through the strides.
    struct CacheCase {
        std::int64_t frames;
        std::int64_t padding;
        std::int64_t first;  // the source column of the cache's column 0
        std::int64_t kept;
    };
    for (const CacheCase& c : {CacheCase{65, 0, 56, 9}, CacheCase{5, 0, 0, 5}, CacheCase{65, 7, 56, 9}}) {
        SCOPED_TRACE(c.frames);
        std::vector<float> memory;
        const MultiArray cache = multilingual::makeMelCache(numbered(4, c.frames, c.padding, memory), 4, 9);
        ASSERT_EQ(cache.shape(), (std::vector<std::int64_t>{1, 4, c.kept}));
        for (std::int64_t f = 0; f < 4; ++f)
            for (std::int64_t j = 0; j < c.kept; ++j)
                ASSERT_EQ(at(cache, f, j), static_cast<float>(1000 * f + c.first + j + 1));
    }
}

TEST(MultilingualFrameSlices, EveryWidthIsCopiedWholeIntoAnArrayOfItsOwn) {
    // The engine's step buffers hold 640 projected values and D encoder values: a slice of that width is
    // written into the buffer, any other width into a fresh array of its own, never past either.
    for (const std::int64_t width : {2, 320, 640, 1000}) {
        SCOPED_TRACE(width);
        const MultiArray buffer = MultiArray::make({1, 1, 640}, DataType::float32);
        // "encoder_proj" is [1, T, P]: frame t is row t (here numbered as [1, T = 5, P] with padded rows).
        std::vector<float> projectionMemory;
        const MultiArray projection = numbered(5, width, 4, projectionMemory);
        const MultiArray row = multilingual::rowSlice(projection, 3, buffer);
        ASSERT_EQ(row.shape(), (std::vector<std::int64_t>{1, 1, width}));
        EXPECT_EQ(row.data() == buffer.data(), width == 640);
        for (std::int64_t i = 0; i < width; ++i) ASSERT_EQ(row.value(i), 3000 + i + 1);
        if (width != 640) {
            EXPECT_EQ(buffer.value(0), 0.0) << "the buffer is left alone";
        }

        // "encoded" is [1, D, T]: frame t is column t.
        const MultiArray columnBuffer = MultiArray::make({1, 640, 1}, DataType::float32);
        std::vector<float> encodedMemory;
        const MultiArray encoded = numbered(width, 6, 2, encodedMemory);
        const MultiArray column = multilingual::columnSlice(encoded, 4, columnBuffer);
        ASSERT_EQ(column.shape(), (std::vector<std::int64_t>{1, width, 1}));
        EXPECT_EQ(column.data() == columnBuffer.data(), width == 640);
        for (std::int64_t i = 0; i < width; ++i) ASSERT_EQ(column.value(i), 1000 * i + 4 + 1);
        const MultiArray first = multilingual::firstColumn(encoded);
        for (std::int64_t i = 0; i < width; ++i) ASSERT_EQ(first.value(i), 1000 * i + 1);
        // Without a buffer every slice is fresh.
        EXPECT_EQ(multilingual::rowSlice(projection, 0, std::nullopt).value(width - 1), width);
    }
}

struct Outcome {
    std::string text;
    std::vector<TokenTiming> timings;
    Engine::Statistics statistics;
};

Outcome decode(const fs::path& folder, const std::vector<float>& samples, bool appendOnly) {
    Engine engine;
    const auto loaded = engine.loadModels(folder);
    EXPECT_TRUE(loaded) << loaded.error().errorDescription();
    if (appendOnly) {
        const auto length = static_cast<std::int64_t>(samples.size());
        EXPECT_TRUE(engine.appendAudio(PcmBuffer{16000, 1, length, {samples}}));
    } else {
        EXPECT_TRUE(engine.process(samples));
    }
    auto finished = engine.finishWithTokenTimings();
    EXPECT_TRUE(finished) << finished.error().errorDescription();
    if (!finished) return {};
    return {finished->text, finished->timings, engine.statistics()};
}

class MultilingualFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = std::make_unique<test_support::TemporaryFolder>("nemotron-multilingual-frames");
        testing::writeMultilingualFolder(s_root->path() / "bare", {.decoder = true, .joint = true});
        for (const int width : {2, 320, 640, 1000})
            testing::writeMultilingualFolder(s_root->path() / ("projected-" + std::to_string(width)),
                                             {.decoder = true,
                                              .joint = true,
                                              .decoderJointNoEncProj = true,
                                              .batched = true,
                                              .projectionWidth = width});
        testing::writeMultilingualFolder(s_root->path() / "speculative",
                                         {.decoder = true, .joint = true, .batched = true});
        testing::writeMultilingualFolder(s_root->path() / "speculative-half",
                                         {.decoder = true, .joint = true, .batched = true, .halfLogits = true});
    }
    static void TearDownTestSuite() { s_root.reset(); }
    static fs::path folder(const std::string& name) { return s_root->path() / name; }
    static std::unique_ptr<test_support::TemporaryFolder> s_root;
};
std::unique_ptr<test_support::TemporaryFolder> MultilingualFrames::s_root;

TEST_F(MultilingualFrames, EveryProjectionWidthDecodesAsTheBareArrangement) {
    // Words in two chunks, one on a chunk's last frame. The projected step model reads each frame's row of
    // the projection whatever its width; only a width of 640 can feed the batched joint, so the others leave
    // the speculative scan for the frame loop.
    const std::vector<float> samples = multilingualFrames({kToneA, 0, 0, kToneB, 0, kToneC, 0, 0});
    const Outcome reference = decode(folder("bare"), samples, false);
    ASSERT_EQ(reference.text, toneWord(kToneA) + " " + toneWord(kToneB) + " " + toneWord(kToneC));
    for (const int width : {2, 320, 640, 1000}) {
        SCOPED_TRACE(width);
        const Outcome outcome = decode(folder("projected-" + std::to_string(width)), samples, false);
        EXPECT_EQ(outcome.text, reference.text);
        EXPECT_EQ(outcome.timings, reference.timings);
        EXPECT_EQ(outcome.statistics.specWindowsTotal > 0, width == 640);
    }
}

TEST_F(MultilingualFrames, TheDrainEndsOnTheHitFrameWhereAChunkAndTheStreamEnd) {
    // Two whole chunks and half of a third, appended and left to finish: finish decodes every whole chunk,
    // then the padded rest. Hits on the last frame of the first chunk (frame 3), on the first frame of the
    // second (frame 4) and on the last frame of the stream's audio (frame 9): each drain takes one step (the
    // frame's next symbol is blank) and the decode goes on at the next window, or ends with the chunk.
    const std::vector<float> samples = multilingualFrames({0, 0, 0, kToneA, kToneB, 0, 0, 0, 0, kToneC});
    const std::string text = toneWord(kToneA) + " " + toneWord(kToneB) + " " + toneWord(kToneC);
    const Outcome reference = decode(folder("bare"), samples, true);
    ASSERT_EQ(reference.text, text);
    ASSERT_EQ(reference.timings.size(), 3u);
    for (const auto& [index, frame] : {std::pair{0, 3}, std::pair{1, 4}, std::pair{2, 9}})
        EXPECT_NEAR(reference.timings[static_cast<std::size_t>(index)].startTime, frame * 0.08, 1e-9);
    for (const char* name : {"speculative", "speculative-half", "projected-640"}) {
        for (const bool appendOnly : {true, false}) {
            SCOPED_TRACE(std::string(name) + (appendOnly ? ", appended" : ", processed"));
            const Outcome outcome = decode(folder(name), samples, appendOnly);
            EXPECT_EQ(outcome.text, text);
            EXPECT_EQ(outcome.timings, reference.timings);
            const Engine::Statistics& s = outcome.statistics;
            EXPECT_EQ(s.chunkCount, 3);
            EXPECT_EQ(s.specWindowsHitNonBlank, 3);
            // Chunk 1: its one window hits on its last frame, so nothing follows it. Chunk 2: the hit on its
            // first frame, then one window of the three frames after it. Chunk 3: the hit on frame 1.
            EXPECT_EQ(s.specWindowsTotal, 5);
            EXPECT_EQ(s.specWindowsAllBlank, 2);
        }
    }
}

}  // namespace
}  // namespace multilingual_frames_test
}  // namespace tessary::brenvale
