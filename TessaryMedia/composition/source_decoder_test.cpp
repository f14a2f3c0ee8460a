// The sound of a source read by sample index, against FFmpeg's own command line decoding the whole stream from its
// start: sources as cameras, phones and editors write them (AAC with its priming packet, MP3 in MP4, a stream copy
// whose edit list starts inside a packet, 44.1 kHz mono) beside PCM, read from the start and after seeks.
#include "TessaryMedia/composition/detail/source_decoder.hpp"

#include "TessaryMedia/testing/test_media.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessary::media {
namespace {

using testing::TestFolder;

class SourceSound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TestFolder();
        ASSERT_TRUE(testing::make_flash_beep_movie(*folder / "aac.mp4", 8, {"-c:a", "aac"}));
        ASSERT_TRUE(testing::make_flash_beep_movie(*folder / "mp3.mp4", 8, {"-c:a", "libmp3lame"}));
        ASSERT_TRUE(testing::make_flash_beep_movie(*folder / "pcm.mov", 8, {"-c:a", "pcm_s16le"}));
        ASSERT_TRUE(testing::make_flash_beep_movie(*folder / "mono44.m4a", 8,
                                                   {"-vn", "-c:a", "aac", "-ac", "1", "-ar", "44100"}));
        // A stream copy from 2.51 s: its edit list starts 0.01 s into an AAC packet.
        ASSERT_TRUE(
            testing::run_tool({"ffmpeg", "-v", "error", "-y", "-ss", "2.51", "-i", (*folder / "aac.mp4").string(), "-c",
                               "copy", (*folder / "copied.mp4").string()}));
    }
    static void TearDownTestSuite() { delete folder; }

    static inline TestFolder* folder = nullptr;
};

TEST_F(SourceSound, EverySampleLiesWhereTheStreamSaysFromTheStartAndAfterEverySeek) {
    // Exactly the samples FFmpeg's command line decodes, also after a seek: AAC's decoder is made afresh at every
    // seek (it keeps a noise generator across a flush), and resampling restarts on the same phase as at the start.
    const char* const files[] = {"aac.mp4", "mp3.mp4", "pcm.mov", "copied.mp4", "mono44.m4a"};
    // Sample positions read in this order: the start, inside the first pre-roll, back, far ahead, back again.
    const std::int64_t seeks[] = {0,      1,     1023,   1024,  1025,   4000, 30000, 0,     96000, 47999,
                                  200000, 12345, 144000, 48000, 240000, 100,  23999, 24000, 24001, 96001};
    constexpr std::int64_t kCount = 3000;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const auto reference = testing::decoded_sound(*folder / file);
        ASSERT_GT(reference.size(), 2u * 200000u);
        int stream = -1;
        {
            auto probe = platform::MovieInput::open(*folder / file, {});
            ASSERT_TRUE(probe);
            stream = av_find_best_stream(probe->format(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        }
        ASSERT_GE(stream, 0);
        auto decoder = AudioStreamDecoder::open(*folder / file, stream, {});
        ASSERT_TRUE(decoder) << decoder.error().message;
        // Read straight through in export-sized chunks first, then at the seek positions.
        std::vector<float> straight;
        for (std::int64_t at = 0; at < 96000; at += 4800) {
            auto chunk = (*decoder)->read(at, 4800);
            ASSERT_TRUE(chunk) << chunk.error().message;
            straight.insert(straight.end(), chunk->begin(), chunk->end());
        }
        for (std::size_t i = 0; i < straight.size(); ++i)
            ASSERT_EQ(straight[i], reference[i]) << "straight read, sample " << i / 2;
        for (const std::int64_t first : seeks) {
            SCOPED_TRACE(first);
            auto samples = (*decoder)->read(first, kCount);
            ASSERT_TRUE(samples) << samples.error().message;
            for (std::int64_t i = 0; i < kCount * 2; ++i)
                ASSERT_EQ((*samples)[std::size_t(i)], reference[std::size_t(first * 2 + i)])
                    << "sample " << first + i / 2;
        }
    }
}

TEST_F(SourceSound, TheFirstBeepStartsOnItsSampleAndNothingClips) {
    // The beep's first sample is a cosine's peak at 0.5: AAC lets at most a little ring before it, but the
    // priming packet must not be lost, or the first frame comes out broken and loud.
    for (const char* file : {"aac.mp4", "mp3.mp4", "pcm.mov"}) {
        SCOPED_TRACE(file);
        auto decoder = AudioStreamDecoder::open(*folder / file, 1, {});
        ASSERT_TRUE(decoder) << decoder.error().message;
        auto start = (*decoder)->read(0, 4800);
        ASSERT_TRUE(start) << start.error().message;
        EXPECT_EQ(testing::first_sample_over(*start, 0.2f), 0);
        float peak = 0;
        for (float sample : *start) peak = std::max(peak, std::abs(sample));
        EXPECT_LT(peak, 0.62f);
    }
}

}  // namespace
}  // namespace tessary::media
