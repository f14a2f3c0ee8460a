/*
 * Runs the transcription manager end to end on a small test pack whose synthetic audio encodes the
 * words to expect. The suite writes the pack and loads the models once; each test then makes its
 * own manager, so no live session carries over. Offline calls are checked for exact text and token
 * counts, live sessions for when blocks are transcribed and conversations begin, and both for how
 * they exclude each other. In that audio a token lasts 80 ms (1,280 samples): 0 is quiet, 1 to 3
 * are single words, and 4 is a word that never ends.
 */
#include "Brenvale/audio/audio_wav.hpp"
#include "Brenvale/lfm3/lfm3_audio_manager.hpp"
#include "Brenvale/lfm3/lfm3_test_pack.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;

// Repeats a word with single spaces between, none at the ends; a count of 0 gives an empty string.
std::string words(const std::string& word, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + word;
    return text;
}

class LFM3AudioManagerTest : public ::testing::Test {
protected:
    // A failed assertion here only leaves this function, so `s_models` stays null and `SetUp` has
    // to check it.
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("lfm3-manager");
        ASSERT_TRUE(lfm3_test::writePack(s_folder->path() / "lfm3-audio-2b"));
        auto models = LFM3AudioModels::load(s_folder->path() / "lfm3-audio-2b", LFM3AudioBackend::coreML, std::nullopt,
                                            false, LFM3AudioComputeUnits::defaultUnits());
        ASSERT_TRUE(models) << models.error().errorDescription();
        s_models = std::make_unique<LFM3AudioModels>(std::move(*models));
    }
    static void TearDownTestSuite() {
        // Released in reverse order of creation, so the models are gone before the folder they
        // were loaded from.
        s_models.reset();
        s_folder.reset();
    }
    void SetUp() override {
        // Must come before the dereference below, which would be undefined on a null pointer when
        // loading failed.
        ASSERT_TRUE(s_models);
        auto manager = LFM3AudioManager::create(*s_models);
        ASSERT_TRUE(manager) << manager.error().errorDescription();
        m_manager = std::move(*manager);
    }
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::unique_ptr<LFM3AudioModels> s_models;
    std::unique_ptr<LFM3AudioManager> m_manager;
};
std::unique_ptr<test_support::TemporaryFolder> LFM3AudioManagerTest::s_folder;
std::unique_ptr<LFM3AudioModels> LFM3AudioManagerTest::s_models;

TEST_F(LFM3AudioManagerTest, OfflineTranscriptsAreExact) {
    struct Case {
        const char* name;
        std::vector<int> tokens;
        std::string text;
        std::int64_t tokenCount;
    };
    // Each non-zero token is one word, even when repeated: 1, 1, 2, 3, 3 gives five words and five
    // ids. Quiet and even empty audio are successes with an empty text, not errors.
    const Case cases[] = {
        {"words", {0, 0, 1, 1, 0, 2, 0, 3, 3, 0}, "one one two three three", 5},
        {"quiet only", {0, 0, 0, 0}, "", 0},
        {"no audio", {}, "", 0},
        // A word that never ends is cut at 1,024 ids; the suppressed ids that outscore it never appear.
        {"babble", {0, 4, 0}, words("four", 1024), 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = lfm3_test::spoken(c.tokens);
        const auto result = m_manager->transcribe(samples, std::string("English"));
        ASSERT_TRUE(result) << result.error().errorDescription();
        EXPECT_EQ(result->text, c.text);
        EXPECT_EQ(result->tokenCount, c.tokenCount);
        EXPECT_DOUBLE_EQ(result->audioDuration, static_cast<double>(samples.size()) / 16000.0);
        EXPECT_GT(result->processingTime, 0.0);
        EXPECT_DOUBLE_EQ(result->rtfx(), result->audioDuration / result->processingTime);
    }
    // With no processing time the ratio is 0 instead of a division by zero.
    EXPECT_EQ(LFM3AudioTranscription{}.rtfx(), 0.0);

    // A file is converted first.
    std::vector<float> samples = lfm3_test::spoken({0, 2, 2, 0, 3, 0});
    const auto bytes = AudioWAV::data(samples, 16000, false);
    const fs::path wav = s_folder->write("words.wav", std::string(bytes.begin(), bytes.end()));
    const auto fromFile = m_manager->transcribe(wav);
    ASSERT_TRUE(fromFile) << fromFile.error().errorDescription();
    EXPECT_EQ(fromFile->text, "two two three");
    // The name ends in .wav but the content is text, so the failure must come from the conversion.
    const auto unreadable = m_manager->transcribe(s_folder->write("noise.wav", "not audio"));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, LFM3AudioError::Kind::conversionFailed);
}

