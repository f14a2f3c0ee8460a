// The helper's pure parts: exact times, request lines, word assembly and the speech-evidence guard.
#include "speech-helper/parakeet_words.hpp"
#include "speech-helper/speech_evidence_guard.hpp"
#include "speech-helper/speech_protocol.hpp"
#include "speech-helper/speech_time.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessary::speech_helper {
namespace {

// Each row gives a value, a timescale and the reduced time, or nullopt where make must refuse.
// 2^53 - 1 is accepted and 2^53 refused; INT64_MIN covers the value that cannot be negated, and
// 5/0 the timescale below 1.
TEST(SpeechTime, MadeReducedOrRefused) {
    struct Case {
        std::int64_t value, timescale;
        std::optional<SpeechTime> want;
    };
    const std::int64_t largest = (std::int64_t{1} << 53) - 1;
    const Case cases[] = {{0, 44100, SpeechTime{0, 1}},         {96000, 48000, SpeechTime{2, 1}},
                          {22050, 44100, SpeechTime{1, 2}},     {-3, 6, SpeechTime{-1, 2}},
                          {largest, 1, SpeechTime{largest, 1}}, {largest + 1, 1, std::nullopt},
                          {INT64_MIN, 1, std::nullopt},         {5, 0, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + "/" + std::to_string(c.timescale));
        const auto made = SpeechTime::make(c.value, c.timescale);
        if (!c.want) {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), SpeechFailure::extraction("Audio contains an unsupported presentation timestamp."));
        } else {
            ASSERT_TRUE(made);
            EXPECT_EQ(*made, *c.want);
        }
    }
}

TEST(SpeechAudioMap, JsonRoundTripAndRefusals) {
    // Three spans of 8000 samples, half a second each at 16 kHz, stand for 0 to 1/2, 1/2 to 1 and
    // 1 to 3/2 seconds. The braces fill the fields without calling make, so the times must be
    // given in lowest terms.
    const SpeechAudioMap map{16000,
                             24000,
                             {5, 2},
                             {{0, 8000, {{0, 1}, {1, 2}}, "audio"},
                              {8000, 16000, {{1, 2}, {1, 1}}, "silence"},
                              {16000, 24000, {{1, 1}, {3, 2}}, "audio"}}};
    const platform::JsonValue json = to_json(map);
    // The exact text pins the key names and their sorting inside nested objects, such as timescale
    // before value, while the spans keep their order.
    EXPECT_EQ(encode_line(json).value(),
              "{\"sampleCount\":24000,\"sampleRate\":16000,\"sourceDuration\":{\"timescale\":2,\"value\":5},\"spans\":"
              "[{\"kind\":\"audio\",\"sampleEnd\":8000,\"sampleStart\":0,\"source\":{\"end\":{\"timescale\":2,"
              "\"value\":1},\"start\":{\"timescale\":1,\"value\":0}}},{\"kind\":\"silence\",\"sampleEnd\":16000,"
              "\"sampleStart\":8000,\"source\":{\"end\":{\"timescale\":1,\"value\":1},\"start\":{\"timescale\":2,"
              "\"value\":1}}},{\"kind\":\"audio\",\"sampleEnd\":24000,\"sampleStart\":16000,\"source\":{\"end\":"
              "{\"timescale\":2,\"value\":3},\"start\":{\"timescale\":1,\"value\":1}}}]}\n");
    EXPECT_EQ(audio_map_from_json(json).value(), map);
    // A map without spans must still write the key with an empty array, since reading treats a
    // missing key as an error.
    EXPECT_EQ(to_json(SpeechAudioMap{16000, 0, {1, 1}, {}}).find("spans")->as_array().size(), 0u);
    // The struct's default of 16000 must not stand in for a key that is absent from the JSON.
    platform::JsonValue missing = json;
    missing.as_object().erase("sampleRate");
    EXPECT_FALSE(audio_map_from_json(missing));
    platform::JsonValue mistyped = json;
    mistyped.as_object()["spans"].as_array()[0].as_object()["kind"] = 1;
    EXPECT_FALSE(audio_map_from_json(mistyped));
}

