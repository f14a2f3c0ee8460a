/*
 * Checks streaming on two levels. The stitching, trimming and JSON functions are fed hand-written
 * words, so the expected values don't depend on what a model decodes. The exported functions run
 * on a small model image built in memory and are checked through return values, the last error and
 * the JSON text. The export test works on engine state that lasts between calls, so the order of
 * its calls matters.
 */
#include "engine/streaming.hpp"

#include <gtest/gtest.h>

#include "engine/speech/bound_speech_testing.hpp"
#include "engine/tarsel.h"

namespace tessary::engine {
namespace {

using testing::bind_speech;
using testing::BoundSpeech;
using testing::SpeechShape;

// Each word lasts 0.4 s, so the ends the tests expect are the start plus 0.4: "cat" at 0.6 ends at
// 1.0.
std::vector<TranscribedWord> timed(std::initializer_list<std::pair<const char*, double>> words) {
    std::vector<TranscribedWord> out;
    for (const auto& [text, start] : words) out.push_back({text, start, start + 0.4, 0.5});
    return out;
}

std::vector<std::string> texts(const std::vector<TranscribedWord>& words) {
    std::vector<std::string> out;
    for (const TranscribedWord& w : words) out.push_back(w.word);
    return out;
}

TEST(StreamingPasses, WordsTwoPassesAgreeOnAreCommittedOnce) {
    BoundSpeech b = bind_speech(SpeechShape{});
    StreamState stream;
    // These 2 s stay below the 15 s above which absorbing a pass may cut the buffer, so base_time
    // does not move.
    stream.samples.assign(32000, 0.0f);
    StreamReport first;
    // Nothing is pending yet for this pass to agree with, so it commits no words.
    EXPECT_EQ(stream_absorb_pass(*b.model, stream, timed({{"the", 0.1}, {"cat", 0.6}}), first), 0u);
    EXPECT_TRUE(first.words.empty());
    EXPECT_EQ(words_join(stream.stitch.pending), "the cat");
    StreamReport second;
    EXPECT_EQ(stream_absorb_pass(*b.model, stream, timed({{"the", 0.1}, {"cat", 0.6}, {"sat", 1.1}}), second), 2u);
    EXPECT_EQ(texts(second.words), (std::vector<std::string>{"the", "cat"}));
    EXPECT_EQ(words_join(stream.stitch.pending), "sat");
    EXPECT_DOUBLE_EQ(stream.stitch.committed_end, 1.0);
    // The committed words are not reported again: the next pass repeats them, but they are already final.
    StreamReport third;
    // "cat" starts at 0.6, which is not after 1.0 − 0.1, so it is dropped along with "the"; "sat"
    // at 1.1 is left to match the pending word.
    EXPECT_EQ(stream_absorb_pass(*b.model, stream, timed({{"the", 0.1}, {"cat", 0.6}, {"sat", 1.1}}), third), 1u);
    EXPECT_EQ(texts(third.words), (std::vector<std::string>{"sat"}));
    EXPECT_EQ(texts(stream.stitch.committed), (std::vector<std::string>{"the", "cat", "sat"}));
}

TEST(StreamingPasses, SilenceKeepsThePendingWords) {
    // A pass below the level gate hears nothing: the words said before the pause stay pending, so the next
    // agreeing pass commits them, or the stop reports them.
    BoundSpeech b = bind_speech(SpeechShape{});
    StreamState stream;
    stream.samples.assign(32000, 0.0f);
    StreamReport report;
    stream_absorb_pass(*b.model, stream, timed({{"hello", 0.2}}), report);
    stream_absorb_pass(*b.model, stream, std::nullopt, report);
    EXPECT_EQ(words_join(stream.stitch.pending), "hello");
    // "hello" matches the word kept through the silence; "again" has nothing to match and becomes
    // pending.
    EXPECT_EQ(stream_absorb_pass(*b.model, stream, timed({{"hello", 0.2}, {"again", 0.8}}), report), 1u);
    // A pass that hears speech but no words replaces the pending words.
    stream_absorb_pass(*b.model, stream, std::vector<TranscribedWord>{}, report);
    EXPECT_TRUE(stream.stitch.pending.empty());
}

TEST(StreamingPasses, LongBuffersAreCutAtTheSecondLastSentenceEnd) {
    BoundSpeech b = bind_speech(SpeechShape{});
    StreamState stream;
    stream.samples.assign(16 * 16000, 0.0f);  // 16 s buffered
    StreamReport report;
    const auto words = timed({{"One.", 1.0}, {"Two.", 5.0}, {"Three", 9.0}, {"four", 12.0}});
    // The first pass commits nothing and so cannot cut, even with 16 s buffered; the second
    // commits all four words and triggers the cut.
    stream_absorb_pass(*b.model, stream, words, report);
    stream_absorb_pass(*b.model, stream, words, report);
    // Sentence ends at 1.4 and 5.4, then the last word's end 12.4: cut at 5.4.
    EXPECT_DOUBLE_EQ(stream.base_time, 5.4);
    EXPECT_EQ(stream.samples.size(), size_t(16 * 16000 - 86400));
    EXPECT_EQ(texts(stream.stitch.committed), (std::vector<std::string>{"Three", "four"}));
    // The cap after a pass keeps 20 s but never cuts inside a committed word.
    StreamState capped;
    capped.samples.assign(25 * 16000, 0.0f);
    // The limit alone would cut at 5.0 s. This word ends at 6.2 s, so the cut moves there and the
    // word leaves the committed list.
    capped.stitch.committed = timed({{"long", 5.8}});
    stream_cap(capped, 320000);
    EXPECT_DOUBLE_EQ(capped.base_time, 6.2);
    EXPECT_TRUE(capped.stitch.committed.empty());
}

TEST(StreamingExports, ChecksStopsAndJson) {
    const std::vector<uint8_t> image = testing::speech_image(SpeechShape{}).build();
    char out[512];
    ASSERT_EQ(tarsel_load(image.data(), image.size()), 0);
    EXPECT_EQ(tarsel_stream_transcribe_process(nullptr, 5, nullptr, nullptr, out, 512), -1);
    EXPECT_STREQ(tarsel_last_error(), "invalid audio");
    // A null pointer with a count of 0 passes the audio check, so the language code is what fails
    // here.
    EXPECT_EQ(tarsel_stream_transcribe_process(nullptr, 0, "zz", nullptr, out, 512), -1);
    EXPECT_STREQ(tarsel_last_error(), "unknown language zz");
    EXPECT_EQ(tarsel_stream_transcribe_stop(nullptr, 5), -1);
    EXPECT_STREQ(tarsel_last_error(), "no output buffer");
    const std::vector<float> quiet(8000, 0.0f);
    // With room for one byte just the terminator fits, but the 8000 samples are still buffered and
    // show up as 0.50 s received below.
    EXPECT_EQ(tarsel_stream_transcribe_process(quiet.data(), 8000, nullptr, nullptr, out, 1), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(tarsel_stream_transcribe_process(nullptr, 0, nullptr, nullptr, out, 512), 0);  // one more pass
    const std::string answer = out;
    // The pass time varies from run to run, so the comparison stops before its value.
    EXPECT_TRUE(answer.starts_with(R"({"text":"","words":[],"pending":"","language":"","received":0.50,"pass_ms":)"))
        << answer;
    EXPECT_EQ(tarsel_stream_transcribe_stop(out, 512), 0);
    // The first stop writes its JSON before it resets, so the 0.50 s are still there; the second
    // shows the cleared stream. A stop runs no pass, so its time is 0.0.
    EXPECT_STREQ(out, R"({"text":"","words":[],"pending":"","language":"","received":0.50,"pass_ms":0.0})");
    EXPECT_EQ(tarsel_stream_transcribe_stop(out, 512), 0);
    EXPECT_STREQ(out, R"({"text":"","words":[],"pending":"","language":"","received":0.00,"pass_ms":0.0})");
    EXPECT_STREQ(tarsel_last_error(), "");
}

TEST(StreamingExports, JsonOfReportedWords) {
    BoundSpeech b = bind_speech(SpeechShape{});
    StreamState stream;
    stream.language = 0;
    stream.base_time = 2.0;
    stream.samples.assign(8000, 0.0f);
    StreamReport report;
    report.words = {{"Hi", 2.0, 2.25, 0.75}, {"\"you\"", 2.5, 2.9, 0.5}};
    report.pending = "there";
    report.pass_seconds = 0.0125;
    // The received time is 2.0 s plus 8000 / 16000 s, and 0.0125 s of pass time becomes 12.5 ms.
    // The quotes must be escaped both in the joined text and in the word entry.
    EXPECT_EQ(stream_json_write(*b.model, stream, report),
              R"({"text":"Hi \"you\"","words":[{"word":"Hi","start":2.00,"end":2.25,"probability":0.750},)"
              R"({"word":"\"you\"","start":2.50,"end":2.90,"probability":0.500}],"pending":"there",)"
              R"("language":"en","received":2.50,"pass_ms":12.5})");
}

}  // namespace
}  // namespace tessary::engine