TEST_F(LFM3AudioManagerTest, LongAudioIsCutAtTheQuietestMoment) {
    // 500 tokens (40 s) of quiet background, a word early on and one after a silent dip at 27.99 s.
    std::vector<int> tokens(500, 0);
    // Word 2 starts at 0.8 s and word 3 at 32 s, on either side of the dip. The dip spans samples
    // 447,840 to 448,160, so its middle is at 28 s, where token 350 begins.
    tokens[10] = 2;
    tokens[400] = 3;
    std::vector<float> samples = lfm3_test::spoken(tokens);
    std::fill(samples.begin() + 447'840, samples.begin() + 448'160, 0.0f);
    // 500 x 1,280 is 640,000 samples, exactly the 40 s that stay whole, so one extra sample is
    // what makes two chunks. The text must be the same either way.
    for (const auto& [extra, chunks] : {std::pair{0, 1}, std::pair{1, 2}}) {
        SCOPED_TRACE(extra);
        std::vector<float> audio = samples;
        audio.resize(audio.size() + extra, 0.0f);
        // The counter runs over the manager's life, so only the difference tells how many
        // conversations this call began, one for each chunk.
        const std::int64_t before = m_manager->conversationStarts();
        const auto result = m_manager->transcribe(audio);
        ASSERT_TRUE(result) << result.error().errorDescription();
        EXPECT_EQ(result->text, "two three");
        EXPECT_EQ(m_manager->conversationStarts() - before, chunks);
    }
}

TEST_F(LFM3AudioManagerTest, TranscriptionsTakeTurns) {
    const std::vector<float> babble = lfm3_test::spoken({4});
    const std::vector<float> spoken = lfm3_test::spoken({0, 1, 0});
    // Both results start as failures, so a thread that stored nothing would fail the checks below.
    LFM3Result<LFM3AudioTranscription> first = std::unexpected(LFM3AudioError::noLiveSession());
    LFM3Result<LFM3AudioTranscription> second = first;
    {
        // The threads may run in either order. Leaving the block joins both, which makes it valid
        // to read the results afterwards.
        std::jthread a([&] { first = m_manager->transcribe(babble); });
        std::jthread b([&] { second = m_manager->transcribe(spoken); });
    }
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->tokenCount, 1024);
    EXPECT_EQ(second->text, "one");
}