TEST(SpeechProtocol, LinesAreSortedCompactWithEscapedSlashes) {
    const platform::JsonValue line =
        platform::JsonValue::Object{{"type", "ready"},
                                    {"model", "a/b"},
                                    {"modelLoadMs", 0.1},
                                    {"nested", platform::JsonValue::Object{{"z", 1}, {"a", "é"}}}};
    EXPECT_EQ(encode_line(line).value(),
              "{\"model\":\"a\\/b\",\"modelLoadMs\":0.1,\"nested\":{\"a\":\"é\",\"z\":1},\"type\":\"ready\"}\n");
}

TEST(SpeechProtocol, RequestLines) {
    const std::string path = "\"sourcePath\":\"/absolute/source.mov\"";
    struct Case {
        std::string line;
        std::string want;
    };  // "accept", "quit" or the refusal message
    const std::string needs = "A transcription request requires id and sourcePath.";
    // Unlisted keys such as "extra" are ignored. "refused-type" stands for refusals whose message
    // is not compared, among them an empty line and an array; a quit with a numeric id belongs
    // there because types are checked before op. Ids of 4096 and 4097 bytes mark both sides of the
    // length limit.
    const Case cases[] = {
        {"{\"id\":\"j\"," + path + "}", "accept"},
        {"{\"id\":\"j\"," + path + ",\"extra\":1}", "accept"},
        {"{\"id\":\"j\"," + path + ",\"expectedSourceSha256\":null}", "accept"},
        {"{\"op\":\"quit\",\"id\":5}", "refused-type"},
        {"{\"op\":\"quit\",\"id\":\"x\"}", "quit"},
        {"{\"op\":\"stop\",\"id\":\"x\"}", needs},
        {"{\"id\":\"\"," + path + "}", needs},
        {"{\"id\":\"j\"}", needs},
        {"{\"id\":\"j\"," + path + ",\"audioTrackId\":1}", "refused-type"},
        {"", "refused-type"},
        {"[]", "refused-type"},
        {"{\"id\":\"" + std::string(4096, 'i') + "\"," + path + "}", "accept"},
        {"{\"id\":\"" + std::string(4097, 'i') + "\"," + path + "}", needs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        const RequestDecision decision = decode_request(c.line);
        if (c.want == "accept") {
            EXPECT_TRUE(std::holds_alternative<SpeechRequest>(decision));
        } else if (c.want == "quit") {
            EXPECT_TRUE(std::holds_alternative<QuitRequest>(decision));
        } else {
            ASSERT_TRUE(std::holds_alternative<RefusedRequest>(decision));
            const auto& refused = std::get<RefusedRequest>(decision);
            // The kind is invalidInput even for errors made with HelperError::other, such as a
            // line that is not valid JSON.
            EXPECT_EQ(refused.error.failure.kind, SpeechFailure::Kind::invalidInput);
            if (c.want != "refused-type") {
                EXPECT_EQ(refused.error.message(), c.want);
            }
        }
    }
    // The size limit counts the line without its ending: exactly 64 KiB is read, one byte more is not.
    std::string padded = "{\"id\":\"j\"," + path + ",\"pad\":\"\"}";
    // Position size - 2 lies between the two quotes of the empty pad value, so the filler lands
    // inside the string and the line stays valid JSON.
    padded.insert(padded.size() - 2, std::string(kMaximumRequestBytes - padded.size(), 'x'));
    EXPECT_TRUE(std::holds_alternative<SpeechRequest>(decode_request(padded)));
    padded.insert(padded.size() - 2, "x");
    const auto refused = std::get<RefusedRequest>(decode_request(padded));
    EXPECT_EQ(refused.error.message(), "Helper request exceeds 64 KiB.");
    // The size check comes before parsing, so the id "j" in this line is never read.
    EXPECT_FALSE(refused.id);
}

using ParakeetWords::Token;
using ParakeetWords::Word;

TEST(ParakeetWords, Grouping) {
    // A NaN probability must come out as 0; a NaN in the result would equal nothing and fail the
    // comparison.
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<Token> tokens;
        double duration;
        std::vector<Word> want;
    };
    // With a duration of 2.0, a word from 2.1 to 2.3 shrinks to 2.0 to 2.0 but is kept. A word
    // ending at 1.6 is cut at 1.4 when the next begins there. If the next begins at 0.8, before
    // this word's own start of 1.0, the word becomes 1.0 to 1.0 and the order stays.
    const Case cases[] = {
        {"empty", {}, 5, {}},
        {"special only", {{"<unk>", 0, 1, 1}, {"<|en|>", 0, 1, 1}}, 5, {}},
        {"pieces join",
         {{"\u2581Hel", 0.1, 0.3, 0.9}, {"lo", 0.3, 0.5, 0.7}, {"\u2581world", 0.6, 0.9, 0.8}},
         5,
         {{"Hello", 0.1, 0.5, 0.7}, {"world", 0.6, 0.9, 0.8}}},
        {"unmarked first starts a word", {{"Hi", 0, 0.2, 1}}, 5, {{"Hi", 0, 0.2, 1}}},
        {"mark-only token splits",
         {{"Hi", 0, 0.2, 1}, {"\u2581", 0.2, 0.3, 1}, {"there", 0.3, 0.5, 1}},
         5,
         {{"Hi", 0, 0.2, 1}, {"there", 0.3, 0.5, 1}}},
        {"special token does not split",
         {{"good", 0, 0.2, 1}, {"<unk>", 0.2, 0.3, 1}, {"bye", 0.3, 0.5, 1}},
         5,
         {{"goodbye", 0, 0.5, 1}}},
        {"trailing mark splits",
         {{"a\u2581", 0, 0.2, 1}, {"b", 0.3, 0.5, 1}},
         5,
         {{"a", 0, 0.2, 1}, {"b", 0.3, 0.5, 1}}},
        {"space and apostrophe", {{" don", 0, 0.2, 1}, {"'t", 0.2, 0.4, 1}}, 5, {{"don't", 0, 0.4, 1}}},
        {"clamped to duration",
         {{"\u2581a", 1.9, 2.4, 1}, {"\u2581b", 2.1, 2.3, 1}},
         2.0,
         {{"a", 1.9, 2.0, 1}, {"b", 2.0, 2.0, 1}}},
        {"overlap ends at next start",
         {{"\u2581a", 1.0, 1.6, 1}, {"\u2581b", 1.4, 1.8, 1}},
         5,
         {{"a", 1.0, 1.4, 1}, {"b", 1.4, 1.8, 1}}},
        {"next starts earlier",
         {{"\u2581a", 1.0, 1.6, 1}, {"\u2581b", 0.8, 1.8, 1}},
         5,
         {{"a", 1.0, 1.0, 1}, {"b", 0.8, 1.8, 1}}},
        {"probabilities limited",
         {{"\u2581a", -1, 0.1, -0.2}, {"\u2581b", 0.2, 0.3, 1.3}, {"\u2581c", 0.4, 0.5, nan}},
         5,
         {{"a", 0, 0.1, 0}, {"b", 0.2, 0.3, 1}, {"c", 0.4, 0.5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every expected number is an input, the duration, 0 or 1, so an exact comparison needs no
        // tolerance.
        EXPECT_EQ(ParakeetWords::group(c.tokens, c.duration), c.want);
    }
    EXPECT_EQ(Word({"a", 1, 2, 0.5}).json(), platform::JsonValue(platform::JsonValue::Object{
                                                 {"word", "a"}, {"start", 1.0}, {"end", 2.0}, {"probability", 0.5}}));
}

namespace Guard = SpeechEvidenceGuard;

// Normalising lowers the case, splits at hyphens, strips outer quotes and keeps inner apostrophes,
// the curly one made straight. sentenceEnd looks past closing quotes, brackets and spaces, and a
// comma does not count as an end.
TEST(SpeechEvidenceGuard, TextHelpers) {
    EXPECT_EQ(Guard::normalized("Don't!"), (std::vector<std::string>{"don't"}));
    EXPECT_EQ(Guard::normalized("rock-n-roll"), (std::vector<std::string>{"rock", "n", "roll"}));
    EXPECT_EQ(Guard::normalized("'Bye'"), (std::vector<std::string>{"bye"}));
    EXPECT_EQ(Guard::normalized("I\u2019LL"), (std::vector<std::string>{"i'll"}));
    EXPECT_TRUE(Guard::normalized("?!").empty());
    EXPECT_EQ(Guard::sentenceEnd("done.\")"), ".");
    EXPECT_EQ(Guard::sentenceEnd(" what? "), "?");
    EXPECT_FALSE(Guard::sentenceEnd("great,"));
    for (const auto& tokens :
         std::vector<std::vector<std::string>>{{"um", "um"}, {"thank", "you", "bye"}, {"so", "uh", "thanks"}})
        EXPECT_TRUE(Guard::isFillerSequence(tokens));
    // One word that is not filler spares the whole sequence.
    EXPECT_FALSE(Guard::isFillerSequence({"thank", "you", "john"}));
    EXPECT_FALSE(Guard::isFillerSequence({}));
}

// Words of 0.2 s each, one segment apart unless the pause says otherwise; each word's speech is one window
// under it that no neighbour's onset reaches.
struct Scene {
    std::vector<Guard::Word> words;
    std::vector<Guard::Window> windows;
};
// With the default pause the words start at 10, 10.48, 10.96 and so on. The guard looks 0.25 s
// back from an onset, so the second word sees from 10.23 on and misses the first window, which
// ended at 10.2. A shorter pause could let neighbouring evidence leak in and change the outcomes
// below.
Scene scene(const std::vector<std::pair<std::string, double>>& spoken, double pauseAfterEach = 0.28) {
    Scene out;
    double at = 10;
    for (const auto& [text, speech] : spoken) {
        out.words.push_back({text, at, at + 0.2});
        out.windows.push_back({at, at + 0.2, speech});
        at += 0.2 + pauseAfterEach;
    }
    return out;
}

TEST(SpeechEvidenceGuard, Filter) {
    using R = Guard::Reason;
    struct Case {
        const char* name;
        Scene scene;
        bool dropsNoSpeech;
        std::map<std::size_t, R> dropped;
        // Rows that leave this out still check it: a text change they do not list fails the test.
        std::map<std::size_t, std::string> retexted = {};
    };
    // The number beside each word is the speech in its window. "Thank you." is filler at 0.3,
    // stays at 0.6, and at 0.1 falls to the no-speech rule instead. Of three weak "the" the first
    // is kept, at 0.1 none is; "go" at 0.9 survives seven times in a row but loses its copies at
    // eight. A dropped word's sentence mark can move to the word kept before it: "great," and
    // "bye." leave "great.".
    const Case cases[] = {
        {"weak thank you is filler", scene({{"Thank", 0.3}, {"you.", 0.3}}), true, {{0, R::filler}, {1, R::filler}}},
        {"voiced thank you stays", scene({{"Thank", 0.6}, {"you.", 0.6}}), true, {}},
        {"silent filler is no speech",
         scene({{"Thank", 0.1}, {"you.", 0.1}}),
         true,
         {{0, R::noSpeech}, {1, R::noSpeech}}},
        {"sentence marks split segments",
         scene({{"Okay.", 0.9}, {"Thank", 0.3}, {"you.", 0.3}}),
         false,
         {{1, R::filler}, {2, R::filler}}},
        {"mark moves onto the kept word",
         scene({{"great,", 0.9}, {"bye.", 0.3}}, 0.5),
         false,
         {{1, R::filler}},
         {{0, "great."}}},
        {"a dash keeps itself", scene({{"-", 0.9}, {"bye.", 0.3}}, 0.5), false, {{1, R::filler}}, {{0, "-."}}},
        {"weak run keeps its first",
         scene({{"the", 0.4}, {"the", 0.3}, {"the", 0.3}}),
         false,
         {{1, R::repeated}, {2, R::repeated}}},
        {"silent run goes whole",
         scene({{"the", 0.1}, {"the", 0.1}, {"the", 0.1}}),
         false,
         {{0, R::repeated}, {1, R::repeated}, {2, R::repeated}}},
        {"seven voiced repeats stay", scene(std::vector<std::pair<std::string, double>>(7, {"go", 0.9})), true, {}},
        {"eight voiced repeats lose the copies",
         scene(std::vector<std::pair<std::string, double>>(8, {"go", 0.9})),
         true,
         {{1, R::repeated},
          {2, R::repeated},
          {3, R::repeated},
          {4, R::repeated},
          {5, R::repeated},
          {6, R::repeated},
          {7, R::repeated}}},
        {"normalized keys repeat",
         scene({{"Yes,", 0.3}, {"yes", 0.3}, {"YES!", 0.3}}),
         false,
         {{1, R::repeated}, {2, R::repeated}},
         {{0, "Yes!"}}},
        {"empty keys never repeat", scene({{"--", 0.3}, {"--", 0.3}, {"--", 0.3}}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Guard::Outcome outcome =
            Guard::filter(c.scene.words, c.scene.windows, Guard::Thresholds(c.dropsNoSpeech));
        EXPECT_TRUE(outcome.available);
        EXPECT_EQ(outcome.dropped, c.dropped);
        EXPECT_EQ(outcome.retexted, c.retexted);
        // Kept and dropped must add up to the words that went in, so a word that was only retexted
        // still counts as kept.
        EXPECT_EQ(outcome.kept.size() + outcome.dropped.size(), c.scene.words.size());
    }
}

TEST(SpeechEvidenceGuard, EvidenceEdges) {
    // In the Filter rows these same words are dropped at 0.1, so their survival here comes from
    // the absent evidence alone.
    const Scene thanks = scene({{"Thank", 0.1}, {"you.", 0.1}});
    for (const auto& windows :
         {std::optional<std::vector<Guard::Window>>{}, std::optional(std::vector<Guard::Window>{})}) {
        const Guard::Outcome outcome = Guard::filter(thanks.words, windows, Guard::Thresholds());
        EXPECT_FALSE(outcome.available);
        EXPECT_EQ(outcome.kept, (std::vector<std::size_t>{0, 1}));
        EXPECT_EQ(outcome.json(),
                  platform::JsonValue(platform::JsonValue::Object{{"policy", "soundanalysis-v1-speech-gate-v1"},
                                                                  {"available", false},
                                                                  {"noSpeechRule", true},
                                                                  {"droppedNoSpeech", 0},
                                                                  {"droppedFiller", 0},
                                                                  {"droppedRepeated", 0}}));
    }
    // Windows that end before the words do not reach them: full evidence, nothing dropped.
    const Guard::Outcome unreached =
        Guard::filter(thanks.words, std::vector<Guard::Window>{{0, 1, 0}}, Guard::Thresholds());
    EXPECT_TRUE(unreached.dropped.empty());
    // Only the onset counts: a word from 10 to 14 looks at 9.75 to 11.25.
    const std::vector<Guard::Word> longWord{{"um", 10, 14}};
    // The window from 11.2 starts just inside 11.25, so its 0.9 counts and the filler "um" stays.
    EXPECT_TRUE(Guard::filter(longWord, std::vector<Guard::Window>{{11.2, 13, 0.9}, {0, 1, 0}}, Guard::Thresholds())
                    .dropped.empty());
    // Now the strong window starts at 11.3, out of reach, and only the one from 9 to 9.8 with 0.3
    // touches the onset, so "um" is dropped.
    EXPECT_EQ(Guard::filter(longWord, std::vector<Guard::Window>{{11.3, 13, 0.9}, {9, 9.8, 0.3}}, Guard::Thresholds())
                  .dropped.size(),
              1u);
}

}  // namespace
}  // namespace tessary::speech_helper
