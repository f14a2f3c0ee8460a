// Sound and picture of real recordings stay together through a composition: a clip that flashes and beeps on
// every second, with the sound phones write (AAC), MP3 in MP4 and PCM, played whole and cut at 20 places. Each
// beep's samples must be the source's own samples (as FFmpeg's command line decodes the file) at exactly the
// place the plan gives, and its flash on exactly that frame.
#include "TessaryMedia/composition/media_composer.hpp"

#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/testing/flash_beep_plan.hpp"
#include "TessaryMedia/testing/test_media.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessary::media {
namespace {

using testing::TestFolder;

class CompositionSync : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)testing::gui_application();
        folder = new TestFolder();
        ASSERT_TRUE(testing::make_flash_beep_movie(*folder / "aac.mp4", 21, {"-c:a", "aac"}));
        ASSERT_TRUE(testing::make_flash_beep_movie(*folder / "mp3.mp4", 21, {"-c:a", "libmp3lame"}));
        ASSERT_TRUE(testing::make_flash_beep_movie(*folder / "pcm.mov", 21, {"-c:a", "pcm_s16le"}));
    }
    static void TearDownTestSuite() { delete folder; }

    static inline TestFolder* folder = nullptr;
};

TEST_F(CompositionSync, EveryBeepIsTheSourcesOwnSoundOnItsSampleAndItsFlashOnItsFrame) {
    for (const char* file : {"aac.mp4", "mp3.mp4", "pcm.mov"}) {
        const auto reference = testing::decoded_sound(*folder / file);
        ASSERT_GE(reference.size(), 2u * 21u * 48000u) << file;
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(std::string(file) + (cut ? ", cut at 20 places" : ", whole"));
            const auto made = testing::flash_beep_plan(*folder / file, cut);
            ASSERT_FALSE(made.beeps.empty());
            auto composition = MediaComposer().prepare(made.plan, std::nullopt);
            ASSERT_TRUE(composition) << composition.error().message;
            const std::int64_t total = (*composition)->timing().audioSampleCount;
            CompositionAudioReader audio((*composition)->asset(), (*composition)->audioMix());
            // Read as an export does, in chunks of a tenth of a second.
            std::vector<float> mix;
            for (std::int64_t at = 0; at < total; at += 4800) {
                auto chunk = audio.read(at, std::min<std::int64_t>(4800, total - at));
                ASSERT_TRUE(chunk) << chunk.error().message;
                mix.insert(mix.end(), chunk->begin(), chunk->end());
            }
            float peak = 0;
            for (float sample : mix) peak = std::max(peak, std::abs(sample));
            EXPECT_LT(peak, 1.0f);
            for (const auto& beep : made.beeps) {
                SCOPED_TRACE("the beep of second " + std::to_string(beep.sourceSecond));
                // From 0.1 s before the beep (within its span) to its end.
                const std::int64_t before = std::min<std::int64_t>(beep.sample, 4800);
                for (std::int64_t i = -before; i < 4800; ++i) {
                    const std::size_t at = std::size_t(beep.sample + i) * 2;
                    const std::size_t from = std::size_t(beep.sourceSecond * 48000 + i) * 2;
                    ASSERT_NEAR(mix[at], reference[from], 1e-6) << "sample " << i << " from the beep";
                    ASSERT_NEAR(mix[at + 1], reference[from + 1], 1e-6) << "sample " << i << " from the beep";
                }
                EXPECT_EQ(testing::first_sample_over(mix, 0.2f, beep.sample - before), beep.sample);
                const auto flash = (*composition)->frame(model::MediaTime::create(beep.frame, 30).value());
                ASSERT_TRUE(flash) << flash.error().message;
                EXPECT_GT(qGray(flash->image.pixel(540, 540)), 200) << "frame " << beep.frame;
                if (beep.frame > 0) {
                    const auto dark = (*composition)->frame(model::MediaTime::create(beep.frame - 1, 30).value());
                    ASSERT_TRUE(dark) << dark.error().message;
                    EXPECT_LT(qGray(dark->image.pixel(540, 540)), 50) << "frame " << beep.frame - 1;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tessary::media
