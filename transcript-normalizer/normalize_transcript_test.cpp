/*
 * Checks the normaliser on hand-built helper results, comparing atoms, omitted counts, codes and
 * output bytes with exact expectations. Most tests start from a small valid result, change it,
 * turn it into input text and pass that to normalize_transcript or to answer. Tables of cases
 * cover the timing rules and the refusals; separate tests cover results without audio, the size
 * and atom limits, and randomly damaged input. The random test uses a fixed seed, so a failure can
 * be repeated.
 */
#include "transcript-normalizer/normalize_transcript.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/json/text_reader.hpp"
#include "editcore/core/model/test_project.hpp"
#include "transcript-normalizer/test_input.hpp"

namespace tessary::speech {
namespace {

using testing::one_span;
using testing::TestResult;
using testing::word;
using timeline::AtomKind;
using timeline::testing::at;

// One expected atom: kind, text and range as exact fractions of a second.
struct Expected {
    // Times are exact fractions, so the comparison needs no tolerance and an edge that is off by
    // one sample fails.
    AtomKind kind;
    std::string text;
    time::MediaTime start;
    time::MediaTime end;
};

Expected w(std::string text, time::MediaTime start, time::MediaTime end) {
    return Expected{AtomKind::word, std::move(text), start, end};
}
Expected p(time::MediaTime start, time::MediaTime end) { return Expected{AtomKind::pause, "", start, end}; }
// Milliseconds as an exact time.
time::MediaTime ms(std::int64_t milliseconds) { return at(milliseconds, 1000); }

// An audio span at source time `offset` (the first decoded audio need not start at zero), 1 s of inserted
// silence standing for a 0.5 s hole in the source, and a second audio span: 5 s to 6 s, hole, 6.5 s to 7.5 s.
TestResult offset_with_silence() {
    // Samples 16000 to 24000 are 0.5 s of stream, as long as the hole they stand for. Stream time
    // t therefore lies at source time 5 s + t throughout: a word at 1.6 s is at 6.6 s. The spans
    // end at 7.5 s, inside the 8 s source duration.
    TestResult result;
    result.sample_count = 40000;
    result.source_duration = at(8);
    result.spans = {{0, 16000, at(5), at(6), true},
                    {16000, 24000, at(6), at(13, 2), false},
                    {24000, 40000, at(13, 2), at(15, 2), true}};
    return result;
}

// A source on a timescale of 2^31 - 1 (a prime): the exact time of an odd sample there has a denominator near
// 2^44, so such a time ten minutes in no longer fits the safe range of exact time.
TestResult prime_timescale() {
    // The span starts 1/(2^31 - 1) s into the source, so that denominator enters the time of every
    // sample. A time on a coarse fraction such as 24/25 s still fits, because it multiplies the
    // denominator by only 25; a time on 1/8000 s multiplies it by 8000.
    TestResult result;
    result.sample_count = 601 * 16000;
    result.source_duration = at(602);
    const time::MediaTime start = at(1, 2'147'483'647);
    result.spans = {{0, result.sample_count, start, time::MediaTime::add(start, at(601)).value(), true}};
    return result;
}

void expect_atoms(const timeline::Transcript& transcript, const std::vector<Expected>& expected) {
    // The loop below indexes the transcript by the expected count, so a different size has to stop
    // here. The assertion leaves only this helper; the calling test goes on with its next check.
    ASSERT_EQ(transcript.atoms.size(), expected.size());
    std::size_t words = 0;
    std::size_t pauses = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("atom " + std::to_string(i));
        const timeline::Atom& atom = transcript.atoms[i];
        EXPECT_EQ(atom.kind, expected[i].kind);
        EXPECT_EQ(atom.text, expected[i].text);
        EXPECT_EQ(atom.range.start, expected[i].start);
        EXPECT_EQ(atom.range.end, expected[i].end);
        // Words and pauses are numbered separately from 1 in order of appearance: word, pause,
        // word gives w1, p1, w2. The conditional advances only the counter of the atom's own kind.
        EXPECT_EQ(atom.id,
                  atom.kind == AtomKind::word ? "w" + std::to_string(++words) : "p" + std::to_string(++pauses));
    }
}

// A gap of 250 ms or more becomes a pause, and the words beside it reach 40 ms into it: words
// ending at 1.5 s and starting at 1.8 s give edges at 1.54 s and 1.76 s, with a 220 ms pause
// between. A shorter gap is split at its midpoint, so 1.5 s and 1.6 s meet at 1.55 s. The 250 ms
// and 249 ms cases hold the two sides of that limit.
TEST(NormalizeTranscript, BoundaryPolicyRules) {
    // A non-empty error means a refusal, and atoms and omitted are then not looked at. With the
    // default error, an empty atoms list is a real expectation: a transcript without atoms.
    struct Case {
        const char* name;
        TestResult result;
        UntimedWords untimed;
        std::vector<Expected> atoms;  // when a transcript is due
        std::uint64_t omitted = 0;    // words counted out
        std::string_view error = "";  // else the code
    };
    // Takes the base result by value, so every case owns its own copy and no case can change
    // another.
    const auto with_words = [](TestResult result, std::vector<testing::TestWord> words) {
        result.words = std::move(words);
        return result;
    };
    // Expected edges lie on the 16 kHz grid. A start of 1.00003 s is sample 16000.48 and rounds to
    // 16000; the 40 ms margin is 640 samples, which gives 15360, or 0.96 s. In the 249 ms case the
    // words end at sample 24000 and start at 27984, so they meet at 25992, which is 1.6245 s. A
    // word of no length between touching words at sample 24000 takes 24000 to 24001, and the next
    // word starts one sample later.
    const Case cases[] = {
        {"a 300 ms gap becomes a pause, the words' edges 40 ms into it",
         with_words(one_span(10), {word("so", 1.0, 1.5), word("today", 1.8, 2.2)}),
         UntimedWords::refuse,
         {w("so", ms(960), ms(1540)), p(ms(1540), ms(1760)), w("today", ms(1760), ms(2240))}},
        {"a gap of exactly 250 ms is a pause",
         with_words(one_span(10), {word("so", 1.0, 1.5), word("today", 1.75, 2.0)}),
         UntimedWords::refuse,
         {w("so", ms(960), ms(1540)), p(ms(1540), ms(1710)), w("today", ms(1710), ms(2040))}},
        {"a 100 ms gap closes at its midpoint",
         with_words(one_span(10), {word("so", 1.0, 1.5), word("today", 1.6, 2.0)}),
         UntimedWords::refuse,
         {w("so", ms(960), ms(1550)), w("today", ms(1550), ms(2040))}},
        {"a 249 ms gap closes at its midpoint, on the sample grid",
         with_words(one_span(10), {word("so", 1.0, 1.5), word("today", 1.749, 2.0)}),
         UntimedWords::refuse,
         {w("so", ms(960), at(32490, 20000)), w("today", at(32490, 20000), ms(2040))}},
        {"touching words meet where they touch",
         with_words(one_span(10), {word("a", 1.0, 1.5), word("b", 1.5, 2.0)}),
         UntimedWords::refuse,
         {w("a", ms(960), ms(1500)), w("b", ms(1500), ms(2040))}},
        {"edges stop at the ends of the audio",
         with_words(one_span(2), {word("hi", 0.0, 0.5), word("end", 1.5, 2.0)}),
         UntimedWords::refuse,
         {w("hi", ms(0), ms(540)), p(ms(540), ms(1460)), w("end", ms(1460), ms(2000))}},
        {"times round to the nearest sample",
         with_words(one_span(10), {word("x", 1.00003, 1.99997)}),
         UntimedWords::refuse,
         {w("x", ms(960), ms(2040))}},
        {"a reversed word refuses the result",
         with_words(one_span(10), {word("so", 1.0, 1.5), word("no", 2.0, 1.8)}),
         UntimedWords::refuse,
         {},
         0,
         kInvalidTiming},
        {"a reversed word is omitted and counted with the flag",
         with_words(one_span(10), {word("so", 1.0, 1.5), word("no", 2.0, 1.8)}),
         UntimedWords::omit,
         {w("so", ms(960), ms(1540))},
         1},
        {"a time that is no number is untimed",
         with_words(one_span(10), {testing::TestWord{"so", nullptr, 1.5}}),
         UntimedWords::refuse,
         {},
         0,
         kInvalidTiming},
        {"a time given as text is untimed",
         with_words(one_span(10), {testing::TestWord{"so", "1.0", 1.5}}),
         UntimedWords::omit,
         {},
         1},
        {"a word beyond the stream is untimed",
         with_words(one_span(10), {word("late", 9.5, 10.2)}),
         UntimedWords::refuse,
         {},
         0,
         kInvalidTiming},
        {"a negative start is untimed",
         with_words(one_span(10), {word("early", -0.1, 0.2)}),
         UntimedWords::omit,
         {},
         1},
        {"an overlapping word is untimed",
         with_words(one_span(10), {word("so", 1.0, 1.5), word("over", 1.4, 2.0), word("on", 1.6, 2.0)}),
         UntimedWords::omit,
         {w("so", ms(960), ms(1550)), w("on", ms(1550), ms(2040))},
         1},
        {"a word before the previous one is untimed",
         with_words(one_span(10), {word("so", 1.0, 1.5), word("back", 0.2, 0.4)}),
         UntimedWords::refuse,
         {},
         0,
         kInvalidTiming},
        {"a word of no length with room beside it gets the room",
         with_words(one_span(10), {word("a", 1.0, 1.0)}),
         UntimedWords::refuse,
         {w("a", ms(960), ms(1040))}},
        {"a word of no length between touching words takes one sample from the word after it",
         with_words(one_span(10), {word("a", 1.0, 1.5), word("b", 1.5, 1.5), word("c", 1.5, 2.0)}),
         UntimedWords::refuse,
         {w("a", ms(960), ms(1500)), w("b", ms(1500), at(24001, 16000)), w("c", at(24001, 16000), ms(2040))}},
        {"the word of no length is kept with the flag too, nothing omitted",
         with_words(one_span(10), {word("a", 1.0, 1.5), word("b", 1.5, 1.5), word("c", 1.5, 2.0)}),
         UntimedWords::omit,
         {w("a", ms(960), ms(1500)), w("b", ms(1500), at(24001, 16000)), w("c", at(24001, 16000), ms(2040))},
         0},
        {"words recognised at one instant at the start of the audio are all kept",
         with_words(one_span(2), {word("so", 0.0, 0.0), word("we", 0.0, 0.0), word("go", 0.0, 0.4)}),
         UntimedWords::refuse,
         {w("so", ms(0), at(1, 16000)), w("we", at(1, 16000), at(2, 16000)), w("go", at(2, 16000), ms(440))}},
        {"a word of no length at the end of the audio takes one sample from the word before it",
         with_words(one_span(2), {word("so", 1.5, 2.0), word("end", 2.0, 2.0)}),
         UntimedWords::refuse,
         {w("so", ms(1460), at(31999, 16000)), w("end", at(31999, 16000), ms(2000))}},
        {"times go through the audio map's offset and silence",
         with_words(offset_with_silence(), {word("before", 0.5, 0.9), word("after", 1.6, 2.0)}),
         UntimedWords::refuse,
         {w("before", ms(5460), ms(5940)), p(ms(5940), ms(6560)), w("after", ms(6560), ms(7040))}},
        {"a word inside inserted silence is untimed",
         with_words(offset_with_silence(), {word("before", 0.5, 0.9), word("ghost", 1.1, 1.3)}),
         UntimedWords::refuse,
         {},
         0,
         kInvalidTiming},
        {"the word inside inserted silence is omitted with the flag",
         with_words(offset_with_silence(),
                    {word("before", 0.5, 0.9), word("ghost", 1.1, 1.3), word("after", 1.6, 2.0)}),
         UntimedWords::omit,
         {w("before", ms(5460), ms(5940)), p(ms(5940), ms(6560)), w("after", ms(6560), ms(7040))},
         1},
        {"a start in inserted silence moves to where the audio resumes",
         with_words(offset_with_silence(), {word("resumed", 1.2, 1.7)}),
         UntimedWords::refuse,
         {w("resumed", ms(6460), ms(6740))}},
        {"an end in inserted silence moves back to where the audio stopped",
         with_words(offset_with_silence(), {word("stopped", 0.8, 1.2)}),
         UntimedWords::refuse,
         {w("stopped", ms(5760), ms(6040))}},
        {"a blank word is dropped and not counted",
         with_words(one_span(10), {word(" \u3000", 0.5, 0.8), word("hi", 1.0, 1.5)}),
         UntimedWords::refuse,
         {w("hi", ms(960), ms(1540))}},
        {"line breaks inside a word become spaces, edges are trimmed",
         with_words(one_span(10), {word(" new\nline\r\n", 1.0, 1.5)}),
         UntimedWords::refuse,
         {w("new line", ms(960), ms(1540))}},
        {"no words give a transcript without atoms", one_span(10), UntimedWords::refuse, {}},
        {"a source timescale of 2^31 - 1 keeps whole-second words exact",
         with_words(prime_timescale(), {word("exact", 1.0, 2.0)}),
         UntimedWords::refuse,
         {w("exact", time::MediaTime::add(at(1, 2'147'483'647), ms(960)).value(),
            time::MediaTime::add(at(1, 2'147'483'647), ms(2040)).value())}},
        {"an atom edge beyond the range of exact time refuses the result even with the flag",
         with_words(prime_timescale(), {word("late", 600.0001, 600.5)}),
         UntimedWords::omit,
         {},
         0,
         kInvalidTiming},
    };
    // An omitted word leaves no mark on its neighbours: with "over" left out, "so" and "on" are
    // 100 ms apart and meet at 1.55 s. Ends that fall in silence move to the audio first and get
    // the margin afterwards: "stopped" ends at 1.2 s of stream, goes back to 1.0 s, which is 6.0 s
    // in the source, and then reaches 6.04 s, into the hole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto normalized = normalize_transcript(c.result.document(), c.untimed);
        // The last case is refused in spite of the flag, since its word has a usable time and only
        // the edge cannot be written. 600.0001 s rounds to sample 9600002, the margin makes it
        // 9599362, or 4799681/8000 s, and adding the span's start needs a numerator of about 1.03
        // * 10^16, above 2^53.
        if (!c.error.empty()) {
            ASSERT_FALSE(normalized);
            EXPECT_EQ(normalized.error().code, c.error);
            continue;
        }
        // A failed assertion here ends the whole test, so later cases do not run; the trace names
        // the case that stopped it.
        ASSERT_TRUE(normalized) << normalized.error().code << ": " << normalized.error().message;
        expect_atoms(normalized->transcript, c.atoms);
        EXPECT_EQ(normalized->omitted_untimed_words, c.omitted);
    }
}

TEST(NormalizeTranscript, ResultWithoutAudio) {
    // The first call has no words either, and that is a valid transcript with no atoms, not a
    // refusal.
    TestResult result;  // no samples, no spans
    result.has_audio = false;
    auto empty = normalize_transcript(result.document(), UntimedWords::refuse);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->transcript.atoms.empty());

    // The times are well formed and in order, so the only thing wrong with this word is that there
    // is no audio to place it in.
    result.words = {word("phantom", 0.0, 0.3)};
    auto refused = normalize_transcript(result.document(), UntimedWords::refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kInvalidTiming);
    // Words are counted from 1 in messages, so the first entry of the list is word 1.
    EXPECT_EQ(refused.error().message, "word 1: outside the audio map");
    // The same word is only counted with the flag, which shows that a missing audio map is treated
    // as a timing matter of the word and not as a broken document.
    auto omitted = normalize_transcript(result.document(), UntimedWords::omit);
    ASSERT_TRUE(omitted);
    EXPECT_EQ(omitted->omitted_untimed_words, 1U);
}

TEST(NormalizeTranscript, TranscriptFieldsAndDocument) {
    TestResult result = one_span(10);
    result.words = {word("Hi", 1.0, 1.5)};
    const Answer answered = answer(result.document(), UntimedWords::refuse);
    EXPECT_EQ(answered.exit_status, kExitTranscript);
    const std::string id = edit::derive_id("transcript", {"asset-1", "1"});
    // Pins the whole text, including member order and the absence of white space, so any change of
    // format shows here. The times are in lowest terms: the word covers samples 16000 to 24000,
    // the margin widens it to 15360 and 24640, and over 16000 these are 24/25 and 77/50.
    EXPECT_EQ(answered.text,
              R"({"ok":true,"omittedUntimedWords":0,"result":{"transcript":{"id":")" + id +
                  R"(","assetId":"asset-1","generation":1,"contentHash":")" + std::string(testing::kContentHash) +
                  R"(","engine":"parakeet-tdt/0.6b-v2","model":"parakeet-tdt-0.6b-v2/int8","boundaryPolicy":")" +
                  std::string(kBoundaryPolicy) +
                  R"(","language":"en","atoms":[{"id":"w1","text":"Hi","range":{"start":{"value":24,"timescale":25},)"
                  R"("end":{"value":77,"timescale":50}},"kind":"word"}]}}})");
    EXPECT_EQ(answer(result.document(), UntimedWords::refuse).text, answered.text) << "same input, same bytes";

    // An asset without a content hash gets a transcript without one.
    result.content_hash = "";
    // An empty identity hash also switches off the comparison with the result's sourceSha256, so
    // the input is accepted without it.
    auto without_hash = normalize_transcript(result.document(), UntimedWords::refuse);
    ASSERT_TRUE(without_hash);
    EXPECT_FALSE(without_hash->transcript.content_hash);
}

TEST(NormalizeTranscript, RefusedInputs) {
    // Builds a fresh valid result for each call and applies one change, so a refusal can be traced
    // to that change alone.
    const auto changed = [](auto change) {
        TestResult result = one_span(10);
        result.words = {word("Hi", 1.0, 1.5)};
        change(result);
        return result.document();
    };
    // One byte over the 4096-byte limit on a word's text.
    std::string long_word(4097, 'a');
    struct Case {
        const char* name;
        std::string input;
        std::string_view code;
        std::string_view message_part;
    };
    // Also serves as raw material: the case of an unknown span kind cuts the identity object out
    // of this text. The opening brace, the quoted name and the colon take 12 characters, so the
    // cut starts at 12 and stops before the result member.
    const std::string valid = changed([](TestResult&) {});
    // Several values sit just past a limit: the generation is 2^53, one above the largest safe
    // integer, the asset id has 257 characters, and sampleCount is one more than the spans cover.
    // The message part matters because most cases share the code invalidInput, and without it a
    // case could pass on the wrong refusal.
    const Case cases[] = {
        {"empty input", "", kInvalidInput, "EOF while parsing a value"},
        {"not an object", "[]", kInvalidInput, "must be a JSON object"},
        {"trailing text", valid + "x", kInvalidInput, "trailing characters"},
        {"no identity", R"({"result":{}})", kInvalidInput, "identity must be an object"},
        {"repeated member", R"({"identity":{},"identity":{}})", kInvalidInput, "repeated member identity"},
        {"another boundary policy", changed([](TestResult& r) { r.boundary_policy = "midpoint-v0"; }),
         kUnsupportedBoundaryPolicy, "midpoint-v0"},
        {"generation beyond the safe integers", changed([](TestResult& r) { r.generation = 9'007'199'254'740'992; }),
         kInvalidInput, "Transcript generation must be a JavaScript-safe integer"},
        {"blank language", changed([](TestResult& r) { r.language = " "; }), kInvalidInput, "Language"},
        {"engine with a control character", changed([](TestResult& r) { r.engine = "a\tb"; }), kInvalidInput, "Engine"},
        {"asset id too long", changed([](TestResult& r) { r.asset_id = std::string(257, 'a'); }), kInvalidInput,
         "identity.assetId"},
        {"spans with a hole", changed([](TestResult& r) { r.spans[0].sample_start = 1; }), kInvalidInput,
         "spans must tile"},
        {"spans short of sampleCount", changed([](TestResult& r) { r.sample_count += 1; }), kInvalidInput,
         "spans must end at sampleCount"},
        {"a span beyond the source duration", changed([](TestResult& r) { r.source_duration = at(9); }), kInvalidInput,
         "within the source duration"},
        {"a zero timescale", changed([](TestResult& r) {
             // Filled in member by member, so the zero timescale reaches the document as it stands
             // and the reader has to refuse it.
             r.spans[0].source_end = {10, 0};
         }),
         kInvalidInput, "result.audioMap.spans[0].source.end"},
        {"no sample rate", changed([](TestResult& r) { r.sample_rate = 0; }), kInvalidInput,
         "sampleRate must be positive"},
        {"span times without a common grid", changed([](TestResult& r) {
             // The two timescales, 2^31 - 1 and 2^31 - 19, have no common factor, so a shared grid
             // would need their product, about 4.6 * 10^18. Each time is small and valid by
             // itself; only the combination is refused.
             const time::MediaTime end = at(2'147'483'648, 2'147'483'647);
             r.spans = {{0, 16000, at(1, 2'147'483'647), end, true},
                        {16000, 16001, end, at(2'147'483'631, 2'147'483'629), false}};
             // Kept equal to the end of the last span, so that the rule on sampleCount is not
             // broken as well.
             r.sample_count = 16001;
         }),
         kInvalidInput, "share no timescale"},
        {"an unknown span kind",
         R"({"identity":)" + valid.substr(12, valid.find(R"(,"result")") - 12) +
             R"(,"result":{"hasAudio":true,"audioMap":{"sampleRate":16000,"sampleCount":1,)"
             R"("sourceDuration":{"value":1,"timescale":1},"spans":[{"kind":"noise"}]}}})",
         kInvalidInput, "kind must be audio or silence"},
        {"a word longer than 4096 bytes", changed([&](TestResult& r) { r.words[0].text = long_word; }), kInvalidInput,
         "word 1: text longer than 4096 bytes"},
        {"a result of other content", changed([](TestResult& r) { r.content_hash = std::string(64, 'a'); }),
         kInvalidInput, "sourceSha256 differs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The omit flag is the lenient setting, so these refusals hold even where untimed words
        // would be forgiven.
        auto normalized = normalize_transcript(c.input, UntimedWords::omit);
        ASSERT_FALSE(normalized);
        EXPECT_EQ(normalized.error().code, c.code);
        EXPECT_NE(normalized.error().message.find(c.message_part), std::string::npos) << normalized.error().message;
        const Answer answered = answer(c.input, UntimedWords::omit);
        EXPECT_EQ(answered.exit_status, kExitRefused);
        // Compares only the start of the document: failure_document writes the error member first
        // and its code before its message, and the message text was checked above.
        EXPECT_EQ(answered.text.rfind(R"({"error":{"code":")" + std::string(c.code) + R"(","message":")", 0), 0U)
            << answered.text;
    }
}

TEST(NormalizeTranscript, InputBound) {
    TestResult result = one_span(10);
    result.words = {word("Hi", 1.0, 1.5)};
    std::string input = result.document();
    // Pads the valid document to exactly the limit. One more space is then the only difference
    // between the accepted and the refused input, so the refusal comes from the size and not from
    // the content.
    input.resize(kMaxInputBytes, ' ');  // white space after the document is allowed
    EXPECT_EQ(answer(input, UntimedWords::refuse).exit_status, kExitTranscript) << "exactly 64 MiB is read";
    input.push_back(' ');
    auto refused = normalize_transcript(input, UntimedWords::refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kInputTooLarge);
}

TEST(NormalizeTranscript, AtomLimit) {
    // 100,001 words of 1 ms each, 2 ms apart, in 201 s of audio: one atom too many.
    TestResult result = one_span(201);
    // Each start is computed from i rather than summed up, so rounding errors do not build up over
    // the list. The last word starts at 200 s and ends at 200.001 s, inside the audio. The 1 ms
    // gaps are far too short for pauses, so atoms and words are equal in number.
    for (int i = 0; i < 100'001; ++i) result.words.push_back(word("a", i * 0.002, i * 0.002 + 0.001));
    auto refused = normalize_transcript(result.document(), UntimedWords::refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kTranscriptTooLarge);
    // With one word fewer there are exactly 100,000 atoms, which is still accepted.
    result.words.pop_back();
    EXPECT_TRUE(normalize_transcript(result.document(), UntimedWords::refuse));
}

// Outside data: whatever the bytes, the answer is one JSON document with a code and the matching status.
TEST(NormalizeTranscript, MutatedInputsAlwaysGetADocument) {
    TestResult result = offset_with_silence();
    // The word "ghost" lies inside the silence, so even the undamaged text is refused without the
    // flag and accepted with it; both outcomes are in reach of the edits.
    result.words = {word("before", 0.5, 0.9), word("ghost", 1.1, 1.3), word("after", 1.6, 2.0)};
    const std::string valid = result.document();
    std::mt19937_64 engine(28);
    for (int round = 0; round < 3000; ++round) {
        std::string input = valid;
        const std::size_t edits = 1 + engine() % 4;
        // The emptiness test has to come before the remainder below: cutting the text at position
        // 0 leaves nothing, and a remainder by a size of zero is undefined.
        for (std::size_t e = 0; e < edits && !input.empty(); ++e) {
            const std::size_t at = engine() % input.size();
            switch (engine() % 4) {
            case 0: input[at] = static_cast<char>(engine() % 256); break;
            // The count may run past the end of the text; erase then removes only what is there.
            case 1: input.erase(at, 1 + engine() % 8); break;
            // The literal has 12 visible characters and its closing zero byte, so 13 choices
            // include inserting a zero byte.
            case 2: input.insert(at, 1, "{}[],:\"0-9e."[engine() % 13]); break;
            default: input.resize(at); break;
            }
        }
        SCOPED_TRACE(input);
        for (const UntimedWords untimed : {UntimedWords::refuse, UntimedWords::omit}) {
            const Answer answered = answer(input, untimed);
            // Refusal messages can repeat parts of the damaged input, so the answer is read back
            // as JSON to show that such bytes do not break the document around them.
            json::TextReader reader(answered.text);
            ASSERT_TRUE(reader.read_held()) << answered.text;
            // Success is a legal outcome here, since an edit may only change a letter of a word.
            // What is checked is that the status and the start of the document agree.
            if (answered.exit_status == kExitTranscript) {
                EXPECT_EQ(answered.text.rfind(R"({"ok":true,)", 0), 0U) << answered.text;
            } else {
                EXPECT_EQ(answered.exit_status, kExitRefused);
                EXPECT_EQ(answered.text.rfind(R"({"error":{"code":")", 0), 0U) << answered.text;
            }
        }
    }
}

}  // namespace
}  // namespace tessary::speech
