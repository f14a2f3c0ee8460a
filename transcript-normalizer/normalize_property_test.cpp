// Generated helper results, judged by the edit core itself: every answer is either a transcript that
// attach_transcript accepts for the asset (through libtessary_ffi, the way the application attaches it) or
// a clean "invalidTiming", and the same input always gives the same bytes.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "editcore/core/codec/record_writer.hpp"
#include "editcore/ffi/tessary_ffi.h"
#include "editcore/ffi/test_talks.hpp"
#include "transcript-normalizer/normalize_transcript.hpp"
#include "transcript-normalizer/test_input.hpp"

namespace tessary::speech {
namespace {

using testing::TestResult;
using testing::TestWord;
using time::MediaTime;
using timeline::testing::Draw;

struct BufferFree {
    void operator()(char* text) const noexcept { tessary_buffer_free(text); }
};
struct SessionFree {
    void operator()(TessarySession* session) const noexcept { tessary_session_free(session); }
};

MediaTime exact(std::int64_t value, std::int64_t timescale) { return MediaTime::create(value, timescale).value(); }

// Samples that stand for a hole of `gap` in the source: the hole at 16 kHz, rounded up to a whole sample.
std::int64_t silence_samples(MediaTime gap) { return (gap.value * 16000 + gap.timescale - 1) / gap.timescale; }

// A result as the helper could send it: 1 to 4 audio spans with holes between them, starting at a source
// offset on the timescale of a common container, and words with gaps of every kind, some of them broken
// (reversed, without a time, past the stream, overlapping, of no length, blank). Sometimes no audio at all.
struct Generated {
    TestResult result;
    std::size_t blank_words = 0;
};

Generated generate(Draw& draw) {
    static constexpr std::array<std::int64_t, 7> kTimescales = {1, 1000, 24000, 30000, 44100, 48000, 90000};
    Generated generated;
    TestResult& result = generated.result;
    const std::int64_t timescale = draw.pick(kTimescales);
    if (draw.chance(8)) {
        result.has_audio = false;
        result.source_duration = exact(draw.between(1, 30) * timescale + draw.between(0, timescale - 1), timescale);
        if (draw.chance(30)) result.words.push_back(testing::word("phantom", 0.1, 0.3));
        return generated;
    }
    MediaTime cursor = exact(draw.between(0, 3 * timescale), timescale);
    const auto audio_spans = draw.between(1, 4);
    for (std::int64_t i = 0; i < audio_spans; ++i) {
        if (i > 0) {
            const MediaTime gap = exact(draw.between(1, 2 * timescale), timescale);
            const std::int64_t samples = silence_samples(gap);
            const MediaTime end = MediaTime::add(cursor, gap).value();
            result.spans.push_back({result.sample_count, result.sample_count + samples, cursor, end, false});
            result.sample_count += samples;
            cursor = end;
        }
        const std::int64_t samples = draw.between(1, 20 * 16000);
        const MediaTime end = MediaTime::add(cursor, exact(samples, 16000)).value();
        result.spans.push_back({result.sample_count, result.sample_count + samples, cursor, end, true});
        result.sample_count += samples;
        cursor = end;
    }
    result.source_duration = MediaTime::add(cursor, exact(draw.between(0, timescale), timescale)).value();

    const double stream_seconds = static_cast<double>(result.sample_count) / 16000.0;
    double t = draw.chance(20) ? 0.0 : static_cast<double>(draw.between(0, 2000)) / 1000.0;
    const auto words = draw.chance(10) ? 0 : draw.between(1, 60);
    const bool faulty = draw.chance(50);
    for (std::int64_t i = 0; i < words && t < stream_seconds; ++i) {
        const std::size_t gap_kind = draw.below(3);
        t += gap_kind == 0 ? 0.0 : gap_kind == 1 ? draw.between(1, 249) / 1000.0 : draw.between(250, 2000) / 1000.0;
        const double jitter = static_cast<double>(draw.between(0, 99)) / 1e6;  // off the sample grid
        const double length = draw.chance(10) ? 0.0 : static_cast<double>(draw.between(20, 700)) / 1000.0;
        double start = t + jitter;
        double end = std::min(start + length, stream_seconds);
        TestWord word{std::string(draw.pick(timeline::testing::kWords)), start, end};
        switch (faulty ? draw.below(25) : 25) {
        case 0: word.start = end + 0.1; break;                     // reversed
        case 1: word.end = nullptr; break;                         // no time
        case 2: word.end = stream_seconds + 0.5; break;            // past the stream
        case 3: word.start = std::max(0.0, start - 0.3); break;    // overlapping the word before
        case 4: word.text = draw.chance(50) ? "" : " \t "; break;  // blank
        case 5: word.text = "two\nlines"; break;
        default: break;
        }
        if (word.text.find_first_not_of(" \t") == std::string::npos) ++generated.blank_words;
        result.words.push_back(std::move(word));
        t = std::max(t, end);
    }
    return generated;
}

// The project the service would attach to: one video with sound, exactly as long as the helper's source.
std::string project_for(const TestResult& result) {
    timeline::Project project = timeline::testing::empty_project();
    timeline::Asset asset = timeline::testing::video_asset(result.asset_id);
    asset.duration = result.source_duration;
    asset.content_hash = result.content_hash;
    project.assets.push_back(asset);
    return codec::to_canonical_json(project);
}

// attach_transcript of the answered transcript, through the C interface: its envelope.
std::string attach(const TestResult& result, const std::string& answer_text) {
    const std::string prefix = R"("result":{"transcript":)";
    const std::size_t at = answer_text.find(prefix);
    EXPECT_NE(at, std::string::npos);
    const std::string transcript = answer_text.substr(at + prefix.size(), answer_text.size() - at - prefix.size() - 2);
    const std::unique_ptr<TessarySession, SessionFree> session(tessary_session_new(project_for(result).c_str()));
    if (!session) {
        const std::unique_ptr<char, BufferFree> error(tessary_last_error());
        return error ? error.get() : "no session";
    }
    const std::string request = R"({"projectId":"project-1","expectedRevision":0,"operationId":"attach","commands":[)"
                                R"({"type":"attach_transcript","transcript":)" +
                                transcript + "}]}";
    const std::unique_ptr<char, BufferFree> envelope(tessary_apply(session.get(), request.c_str()));
    return envelope.get();
}

std::size_t word_atoms(const std::string& answer_text) {
    std::size_t count = 0;
    for (std::size_t at = answer_text.find(R"("kind":"word")"); at != std::string::npos;
         at = answer_text.find(R"("kind":"word")", at + 1)) {
        ++count;
    }
    return count;
}

TEST(NormalizeTranscriptProperty, EveryAnswerAttachesOrIsInvalidTiming) {
    std::size_t transcripts = 0;
    std::size_t refusals = 0;
    for (std::uint64_t seed = 1; seed <= 500; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Draw draw(seed);
        const Generated generated = generate(draw);
        const std::string input = generated.result.document();

        const Answer strict = answer(input, UntimedWords::refuse);
        EXPECT_EQ(answer(input, UntimedWords::refuse).text, strict.text) << "same input, same bytes";
        if (strict.exit_status == kExitTranscript) {
            ++transcripts;
            const std::string envelope = attach(generated.result, strict.text);
            EXPECT_EQ(envelope.rfind(R"({"ok":true)", 0), 0U) << envelope.substr(0, 300) << "\n" << input;
        } else {
            ++refusals;
            EXPECT_EQ(strict.exit_status, kExitRefused);
            EXPECT_EQ(strict.text.rfind(R"({"error":{"code":"invalidTiming")", 0), 0U) << strict.text;
        }

        // Leaving untimed words out always gives a transcript, the same one when nothing was left out, and
        // it accounts for every word that is not blank.
        const Answer lenient = answer(input, UntimedWords::omit);
        EXPECT_EQ(answer(input, UntimedWords::omit).text, lenient.text) << "same input, same bytes";
        ASSERT_EQ(lenient.exit_status, kExitTranscript) << lenient.text;
        if (strict.exit_status == kExitTranscript) {
            EXPECT_EQ(lenient.text, strict.text);
        }
        const std::string envelope = attach(generated.result, lenient.text);
        EXPECT_EQ(envelope.rfind(R"({"ok":true)", 0), 0U) << envelope.substr(0, 300) << "\n" << input;
        auto normalized = normalize_transcript(input, UntimedWords::omit);
        ASSERT_TRUE(normalized);
        EXPECT_EQ(word_atoms(lenient.text) + normalized->omitted_untimed_words + generated.blank_words,
                  generated.result.words.size());
    }
    // The generator must reach both outcomes, or the property says little.
    EXPECT_GT(transcripts, 100U);
    EXPECT_GT(refusals, 100U);
}

}  // namespace
}  // namespace tessary::speech
