/*
 * Tests the path from token ids to a finished transcript: decoding, JSON output, sentence ends,
 * the joining of overlapping passes, whole transcriptions of silence and the trimming of a
 * stream's buffer. Tests that need a model bind a small one from SpeechShape, whose tiny
 * vocabulary and frame sizes make the expected values easy to work out by hand. The sentence rules
 * are checked on word pairs, and pass_advance is then tested with the same English list.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

#include "engine/engine_state.hpp"
#include "engine/speech/bound_speech_testing.hpp"
#include "engine/speech/transcript.hpp"
#include "engine/speech/transcription.hpp"

namespace tessary::engine {
namespace {

using testing::bind_speech;
using testing::BoundSpeech;
using testing::SpeechShape;

TEST(TokenDecoding, BytesControlsAndWordMarkers) {
    BoundSpeech b = bind_speech(SpeechShape{});
    const EngineTokenizer& v = b.model->vocabulary;  // 1 <s>, 2 </s>, 4 marker, 5 a, 8 the byte 0x41
    // Id -1 is skipped, id 8 gives its byte 0x41, and the control piece adds nothing.
    EXPECT_EQ(tokenizer_decode(v, {-1, 8, 1}), "A");
    EXPECT_EQ(tokenizer_decode(v, {4, 5, 4, 6}), "a b");
    EXPECT_EQ(tokenizer_decode(v, {4, 4, 5}), " a");  // one leading space goes
    // Id 99 lies beyond the vocabulary and id 2 is a control piece, so only ids 5 and 7 leave
    // text.
    EXPECT_EQ(tokenizer_decode(v, {5, 99, 2, 7}), "aab");
    // Built by hand so that the marker is spread over three byte pieces. Their spellings, such as
    // <0xE2>, must not show in the result, since a byte piece is read from byte_of_token.
    EngineTokenizer bytes;
    bytes.pieces = {"x", "<0xE2>", "<0x96>", "<0x81>"};
    bytes.piece_types = {0, 4, 4, 4};
    bytes.byte_of_token = {-1, 0xE2, 0x96, 0x81};
    EXPECT_EQ(tokenizer_decode(bytes, {1, 2, 3, 0}), " x");  // a marker from three byte pieces; no prefix flag
}

TEST(TranscriptJson, EscapesEachByteClass) {
    // Five bytes have short escapes; every other control, backspace and form feed included, is \u00XX in lower
    // case, so the transcript and streaming objects spell a control the same way wherever it came from.
    struct Case {
        const char* name;
        std::string_view bytes;
        std::string_view want;
    };
    // The nul case passes its length explicitly: a string_view made from the bare literal would
    // stop at the zero byte and test the empty string instead.
    const Case cases[] = {
        {"quote", "\"", "\\\""},
        {"backslash", "\\", "\\\\"},
        {"tab", "\t", "\\t"},
        {"newline", "\n", "\\n"},
        {"carriage return", "\r", "\\r"},
        {"backspace", "\b", "\\u0008"},
        {"form feed", "\f", "\\u000c"},
        {"nul", std::string_view("\0", 1), "\\u0000"},
        {"unit separator", "\x1f", "\\u001f"},
        {"escape", "\x1b[", "\\u001b["},
        {"slash and delete unchanged", "/\x7f", "/\x7f"},
        {"UTF-8 passes through", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA4",
         "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA4"},
        {"a lone continuation byte is not validated here", "\x80", "\x80"},
        {"mixed", "a\"b\\c\x01\n", "a\\\"b\\\\c\\u0001\\n"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_escape_string(c.bytes), c.want);
    }
}

TEST(TranscriptJson, EscapingAndExactObjects) {
    // The lone lead byte 0xC3 stands right before a tab: each byte is judged by itself, so the tab
    // is still escaped and the lead byte passes through.
    EXPECT_EQ(json_escape_string("\"\\\x01\x7F\xC3\t\n\r/"), "\\\"\\\\\\u0001\x7F\xC3\\t\\n\\r/");
    BoundSpeech b = bind_speech(SpeechShape{});
    // A default result has no language, words or decode time, which shows the fallbacks: an empty
    // language string and a speed of 0.0. Asking for words gives an empty array; not asking leaves
    // the key out.
    TranscriptionResult empty;
    EXPECT_EQ(transcript_json_write(*b.model, "", empty, true, "", 0.0),
              R"({"text":"","language":"","words":[],"ttft_ms":0.0,"decode_tps":0.0})");
    EXPECT_EQ(transcript_json_write(*b.model, "", empty, false, "audio_", 0.0),
              R"({"audio_text":"","audio_language":"","audio_ttft_ms":0.0,"audio_decode_tps":0.0})");
    // Values chosen so that rounding shows: 0.456 becomes 0.46, 0.9876 becomes 0.988, 30 steps in
    // 0.25 s make 120.0, and a first token after 0.0125 s makes 12.5 ms. Language 1 is \"de\" in
    // the bound model.
    TranscriptionResult result;
    result.language = 1;
    result.steps = 30;
    result.decode_seconds = 0.25;
    result.words = {{"Hi,", 0.0, 0.456, 0.9876}, {"\"you\"", 0.5, 1.0, 0.5}};
    const std::string expected =
        R"({"audio_text":"Hi, \"you\"","audio_language":"de","audio_words":[{"word":"Hi,","start":0.00,"end":0.46,)"
        R"("probability":0.988},{"word":"\"you\"","start":0.50,"end":1.00,"probability":0.500}],)"
        R"("audio_ttft_ms":12.5,"audio_decode_tps":120.0})";
    EXPECT_EQ(transcript_json_write(*b.model, "Hi, \"you\"", result, true, "audio_", 0.0125), expected);
    // A process locale with a decimal comma leaves the numbers alone.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
        EXPECT_EQ(transcript_json_write(*b.model, "Hi, \"you\"", result, true, "audio_", 0.0125), expected);
        std::setlocale(LC_NUMERIC, "C");
    }
}

TEST(SentenceEnds, ListsHoldTheirEntries) {
    struct Case {
        const char* code;
        size_t entries, numeric_only;
    };
    // Each row holds the total number of entries and how many of them end in \"#\". Adding or
    // removing an abbreviation means updating its row; a repeated entry counts each time.
    for (const Case& c : {Case{"en", 105, 3},
                          {"de", 307, 0},
                          {"fr", 144, 0},
                          {"es", 110, 0},
                          {"it", 164, 3},
                          {"nl", 98, 2},
                          {"pl", 283, 11}}) {
        SCOPED_TRACE(c.code);
        const std::string_view list = abbreviations_for_language(c.code);
        // An assertion rather than an expectation, because front and back are undefined on an
        // empty view.
        ASSERT_GE(list.size(), 2u);
        // The outer spaces matter: abbreviation_listed searches with a space on both sides, so
        // without them the first or last entry could not be found.
        EXPECT_EQ(list.front(), ' ');
        EXPECT_EQ(list.back(), ' ');
        std::istringstream in{std::string(list)};
        size_t entries = 0, numeric = 0;
        for (std::string entry; in >> entry; ++entries) numeric += entry.back() == '#' ? 1 : 0;
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(numeric, c.numeric_only);
    }
    // Codes are compared exactly, so an empty code, a regional one and one in capitals all fall
    // back to English.
    EXPECT_EQ(abbreviations_for_language(""), abbreviations_for_language("en"));
    EXPECT_EQ(abbreviations_for_language("de-AT"), abbreviations_for_language("en"));
    EXPECT_EQ(abbreviations_for_language("DE"), abbreviations_for_language("en"));
}

TEST(SentenceEnds, FollowTheRules) {
    const std::string_view en = abbreviations_for_language("en");
    const std::string_view de = abbreviations_for_language("de");
    struct Case {
        const char* word;
        const char* next;
        std::string_view list;
        bool ends;
    };
    // Neighbouring rows differ in one respect to isolate a rule. \"No.\" is held back only before
    // a number; \"end).\" keeps its final dot in place, whereas \"end.)\" reaches its dot by
    // stripping the bracket; \"what?!\" turns on the capital of the next word alone.
    const Case cases[] = {
        {"Dr.", "Smith", en, false},
        {"U.S.", "The", en, false},
        {"No.", "5", en, false},
        {"No.", "The", en, true},
        {"end.", "the", en, false},
        {"end.", "(The", en, true},
        {"end).", "The", en, true},
        {"end.)", "The", en, true},
        {"2024.", "5", en, true},
        {"z.B.", "Das", de, false},
        {"...", "Then", en, true},
        {"\")", "The", en, false},
        {"what?!", "No", en, true},
        {"what?!", "no", en, false},
        {"so,", "The", en, false},
        {"\xC3\x9C"
         "ber.",
         "\xC3\x84rger", de, true},
        {"end.",
         "\xC2\xBF"
         "Que",
         en, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.next);
        // The second word keeps index 0 from being the last, which would count as an end whatever
        // its punctuation.
        const std::vector<TranscribedWord> words = {{c.word, 0, 0, 0}, {c.next, 0, 0, 0}};
        EXPECT_EQ(is_sentence_end(words, 0, c.list), c.ends);
    }
    const std::vector<TranscribedWord> last = {{"a", 0, 0, 0}, {"no-punctuation", 0, 0, 0}, {"", 0, 0, 0}};
    // An empty last word ends nothing. The next check passes only the first two words, so that the
    // unpunctuated one becomes the last and does count.
    EXPECT_FALSE(is_sentence_end(last, 2, en));
    EXPECT_TRUE(is_sentence_end({last[0], last[1]}, 1, en));
}

TEST(PassJoining, StitchDropsEarlyWordsAndRepeatedTails) {
    auto words = [](std::initializer_list<std::pair<const char*, double>> list) {
        std::vector<TranscribedWord> out;
        // Every word lasts 0.2 s with probability 1, so only texts and start times tell the cases
        // apart.
        for (const auto& [text, start] : list) out.push_back({text, start, start + 0.2, 1.0});
        return out;
    };
    WordStitch stitch;
    // The last two words, \"and the\", are the tail that later passes repeat; committed_end is the
    // time the new words are measured against.
    stitch.committed = words({{"walked", 19.0}, {"and", 19.5}, {"the", 19.8}});
    stitch.committed_end = 20.0;
    // Offsets of 20 s: a word 0.15 s early is dropped, one 0.05 s early is kept.
    word_stitch_append(stitch, words({{"x", -0.15}, {"y", -0.05}}), 20.0);
    ASSERT_EQ(stitch.fresh.size(), 1u);
    EXPECT_EQ(stitch.fresh[0].word, "y");
    EXPECT_DOUBLE_EQ(stitch.fresh[0].start, 19.95);
    // \"and the\" repeats the committed tail right at its end time, so both words go and \"cat\"
    // remains. \"y\" from the previous call is gone too: an append replaces the fresh words rather
    // than adding to them.
    word_stitch_append(stitch, words({{"and", 0.0}, {"the", 0.3}, {"cat", 0.6}}), 20.0);
    ASSERT_EQ(stitch.fresh.size(), 1u);
    EXPECT_EQ(stitch.fresh[0].word, "cat");
    word_stitch_append(stitch, words({{"the", 0.0}, {"cat", 0.3}}), 20.0);  // the smallest match: one word
    ASSERT_EQ(stitch.fresh.size(), 1u);
    EXPECT_EQ(stitch.fresh[0].word, "cat");
    // The words now start at 21.5 s, too long after the committed end at 20 s to be taken for a
    // repeat, so \"the\" stays.
    word_stitch_append(stitch, words({{"the", 1.5}, {"cat", 1.8}}), 20.0);  // 1.5 s after: no repair
    EXPECT_EQ(stitch.fresh.size(), 2u);
    EXPECT_EQ(words_join(words({{"a", 0}, {"b", 1}})), "a b");
}

TEST(PassJoining, AdvanceToASentenceEndOrAWordEnd) {
    const std::string_view en = abbreviations_for_language("en");
    auto ending = [](std::initializer_list<std::pair<const char*, double>> list) {
        std::vector<TranscribedWord> out;
        // The number given is the word's end, which is the time pass_advance returns; the start is
        // set 0.3 s earlier.
        for (const auto& [text, end] : list) out.push_back({text, end - 0.3, end, 1.0});
        return out;
    };
    const std::vector<TranscribedWord> late =
        ending({{"one.", 10.0}, {"Two", 15.0}, {"said.", 21.3}, {"Then", 28.5}, {"more", 29.6}});
    // Both \"one.\" and \"said.\" end sentences, and the later one, at 21.3 s, is chosen.
    EXPECT_DOUBLE_EQ(pass_advance(late, 30.0, en), 21.3);
    // At 16000 samples a second, 21.3 s is sample 340800. Rounding is needed because 21.3 has no
    // exact binary value and truncation could land one sample short.
    EXPECT_EQ(std::llround(pass_advance(late, 30.0, en) * 16000.0), 340800);
    const std::vector<TranscribedWord> early = ending({{"one.", 10.0}, {"Two", 15.0}, {"three", 28.7}, {"four", 29.8}});
    EXPECT_DOUBLE_EQ(pass_advance(early, 30.0, en), 28.7);  // below 12 s: the last word ending by 29 s
    // With no words to cut at, the pass advances by its full length.
    EXPECT_DOUBLE_EQ(pass_advance({}, 30.0, en), 30.0);
    // A lone word is the last of its list and therefore a sentence end. At 29.7 s it lies too
    // close to the end of the pass and the full 30 s are taken, while at 29.5 s it is used.
    EXPECT_DOUBLE_EQ(pass_advance(ending({{"x", 29.7}}), 30.0, en), 30.0);
    EXPECT_DOUBLE_EQ(pass_advance(ending({{"x", 29.5}}), 30.0, en), 29.5);  // the last word ends a sentence
}

TEST(Transcription, OnePassUpToThirtySecondsAndShortPadding) {
    BoundSpeech b = bind_speech(SpeechShape{});  // hop 4, window 16, mel 8
    SpeechModel& m = *b.model;
    PhraseTrie trie;
    std::string error;
    TranscriptionContext context{&m, &trie, 1, &error};
    // One sample more than 30 s at 16 kHz, so the same buffer serves both the longest single pass
    // and the shortest input that needs another.
    std::vector<float> silence(480001, 0.0f);
    char out[256];
    // 480000 samples at a hop of 4 make 120000 frames of 8 mel values. Features left in the model
    // describe its latest pass, so their size tells how the audio was divided.
    ASSERT_EQ(transcribe_samples(context, silence.data(), 480000, nullptr, nullptr, 1, "", nullptr, out, 256), 0);
    EXPECT_EQ(m.features.size(), size_t(120000) * 8);  // one pass over all of it
    EXPECT_STREQ(out, R"({"text":"","language":"","words":[],"ttft_ms":0.0,"decode_tps":0.0})");
    // The sample beyond 30 s is padded to the window of 16, which gives 16 / 4 = 4 frames. Words
    // are not requested this time, so their key is absent.
    ASSERT_EQ(transcribe_samples(context, silence.data(), 480001, nullptr, nullptr, 0, "", nullptr, out, 256), 0);
    EXPECT_EQ(m.features.size(), size_t(4) * 8);  // the last pass: one sample padded to a window
    EXPECT_STREQ(out, R"({"text":"","language":"","ttft_ms":0.0,"decode_tps":0.0})");
    // Empty input is padded to one window as well, and succeeds.
    ASSERT_EQ(transcribe_samples(context, silence.data(), 0, "en", nullptr, 0, "", nullptr, out, 256), 0);
    EXPECT_EQ(m.features.size(), size_t(4) * 8);
    // An unknown language fails with -1 and leaves its message in the string the context points
    // to.
    EXPECT_EQ(transcribe_samples(context, silence.data(), 10, "xx", nullptr, 0, "", nullptr, out, 256), -1);
    EXPECT_EQ(error, "unknown language xx");
}

}  // namespace
}  // namespace tessary::engine

namespace tessary::engine {
namespace {

TEST(StreamTrim, MovesTheBaseTimeAndDropsEndedWords) {
    StreamState stream;
    // 16000 samples are one second of audio, so halves of a second map to 8000 samples.
    stream.samples.assign(16000, 0.5f);
    stream.stitch.committed = {{"a", 0.0, 0.3, 1}, {"b", 0.3, 0.5, 1}, {"c", 0.5, 0.9, 1}};
    stream_trim(stream, -1.0);  // before the base time: nothing
    EXPECT_EQ(stream.samples.size(), 16000u);
    // Half a second is 8000 samples. \"b\" ends exactly at the new base time and is dropped with
    // \"a\"; only a word ending later is kept.
    stream_trim(stream, 0.5);
    EXPECT_EQ(stream.samples.size(), 8000u);
    EXPECT_DOUBLE_EQ(stream.base_time, 0.5);
    ASSERT_EQ(stream.stitch.committed.size(), 1u);
    EXPECT_EQ(stream.stitch.committed[0].word, "c");
    // The base time moves by the 8000 samples still held, from 0.5 to 1.0 s, and not to the
    // requested 9.0 s.
    stream_trim(stream, 9.0);  // limited to the buffered samples
    EXPECT_TRUE(stream.samples.empty());
    EXPECT_DOUBLE_EQ(stream.base_time, 1.0);
    EXPECT_TRUE(stream.stitch.committed.empty());
    // A reset puts the base time back to zero and the language to -1, the value for none chosen.
    stream_state_reset(stream);
    EXPECT_EQ(stream.base_time, 0.0);
    EXPECT_EQ(stream.language, -1);
}

}  // namespace
}  // namespace tessary::engine
