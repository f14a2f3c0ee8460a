/*
 * Checks `AudioStream` against sample positions and times worked out by hand. Much of the input
 * counts upward, so the first value of a chunk tells where it was cut, and its start time can be
 * held against that place. The shared helper makes streams of one-second chunks at 16,000 Hz that
 * begin at stream time 10.0, so 8,000 samples move the time on by 0.5. Each test builds its own
 * streams, so the tests share no state and may run in any order.
 */
#include "Brenvale/audio/audio_stream.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace tessary::brenvale {
namespace {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

// Samples counting up from `first`, so a chunk shows where it was cut.
std::vector<float> counting_samples(std::size_t count, float first = 1) {
    std::vector<float> samples(count);
    // The values are floats, which count exactly up to 2^24; the 48,000 reached here stays far
    // below that.
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

std::unique_ptr<AudioStream> makeStream(Startup startup, Chunking chunking = Chunking::useFixedSkip,
                                        std::optional<double> skip = 0.5, std::optional<double> capacity = {}) {
    // Without a capacity the buffer holds duration plus skip, here 1.5 s or 24,000 samples, so a
    // test that stores more at once has to pass its own.
    auto stream = AudioStream::create(1.0, skip, 10.0, chunking, startup, 16000, capacity);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed creation is
    // recorded here and `value()` then throws.
    EXPECT_TRUE(stream);
    return std::move(stream).value();
}

TEST(AudioStream, RefusesGeometriesItCannotCut) {
    struct Case {
        const char* name;
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        double rate;
        AudioStreamError::Kind kind;
    };
    // At 16,000 Hz, 0.00001 s is 0.16 of a sample, and a 0.75 s buffer holds 12,000 samples
    // against a chunk of 16,000. The duration 1e300 is finite, but its sample count does not fit a
    // 64-bit integer.
    const Case cases[] = {
        {"a chunk below one sample", 0.00001, {}, {}, 16000, AudioStreamError::Kind::invalidChunkDuration},
        {"a skip longer than the chunk", 1.0, 1.5, {}, 16000, AudioStreamError::Kind::invalidChunkSkip},
        {"a skip below one sample", 1.0, 0.00001, {}, 16000, AudioStreamError::Kind::invalidChunkSkip},
        {"a buffer shorter than a chunk", 1.0, 0.5, 0.75, 16000, AudioStreamError::Kind::bufferTooSmall},
        {"no rate", 1.0, {}, {}, 0, AudioStreamError::Kind::invalidSampleRate},
        {"a duration past any count", 1e300, {}, {}, 16000, AudioStreamError::Kind::invalidChunkDuration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stream = AudioStream::create(c.duration, c.skip, 0, Chunking::useFixedSkip,
                                                Startup::waitForFullChunk, c.rate, c.capacity);
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error().kind, c.kind);
    }
    // With no skip given, chunks lie end to end, hence an overlap of 0.
    const auto defaults = AudioStream::create(1.0);
    ASSERT_TRUE(defaults);
    EXPECT_EQ((*defaults)->chunkSize(), 16000);
    EXPECT_EQ((*defaults)->skipSize(), 16000);
    EXPECT_EQ((*defaults)->overlapSize(), 0);
}

TEST(AudioStream, StartupStrategiesCutOverlappingChunks) {
    struct Expected {
        std::size_t length;
        double start;
        float firstSample;
    };
    struct Case {
        const char* name;
        Startup startup;
        std::vector<std::size_t> writes;
        std::vector<Expected> chunks;
    };
    // Skip is 8,000 samples, so a full chunk shares its second half with the next one. A silent
    // start puts the first chunk at 9.5, half a second before the stream begins, and the first
    // 8,000 samples complete it. Ramping up emits a short chunk first and then a full one from the
    // same start, 10.0, before the skip applies.
    const Case cases[] = {
        {"wait for a full chunk", Startup::waitForFullChunk, {16000, 8000}, {{16000, 10.0, 1}, {16000, 10.5, 8001}}},
        {"start silent", Startup::startSilent, {8000, 8000}, {{16000, 9.5, 0}, {16000, 10.0, 1}}},
        {"ramp up",
         Startup::rampUpChunkSize,
         {8000, 8000, 8000},
         {{8000, 10.0, 1}, {16000, 10.0, 1}, {16000, 10.5, 8001}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = makeStream(c.startup);
        std::vector<AudioStream::Chunk> got;
        // Carried across the writes of a case, so the numbering runs on and 8001 is the first
        // sample of the second half second.
        float next = 1;
        for (std::size_t count : c.writes) {
            const std::vector<float> samples = counting_samples(count, next);
            next += static_cast<float>(count);
            // Chunks are drained after each write, so the list holds them in the order in which
            // the writes made them ready.
            ASSERT_TRUE(stream->write(samples));
            while (auto chunk = stream->readChunkIfAvailable()) got.push_back(std::move(*chunk));
        }
        ASSERT_EQ(got.size(), c.chunks.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].chunk.size(), c.chunks[i].length);
            EXPECT_DOUBLE_EQ(got[i].chunkStartTime, c.chunks[i].start);
            EXPECT_EQ(got[i].chunk.front(), c.chunks[i].firstSample);
        }
        // The overlap kept for the next chunk stays buffered, but 8,000 samples are not enough for
        // another.
        EXPECT_FALSE(stream->hasNewChunk());
    }
    // Silent start: the first chunk is 8,000 zeros, then the samples.
    auto silent = makeStream(Startup::startSilent);
    ASSERT_TRUE(silent->write(counting_samples(8000)));
    const auto first = silent->readChunkIfAvailable();
    EXPECT_EQ(first->chunk[7999], 0.0f);
    EXPECT_EQ(first->chunk[8000], 1.0f);
}

TEST(AudioStream, MostRecentSamplesAndTimedWrites) {
    // The most recent second of three written at once; the buffer start moved on by the two dropped.
    auto recent = makeStream(Startup::waitForFullChunk, Chunking::useMostRecent, 1.0, 2.0);
    // 48,000 samples exceed the 32,000 the buffer can hold, so the stream has to drop the oldest
    // and still keep its times right: 10 + 32000 / 16000 = 12.
    ASSERT_TRUE(recent->write(counting_samples(48000)));
    EXPECT_DOUBLE_EQ(recent->bufferStartTime(), 12.0);
    const auto last = recent->readChunkIfAvailable();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->chunk.front(), 32001.0f);
    EXPECT_EQ(last->chunk.back(), 48000.0f);
    EXPECT_DOUBLE_EQ(last->chunkStartTime, 12.0);

    struct Case {
        const char* name;
        double secondWriteEnd;  // the time stamped on 4,000 samples of value -1 after 8,000 untimed ones
        std::vector<std::pair<std::size_t, float>> probes;
        bool chunkReady;
    };
    // The stamp is the end of the second write, so its first sample lies 0.25 s earlier. End 11.0
    // puts it at index 12,000, leaving 4,000 zeros after the 8,000 buffered samples. End 10.5 puts
    // it at index 4,000, over the second half of them. End 9.5 lies before the buffer's start at
    // 10.0.
    const Case cases[] = {
        {"a late stamp inserts silence",
         10.0 + (8000 + 4000 + 4000) / 16000.0,
         {{7999, 8000}, {8000, 0}, {11999, 0}, {12000, -1}, {15999, -1}},
         true},
        {"an early stamp overwrites the newest samples", 10.0 + 8000 / 16000.0, {{3999, 4000}, {4000, -1}}, false},
        {"a stamp before the buffer restarts it", 10.0 - 0.5, {{0, -1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = makeStream(Startup::waitForFullChunk, Chunking::useFixedSkip, 0.5, 2.0);
        ASSERT_TRUE(stream->write(counting_samples(8000)));
        ASSERT_TRUE(stream->write(std::vector<float>(4000, -1.0f), c.secondWriteEnd));
        ASSERT_EQ(stream->hasNewChunk(), c.chunkReady);
        // Tops up the two cases that are still short of a chunk. The late stamp already holds
        // 16,000 samples, so this fills the 32,000 capacity exactly and nothing is dropped before
        // the probes.
        ASSERT_TRUE(stream->write(std::vector<float>(16000, 5.0f)));
        const auto chunk = stream->readChunkIfAvailable();
        ASSERT_TRUE(chunk);
        for (const auto& [index, value] : c.probes) EXPECT_EQ(chunk->chunk[index], value) << index;
    }
    // The first write stamped with the stream's start moves the buffer start back by its length.
    auto stamped = makeStream(Startup::waitForFullChunk);
    ASSERT_TRUE(stamped->write(counting_samples(4000), 10.0));
    EXPECT_DOUBLE_EQ(stamped->bufferStartTime(), 9.75);
    // An infinite time has no sample index, so the write must fail rather than move the buffer.
    EXPECT_FALSE(stamped->write(counting_samples(1), std::numeric_limits<double>::infinity()));
}

TEST(AudioStream, BoundHandlersGetEveryChunkAndMayFailOrUnbind) {
    auto stream = makeStream(Startup::rampUpChunkSize, Chunking::useFixedSkip, 0.5, 2.0);
    std::vector<double> starts;
    int calls = 0;
    stream->bind([&](std::vector<float> chunk, double start) -> std::expected<void, std::string> {
        starts.push_back(start);
        EXPECT_FALSE(chunk.empty());
        // Failing on the second call, not the first, shows that the write stops delivering midway.
        if (++calls == 2) return std::unexpected(std::string("full"));
        return {};
    });
    ASSERT_TRUE(stream->write(std::vector<float>{}));  // nothing written, nothing delivered
    EXPECT_EQ(calls, 0);
    // Three chunks become ready in one write; the handler fails on the second, which is consumed anyway.
    const auto failed = stream->write(counting_samples(32000));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, AudioStreamError::Kind::handlerFailed);
    EXPECT_EQ(failed.error().errorDescription(), "The audio stream's chunk handler failed: full");
    // Both starts are 10.0 because the short ramp-up chunk and the first full chunk begin at the
    // same sample.
    EXPECT_EQ(starts, (std::vector<double>{10.0, 10.0}));
    // The handler is still bound; a chunk it was not given can be pulled all the same, and 10.5
    // shows that the failed one does not come back.
    const auto third = stream->readChunkIfAvailable();
    ASSERT_TRUE(third);
    EXPECT_DOUBLE_EQ(third->chunkStartTime, 10.5);

    // A handler that unbinds itself ends the delivery after its chunk.
    stream->bind([&](std::vector<float>, double start) -> std::expected<void, std::string> {
        starts.push_back(start);
        // This calls back into the stream during delivery, which works because handlers run
        // outside its lock.
        stream->unbind();
        return {};
    });
    ASSERT_TRUE(stream->write(counting_samples(16000)));
    EXPECT_EQ(starts.size(), 3u);
    // What was left after the unbinding stays buffered for a later read.
    EXPECT_TRUE(stream->hasNewChunk());

    // A decoded buffer at another rate is converted before it is stored.
    const PcmBuffer stereo{32000, 2, 32000, {std::vector<float>(32000, 0.5f), std::vector<float>(32000, -0.5f)}};
    auto converted = makeStream(Startup::waitForFullChunk);
    // One second at 32,000 Hz becomes the 16,000 samples of exactly one chunk, and the channels of
    // 0.5 and -0.5 average to 0.
    ASSERT_TRUE(converted->write(stereo));
    const auto chunk = converted->readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_NEAR(chunk->chunk[8000], 0.0f, 1e-6);
}

}  // namespace
}  // namespace tessary::brenvale