TEST_F(LFM3AudioManagerTest, LiveSessionsTranscribeBlockByBlock) {
    using Kind = LFM3AudioError::Kind;
    // Without a session, appending and finishing are errors, while reading the transcript just
    // gives an empty string.
    EXPECT_EQ(m_manager->appendLiveAudio(std::vector<float>(10)).error().kind, Kind::noLiveSession);
    EXPECT_EQ(m_manager->finishLiveTranscription().error().kind, Kind::noLiveSession);
    EXPECT_EQ(m_manager->liveTranscript(), "");
    ASSERT_TRUE(m_manager->startLiveTranscription());
    EXPECT_EQ(m_manager->startLiveTranscription().error().kind, Kind::liveSessionActive);
    // A live session also locks out offline transcription until it is finished or cancelled.
    EXPECT_EQ(m_manager->transcribe(std::vector<float>(1600)).error().kind, Kind::liveSessionActive);

    // Two blocks of speech (12 tokens each), fed in uneven pieces: nothing until the 96th frame.
    std::vector<int> tokens(36, 0);
    // With 12 tokens to a block, words 1 and 2 fall in the first block, word 3 (index 14) in the
    // second, and the last word (index 25) in the third.
    tokens[2] = 1, tokens[3] = 2, tokens[14] = 3, tokens[25] = 2;
    const std::vector<float> samples = lfm3_test::spoken(tokens);
    const std::int64_t before = m_manager->conversationStarts();
    // One sample short of 15,600, which is 400 + 95 x 160, the length of 96 frames. No
    // conversation may start before a block is complete.
    auto text = m_manager->appendLiveAudio(std::span(samples).first(15'599));
    ASSERT_TRUE(text) << text.error().errorDescription();
    EXPECT_EQ(*text, "");
    EXPECT_EQ(m_manager->conversationStarts(), before);
    text = m_manager->appendLiveAudio(std::span(samples).subspan(15'599, 1));
    ASSERT_TRUE(text) << text.error().errorDescription();
    EXPECT_EQ(*text, " one two");
    EXPECT_EQ(m_manager->conversationStarts(), before + 1);
    EXPECT_EQ(m_manager->liveTranscript(), " one two");
    // 35,600 samples are now in, or 221 frames: two blocks of 96 and 29 frames over. The word at
    // index 25 has been fed but waits in that remainder until the finish.
    text = m_manager->appendLiveAudio(std::span(samples).subspan(15'600, 20'000));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, " one two three");
    const auto finished = m_manager->finishLiveTranscription();
    ASSERT_TRUE(finished) << finished.error().errorDescription();
    // The finish transcribes the remainder as the final block and drops the leading space that the
    // live text has.
    EXPECT_EQ(*finished, "one two three two");
    EXPECT_EQ(m_manager->conversationStarts(), before + 1);  // one conversation for three blocks
    EXPECT_EQ(m_manager->appendLiveAudio(samples).error().kind, Kind::noLiveSession);

    // A finish right after the start: one final block of one silent frame, after the live prompt.
    ASSERT_TRUE(m_manager->startLiveTranscription());
    EXPECT_EQ(m_manager->finishLiveTranscription(), "");
    EXPECT_EQ(m_manager->conversationStarts(), before + 2);

    // A cancelled session is gone; offline transcription is accepted again.
    ASSERT_TRUE(m_manager->startLiveTranscription());
    // This audio fills two blocks, so there is a transcript for the cancel to discard.
    ASSERT_TRUE(m_manager->appendLiveAudio(samples));
    EXPECT_NE(m_manager->liveTranscript(), "");
    m_manager->cancelLiveTranscription();
    EXPECT_EQ(m_manager->liveTranscript(), "");
    EXPECT_EQ(m_manager->appendLiveAudio(samples).error().kind, Kind::noLiveSession);
    EXPECT_TRUE(m_manager->transcribe(samples));
}

TEST_F(LFM3AudioManagerTest, LiveBlocksAreCappedAndConversationsRestart) {
    // A babbling word: 48 ids in a non-final block, then up to 96 more in the final one.
    ASSERT_TRUE(m_manager->startLiveTranscription());
    // Twelve tokens are 15,360 samples, 240 short of a full block; the thirteenth completes it.
    // The six frames left over then go into the final block at the finish.
    const auto text = m_manager->appendLiveAudio(lfm3_test::spoken({0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(text) << text.error().errorDescription();
    EXPECT_EQ(*text, " " + words("four", 48));
    const auto finished = m_manager->finishLiveTranscription();
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, words("four", 48 + 96));

    // Conversations restart before blocks 1, 32 and 63.
    ASSERT_TRUE(m_manager->startLiveTranscription());
    const std::int64_t before = m_manager->conversationStarts();
    // 31 blocks' worth: once the first window is filled, 12 tokens add 15,360 samples, exactly 96
    // frames. The few frames left from block 1 stay over each time, so each of these appends
    // completes 31 blocks.
    const std::vector<float> quiet = lfm3_test::spoken(std::vector<int>(12 * 31, 0));
    ASSERT_TRUE(m_manager->appendLiveAudio(lfm3_test::spoken(std::vector<int>(13, 0))));  // block 1
    EXPECT_EQ(m_manager->conversationStarts(), before + 1);
    ASSERT_TRUE(m_manager->appendLiveAudio(quiet));  // blocks 2 to 32
    // A conversation covers 31 blocks, so the second begins with block 32, the last one of this
    // append.
    EXPECT_EQ(m_manager->conversationStarts(), before + 2);
    ASSERT_TRUE(m_manager->appendLiveAudio(quiet));  // blocks 33 to 63
    EXPECT_EQ(m_manager->conversationStarts(), before + 3);
    m_manager->cancelLiveTranscription();
}

TEST_F(LFM3AudioManagerTest, ACancelDuringAnAppendSticks) {
    // Whichever takes the gate first, the session is gone once both have run: a cancel is never undone by an
    // append storing its copy of the session.
    ASSERT_TRUE(m_manager->startLiveTranscription());
    // 240 tokens of speech, about 19 s and 19 full blocks, give the cancel time to arrive while
    // the append is at work.
    const std::vector<float> audio = lfm3_test::spoken(std::vector<int>(12 * 20, 1));
    LFM3Result<std::string> appended = std::string();
    {
        std::jthread append([&] { appended = m_manager->appendLiveAudio(audio); });
        std::jthread cancel([&] { m_manager->cancelLiveTranscription(); });
    }
    // If the cancel ran first the append finds no session; otherwise it succeeds. Another error
    // would be a failure of the test.
    EXPECT_TRUE(appended || appended.error().kind == LFM3AudioError::Kind::noLiveSession);
    EXPECT_EQ(m_manager->liveTranscript(), "");
    EXPECT_EQ(m_manager->appendLiveAudio(audio).error().kind, LFM3AudioError::Kind::noLiveSession);
    // Offline transcription working again shows that neither thread left the manager held.
    EXPECT_TRUE(m_manager->transcribe(lfm3_test::spoken({0, 3, 0})));
}

}  // namespace
}  // namespace tessary::brenvale
