// The multilingual engine under its once-per-process settings, as this program is started (see CMakeLists.txt):
// a silence gate at an RMS of 0.01 with the default hangover of two chunks, and the blank-span rescue off.
#include "Brenvale/nemotron/streaming_nemotron_multilingual_asr_manager.hpp"
#include "Brenvale/nemotron/testing/multilingual_packs.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessary::brenvale {
namespace {

using testing::kToneA;
using testing::kToneB;
using testing::multilingualFrames;
using testing::toneWord;

// The fixture can only check the process environment, not set it up, so a wrong value stops each
// test before any model is loaded.
class MultilingualSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv gives null for an unset variable, so the check below tests each pointer before
        // building a string from it.
        const char* threshold = std::getenv("BRENVALE_VAD_RMS_THRESHOLD");
        const char* rescue = std::getenv("BRENVALE_DISABLE_BLANK_RESCUE");
        ASSERT_TRUE(threshold && std::string(threshold) == "0.01" && rescue && std::string(rescue) == "1")
            << "run through ctest, which sets BRENVALE_VAD_RMS_THRESHOLD=0.01 and BRENVALE_DISABLE_BLANK_RESCUE=1";
        testing::writeMultilingualFolder(m_root.path(), {.decoderJoint = true});
        ASSERT_TRUE(m_engine.loadModels(m_root.path()));
    }
    test_support::TemporaryFolder m_root{"nemotron-settings"};
    // Declared after the folder and so destroyed before it: the model files outlive the engine
    // that loaded them.
    StreamingNemotronMultilingualAsrManager m_engine;
};

TEST_F(MultilingualSettings, QuietChunksAfterTheHangoverAreSkippedWhileTheClockRuns) {
    // Quiet, quiet, quiet, loud, quiet: the second and third are skipped.
    const std::vector<float> samples =
        multilingualFrames({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kToneA, 0, kToneB, 0, 0, 0, 0, 0});
    // Twenty frames at four to a chunk make five chunks; both words fall in the fourth, on frames
    // 12 and 14.
    ASSERT_TRUE(m_engine.process(samples));
    const auto statistics = m_engine.statistics();
    EXPECT_EQ(statistics.chunkCount, 5);
    EXPECT_EQ(statistics.vadSkipCount, 2);
    const auto timings = m_engine.getTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    // Were the two skipped chunks left out of the clock, this word would start at frame 4, or 0.32
    // s, instead of 0.96 s.
    EXPECT_NEAR(timings[0].startTime, 12 * 0.08, 1e-9) << "skipped chunks advance the frame clock";
    EXPECT_NEAR(timings[1].startTime, 14 * 0.08, 1e-9);
    EXPECT_EQ(*m_engine.finish(), toneWord(kToneA) + " " + toneWord(kToneB));
    // Five chunks less the two skipped leave three. The samples fill whole chunks, so finish has
    // no remainder to add to the count.
    EXPECT_EQ(m_engine.lastDecodeStats().processedChunks, 3) << "skipped chunks are not processed";
}

TEST_F(MultilingualSettings, WithoutTheRescueEveryChunkWithTokensPublishesTheWholeText) {
    std::vector<std::string> partials;
    // The lambda holds a reference to a local vector that the engine outlives, so it must not be
    // called once the test body has ended.
    m_engine.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    ASSERT_TRUE(m_engine.process(multilingualFrames({kToneA, 0, 0, 0, kToneB, 0, 0, 0, kToneA, 0, 0, 0})));
    // Each of the three chunks carries one word on its first frame. Comparing here relies on the
    // callback having run before process returns.
    EXPECT_EQ(partials, (std::vector<std::string>{toneWord(kToneA), toneWord(kToneA) + " " + toneWord(kToneB),
                                                  toneWord(kToneA) + " " + toneWord(kToneB) + " " + toneWord(kToneA)}));
    ASSERT_TRUE(m_engine.finish());
    EXPECT_EQ(partials.size(), 3u) << "finish publishes nothing without the rescue";
    EXPECT_EQ(m_engine.statistics().detectedBlankSpanCount, 0);
}

}  // namespace
}  // namespace tessary::brenvale
